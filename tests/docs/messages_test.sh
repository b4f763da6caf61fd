#!/usr/bin/env bash
# The operator guide's table of messages against the program's sources:
#   messages_test.sh ROOT
# Every line that the program can write (program_messages.sh: the literals its sources hand to
# WriteConsole and PrintConsole, and the message constants) must have a row in a table of the
# section "## Messages" of ROOT/docs/operator.md. A row's first cell is the message, in a code
# span, several lines joined by <br>; "\|" stands for "|". A row matches a line when the cell
# reads as the line with each printf conversion (%s, %u, ...) filled by some text: a row may show
# an example ("Current FW version 1.4") or a name ("FILE") in its place. A line that the program
# writes in pieces (the listing's columns, "%u  %s  " then "\"%s\"  not a PAVO-7") matches a
# piece of a row that begins at the row's start, after a column gap (two blanks) or after ": ",
# and ends at the row's end or before a column gap.
# Fails naming each line without a row, and the file and line where it is written.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
root=$(cd "$1" && pwd)
guide=$root/docs/operator.md
[ -f "$guide" ] || { echo "FAIL: $root has no docs/operator.md" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-messages-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

bash "$here/program_messages.sh" "$root" >"$scratch/messages"
[ -s "$scratch/messages" ] || { echo "FAIL: found no message in the sources of $root" >&2; exit 1; }

# The rows' messages, one a line: the first cell of each table row of "## Messages" (its own
# "### " parts included), code spans' backticks dropped, split at <br>.
LC_ALL=C awk '
  /^## / { inside = ($0 == "## Messages"); next }
  !inside || !/^\|/ { next }
  {
    line = $0
    gsub(/\\\|/, "\001", line)
    split(line, cells, "|")
    cell = cells[2]
    if (cell ~ /^[ \t]*-+[ \t]*$/ || cell ~ /^[ \t]*message[ \t]*$/) next
    gsub(/`/, "", cell)
    gsub(/\001/, "|", cell)
    count = split(cell, parts, /<br>/)
    for (i = 1; i <= count; i++) {
      gsub(/^[ \t]+|[ \t]+$/, "", parts[i])
      if (parts[i] != "") print parts[i]
    }
  }' "$guide" >"$scratch/rows"
[ -s "$scratch/rows" ] || { echo "FAIL: docs/operator.md has no table under \"## Messages\"" >&2; exit 1; }

# Each message as an extended regular expression that matches a whole row: its text quoted, each
# run of printf conversions (and the blanks between them) made ".+".
LC_ALL=C awk '{
    text = $0; out = ""
    while (match(text, /%[-+ #0-9.]*(hh|h|ll|l|z)?[sdicuxXfeEgGp%]([ ]*%[-+ #0-9.]*(hh|h|ll|l|z)?[sdicuxXfeEgGp%])*/)) {
      out = out quote(substr(text, 1, RSTART - 1)) ".+"
      text = substr(text, RSTART + RLENGTH)
    }
    out = out quote(text)
    # A piece that ends (or begins) with a blank goes on in the next write (or the last).
    print ($0 ~ /^[ \t]/ ? "" : "(^|  |: )") out ($0 ~ /[ \t]$/ ? "" : "(  |$)")
  }
  function quote(s,    q, i, c) {
    q = ""
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      q = q (index("\\.[]()*+?{}|^$", c) ? "\\" c : c)
    }
    return q
  }' "$scratch/messages" >"$scratch/patterns"

missing=0
while IFS= read -r message <&3 && IFS= read -r pattern <&4; do
  if ! grep -qE -- "$pattern" "$scratch/rows"; then
    # Where it is written: the first source line that holds its longest piece without conversions.
    piece=$(sed -E 's/%[-+ #0-9.]*(hh|h|ll|l|z)?[sdicuxXfeEgGp%]/\n/g' <<<"$message" | awk '{ print length, $0 }' |
            sort -rn | head -1 | cut -d' ' -f2- | sed 's/"/\\"/g')
    where=$(cd "$root" && grep -rnF --include='*.cpp' --include='*.h' -- "$piece" updater platform target bridge image 2>/dev/null |
            head -1 | cut -d: -f1,2 || true)
    echo "FAIL: \"$message\" (${where:-its source}) has no row in docs/operator.md, \"## Messages\"" >&2
    missing=$((missing + 1))
  fi
done 3<"$scratch/messages" 4<"$scratch/patterns"

if [ "$missing" -gt 0 ]; then
  echo "FAIL: $missing of the program's $(wc -l <"$scratch/messages") message lines have no row in docs/operator.md" >&2
  exit 1
fi
echo "every one of the program's $(wc -l <"$scratch/messages") message lines has a row in docs/operator.md ($(wc -l <"$scratch/rows") rows)"
