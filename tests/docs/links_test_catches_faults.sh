#!/usr/bin/env bash
# links_test.sh against small trees made here: a tree whose links and scripts are all there
# passes; each fault put into it (a missing file, a missing heading in another file and in the
# same file, a link out of the tree, a script gone from scripts/, a first section of README.md
# without a script) is named with its file and line, and nothing else is.
#   links_test_catches_faults.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-links-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A tree: README.md with FIRST_SECTION as its first section, docs/guide.md with GUIDE_LINKS.
make_tree() {
  local tree=$1 first_section=$2 guide_links=$3
  rm -rf "$tree"
  mkdir -p "$tree/docs" "$tree/scripts"
  touch "$tree/scripts/present.sh"
  printf '%s\n' "# A project" "" "Read [the guide](docs/guide.md), [its part](docs/guide.md#a-part-its-own)." \
    "" "## Commands" "" "$first_section" "" "## More" "" "Code: \`[not a link](gone.md)\`." \
    '```' "[nor this](gone.md)" '```' >"$tree/README.md"
  printf '%s\n' "# The guide" "" "## A part: its own" "" "Back to [the commands](../README.md#commands)." \
    "$guide_links" >"$tree/docs/guide.md"
}

# links_test.sh on TREE: its exit status must be STATUS and its standard error hold exactly the
# lines of EXPECTED (in any order) that begin with "FAIL: " and name a file.
expect() {
  local tree=$1 status=$2 expected=$3 got=0
  bash "$here/links_test.sh" "$tree" >"$scratch/out" 2>"$scratch/err" || got=$?
  [ "$got" -eq "$status" ] || fail "links_test.sh on $tree ended $got, not $status:
$(cat "$scratch/out" "$scratch/err")"
  local named
  named=$(grep -E '^FAIL: [^ ]+:[0-9]*:? ' "$scratch/err" | sed 's/^FAIL: //' | LC_ALL=C sort || true)
  [ "$named" = "$(printf '%s' "$expected" | LC_ALL=C sort)" ] || fail "links_test.sh on $tree named
$named
where it should have named
$expected"
}

tree=$scratch/tree
make_tree "$tree" "    bash scripts/present.sh" ""
expect "$tree" 0 ""
echo "a tree with every link and script in place passes"

make_tree "$tree" "$(printf '    bash scripts/present.sh\n    bash scripts/gone.sh')" \
  "[a](missing.md) [b](../README.md#no-such-heading) [c](#nor-here) [d](../../elsewhere.md) [e](guide.md#a-part-its-own)"
expect "$tree" 1 "README.md:8: names scripts/gone.sh, which does not exist
docs/guide.md:6: the link missing.md names docs/missing.md, which does not exist
docs/guide.md:6: the link ../README.md#no-such-heading names the heading #no-such-heading, which README.md does not have
docs/guide.md:6: the link #nor-here names the heading #nor-here, which docs/guide.md does not have
docs/guide.md:6: the link ../../elsewhere.md leads outside the tree"
echo "a missing file, heading and script, and a link out of the tree, are each named"

make_tree "$tree" "Nothing to run." ""
expect "$tree" 1 "README.md: its first section names no script of scripts/"
echo "a first section of README.md without a script is named"
