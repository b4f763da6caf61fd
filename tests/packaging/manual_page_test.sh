#!/usr/bin/env bash
# The manual page against the program it describes:
#   manual_page_test.sh PROGRAM PAGE
# PAGE (the built pavo7-update.1) lists under OPTIONS exactly the options that `PROGRAM --help`
# lists, has every value of the build filled in, and man renders it without a warning.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 2 ] || { echo "usage: $0 PROGRAM PAGE" >&2; exit 2; }
program=$1
page=$2

# The options named in a list of tags, one option a line, sorted: a dash and a letter or digit,
# or two dashes and a word, standing at the start or after a blank, comma or quote.
options_in() {
  grep -oE '(^|[[:blank:],"])--?[[:alnum:]][[:alnum:]-]*' | sed 's/^[[:blank:],"]*//' | LC_ALL=C sort -u
}

# --help: the lines that begin with two spaces and a dash; the tag ends where the column of
# descriptions begins (two spaces).
help_text=$("$program" --help) || fail "$program --help failed"
help_options=$(printf '%s\n' "$help_text" | sed -n 's/^  \(-.*\)$/\1/p' | sed 's/  .*//' | options_in)

# The manual page: the tag line after each .TP of the OPTIONS section, with its macro, font
# changes and escaped dashes undone.
page_options=$(awk '/^\.SH/ { options = ($0 ~ /^\.SH +"?OPTIONS"?$/); next }
                    options && tag { print; tag = 0; next }
                    options && /^\.TP/ { tag = 1 }' "$page" |
               sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f([A-Z][A-Z]//g' -e 's/^\.[A-Z]* *//' |
               options_in)

[ -n "$help_options" ] || fail "found no option in the output of $program --help:
$help_text"
[ -n "$page_options" ] || fail "found no option under OPTIONS in $page"

differences=$(
  LC_ALL=C comm -23 <(echo "$help_options") <(echo "$page_options") |
    sed "s|.*|$program --help lists &, the manual page $page does not|"
  LC_ALL=C comm -13 <(echo "$help_options") <(echo "$page_options") |
    sed "s|.*|the manual page $page lists &, $program --help does not|"
)
[ -z "$differences" ] || fail "the manual page and --help list different options:
$differences"
echo "the manual page and --help list the same options: $(echo "$help_options" | paste -sd ' ')"

# Every @VARIABLE@ of the build is filled in.
! grep -n '@[A-Z_]*@' "$page" >&2 || fail "$page keeps the placeholders above"

# man's own check, the one lintian makes: groff's warnings while rendering at 80 columns.
command -v man >/dev/null || fail "man is not installed (package man-db; bash scripts/setup.sh installs it)"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  fail "man could not render $page: $warnings"
[ -z "$warnings" ] || fail "man warns about $page:
$warnings"
echo "man renders $page without a warning"
