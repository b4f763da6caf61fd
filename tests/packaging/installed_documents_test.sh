#!/usr/bin/env bash
# The documents as they are installed, and the program's pointers into them:
#   installed_documents_test.sh DOC_DIR MAN_PAGE
# DOC_DIR is the installed share/doc/pavo7-update, MAN_PAGE the installed pavo7-update.1.gz
# (under a DESTDIR, a scratch root or / itself). Fails when
#   - a link of an installed document leads to a file or heading that is not installed
#     (tests/docs/links_test.sh --links-only);
#   - the manual page names a file of the documentation folder (SEE ALSO, as the package installs
#     it: /usr/share/doc/pavo7-update/) that is not in DOC_DIR;
#   - a line of the program points to a part of a document, as `see "HEADING" in man pavo7-update`
#     or `see "HEADING" in FILE`, that the installed page or file lacks.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 2 ] || { echo "usage: $0 DOC_DIR MAN_PAGE" >&2; exit 2; }
doc_dir=$(cd "$1" && pwd)
page=$2
[ -f "$page" ] || fail "no manual page $page"
command -v man >/dev/null || fail "man is not installed (package man-db; bash scripts/setup.sh installs it)"

bash "$source_root/tests/docs/links_test.sh" --links-only "$doc_dir" ||
  fail "the installed documents in $doc_dir link to what is not installed (above)"

# The page as man shows it: section headings at the margin, subsections indented by three.
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l -P cat "$page" 2>/dev/null | sed 's/.\x08//g')
[ -n "$rendered" ] || fail "man shows nothing of $page"

# The documentation folder's files that the page names, as the package installs them (/usr).
doc_prefix=/usr/share/doc/pavo7-update/
named=$(grep -oE '/usr/share/doc/pavo7-update/[^ ]*' <<<"$rendered" | sed 's/[.,;)]*$//' | LC_ALL=C sort -u)
[ -n "$named" ] || fail "the manual page names no document of $doc_prefix"
while read -r path; do
  [ -f "$doc_dir/${path#"$doc_prefix"}" ] || fail "the manual page names $path, which is not installed ($doc_dir)"
done <<<"$named"
echo "the manual page names $(wc -l <<<"$named") installed documents: $(paste -sd ' ' <<<"$named")"

# The program's pointers, from its sources.
pointers=$(bash "$source_root/tests/docs/program_messages.sh" "$source_root" |
           grep -oE 'see "[^"]+" in [^ ]+( pavo7-update)?' || true)
[ -n "$pointers" ] || fail "found no pointer (see \"...\" in ...) among the program's messages"
while read -r pointer; do
  heading=$(sed -E 's/^see "([^"]+)" in .*/\1/' <<<"$pointer")
  where=$(sed -E 's/^see "[^"]+" in //' <<<"$pointer")
  if [ "$where" = "man pavo7-update" ]; then
    grep -qxE "(   )?$heading" <<<"$rendered" ||
      fail "the program says '$pointer', and the installed manual page has no part \"$heading\""
  else
    file=$doc_dir/$where
    [ -f "$file" ] || fail "the program says '$pointer', and $where is not installed in $doc_dir"
    grep -qxE "#+ $heading" "$file" ||
      fail "the program says '$pointer', and the installed $where has no heading \"$heading\""
  fi
  echo "the program's pointer '$pointer' leads to text that is installed"
done <<<"$pointers"
