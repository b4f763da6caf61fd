#!/usr/bin/env bash
# The guides against the tree they describe:
#   links_test.sh [--links-only] ROOT
# Reads ROOT/README.md, every guide ROOT/docs/*.md and every Markdown file of ROOT that they link
# to (and so on), and fails, naming the file and line, when
#   - a link names a file or folder that does not exist (or lies outside ROOT);
#   - a link names a heading (#anchor, alone or after a Markdown file) that the file lacks, the
#     anchor made from the heading as GitHub makes it;
#   - the text names a script scripts/NAME.sh that ROOT/scripts/ lacks;
#   - README.md's first section (from its first "## " heading to the next) names no script.
# Links to other sites (http:, https:, mailto:) are not followed. Only bash, awk, grep and sed.
# With --links-only, the links alone are checked, not the scripts: for the documents as they are
# installed (share/doc/pavo7-update/), where the scripts of the source tree are not.
set -euo pipefail

links_only=false
if [ "${1:-}" = --links-only ]; then
  links_only=true
  shift
fi
[ $# -eq 1 ] || { echo "usage: $0 [--links-only] ROOT" >&2; exit 2; }
root=$(cd "$1" && pwd)
[ -f "$root/README.md" ] || { echo "FAIL: $root has no README.md" >&2; exit 1; }

faults=0
fault() { echo "FAIL: $*" >&2; faults=$((faults + 1)); }

# The anchors of a Markdown file's headings, one a line: lowercase, every character but letters,
# digits, blanks, "-" and "_" dropped, blanks made "-"; a repeated anchor gets -1, -2, ...
anchors() {
  awk '/^[ \t]*(```|~~~)/ { fenced = !fenced; next }
       fenced || !/^#+[ \t]/ { next }
       {
         text = $0
         sub(/^#+[ \t]+/, "", text); sub(/[ \t]+#*[ \t]*$/, "", text)
         text = tolower(text)
         gsub(/[^a-z0-9 _-]/, "", text); gsub(/ /, "-", text)
         anchor = seen[text]++ ? text "-" (seen[text] - 1) : text
         print anchor
       }' "$1"
}

# The links of a Markdown file outside code (fenced blocks, `code spans`): "LINE<TAB>TARGET".
links() {
  awk '/^[ \t]*(```|~~~)/ { fenced = !fenced; next }
       fenced { next }
       {
         line = $0
         gsub(/`[^`]*`/, "", line)
         while (match(line, /\]\([^)[:space:]]+([[:space:]]+"[^"]*")?\)/)) {
           target = substr(line, RSTART + 2, RLENGTH - 3)
           sub(/[[:space:]].*$/, "", target)
           print NR "\t" target
           line = substr(line, RSTART + RLENGTH)
         }
       }' "$1"
}

# The files to read: README.md and the guides, then every Markdown file of ROOT that one of them
# links to.
queue=("$root/README.md")
shopt -s nullglob
for guide in "$root"/docs/*.md; do
  queue+=("$guide")
done
declare -A read_already=()
declare -A anchors_of=()  # by file
link_count=0
script_count=0
index=0
while [ "$index" -lt "${#queue[@]}" ]; do
  file=${queue[$index]}
  index=$((index + 1))
  [ -z "${read_already[$file]:-}" ] || continue
  read_already[$file]=1
  name=${file#"$root"/}
  folder=$(dirname "$file")

  while IFS=$'\t' read -r line target; do
    link_count=$((link_count + 1))
    case $target in
      http:* | https:* | mailto:*) continue ;;
    esac
    path=${target%%#*}
    anchor=
    [ "$path" = "$target" ] || anchor=${target#*#}
    if [ -z "$path" ]; then
      linked=$file
    else
      linked=$(realpath -m -- "$folder/$path")
      case $linked in
        "$root" | "$root"/*) ;;
        *) fault "$name:$line: the link $target leads outside the tree"; continue ;;
      esac
      if [ ! -e "$linked" ]; then
        fault "$name:$line: the link $target names ${linked#"$root"/}, which does not exist"
        continue
      fi
    fi
    if [ -n "$anchor" ]; then
      [[ $linked != *.md ]] || [ -n "${anchors_of[$linked]+set}" ] || anchors_of[$linked]=$(anchors "$linked")
      if [[ $linked != *.md ]]; then
        fault "$name:$line: the link $target names a heading of ${linked#"$root"/}, which is not Markdown"
      elif ! grep -qxF -- "$anchor" <<<"${anchors_of[$linked]}"; then
        fault "$name:$line: the link $target names the heading #$anchor, which ${linked#"$root"/} does not have"
      fi
    fi
    if [[ $linked == *.md && -f $linked ]]; then
      queue+=("$linked")
    fi
  done < <(links "$file")

  $links_only && continue
  while IFS=: read -r line script; do
    script_count=$((script_count + 1))
    [ -f "$root/$script" ] || fault "$name:$line: names $script, which does not exist"
  done < <(grep -noE '(^|[^[:alnum:]_./-])scripts/[[:alnum:]_.-]+\.sh' "$file" |
           sed -E 's/^([0-9]+):.*(scripts\/)/\1:\2/')
done

# README's first section: the commands that set everything up. Each script it names was
# checked above; it must name one.
first_section=$(awk '/^## / { n++; next } n == 1' "$root/README.md")
if ! $links_only && ! grep -qE '(^|[^[:alnum:]_./-])scripts/[[:alnum:]_.-]+\.sh' <<<"$first_section"; then
  fault "README.md: its first section names no script of scripts/"
fi

if [ "$faults" -gt 0 ]; then
  echo "FAIL: $faults faults in the guides of $root" >&2
  exit 1
fi
echo "${#read_already[@]} files, $link_count links and $script_count scripts named: every link and script found"
