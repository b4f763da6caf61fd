# A Markdown document as it is installed in the documentation folder: a link to a file that is not
# installed beside it becomes its text, followed by the file's path in the source tree where the
# text does not name it, so that every link left leads to a document that is there; links to
# other sites, to headings of the same document and to installed documents stay.
#   awk -v self=docs/operator.md -v installed="README.md docs/operator.md docs/linux.md" \
#       -f installed_document.awk docs/operator.md
# self: the document's path in the folder; installed: the paths of the documents installed there;
# output (optional): the file to write, else standard output.
# Code (fenced blocks and `code spans`) is left as it is.
BEGIN {
  count = split(installed, names, " ")
  for (i = 1; i <= count; i++) there[names[i]] = 1
  folder = self
  if (!sub(/\/[^\/]*$/, "", folder)) folder = ""
}

# The path of TARGET, a link of this document, in the folder: "." and ".." resolved.
function resolve(target,    path, parts, count, i, out, n) {
  path = (folder == "" ? "" : folder "/") target
  count = split(path, parts, "/")
  n = 0
  for (i = 1; i <= count; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") { if (n > 0) n--; else return ""; continue }
    out[++n] = parts[i]
  }
  path = ""
  for (i = 1; i <= n; i++) path = path (i > 1 ? "/" : "") out[i]
  return path
}

function kept(target,    path) {
  if (target ~ /^(https?|mailto):/ || target ~ /^#/) return 1
  path = target
  sub(/#.*/, "", path)
  return (resolve(path) in there)
}

# Each line to the file `output` when it is given (as a build step runs it), else to standard output.
function emit(text) {
  if (output != "") print text > output
  else print text
}

/^[ \t]*(```|~~~)/ { fenced = !fenced; emit($0); next }
fenced { emit($0); next }
{
  line = $0
  out = ""
  while (line != "") {
    # A code span: copied as it is.
    if (substr(line, 1, 1) == "`") {
      end = index(substr(line, 2), "`")
      if (end == 0) { out = out line; break }
      out = out substr(line, 1, end + 1)
      line = substr(line, end + 2)
      continue
    }
    if (match(line, /^\[[^]]*\]\([^) \t]+\)/)) {
      link = substr(line, 1, RLENGTH)
      text = link; sub(/\]\(.*$/, "", text); text = substr(text, 2)
      target = link; sub(/^\[[^]]*\]\(/, "", target); sub(/\)$/, "", target)
      if (kept(target)) out = out link
      else {
        path = target; sub(/#.*/, "", path); path = resolve(path)
        out = out (text == path || path == "" ? text : text " (" path " in the source tree)")
      }
      line = substr(line, RLENGTH + 1)
      continue
    }
    out = out substr(line, 1, 1)
    line = substr(line, 2)
  }
  emit(out)
}
