#!/usr/bin/env bash
# messages_test.sh against small trees made here: a tree whose every message has a row passes
# (a constant that fills a conversion needs no row of its own); a message written directly, one
# kept in a constant, one with a conversion and one written in pieces, each without its row, are
# named, and so is one made at run time; nothing else is.
#   messages_test_catches_faults.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-messages-faults-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

tree=$scratch/tree
mkdir -p "$tree/updater" "$tree/docs"
cat >"$tree/updater/stage.cpp" <<'EOF'
// A comment that names WriteConsole(ConsoleStream::kStderr, "Not a message.\n") is no message.
namespace {
constexpr char kRefused[] = "ERROR: Could not frobnicate.\r\n";
constexpr char kLabel[] = "a label, not a line";
constexpr char kOption[] = "--frobnicate";
}  // namespace

int Stage(int blocks) {
    WriteConsole(ConsoleStream::kStdout, "First line\n"
                                         "second line of the same write\n");
    PrintConsole(ConsoleStream::kStderr, "Sent %d blocks of %s.\n", blocks, Name("inner"));
    PrintConsole(ConsoleStream::kStdout, "%u  %s  ", 1u, serial);
    WriteConsole(ConsoleStream::kStdout, "state: ready\n");
    Refuse(kRefused);
    PrintConsole(ConsoleStream::kStderr, "unknown option %s\n", kOption);
    const std::string again = "Resume with " + Command(blocks) + " later.\n";
    WriteConsole(ConsoleStream::kStderr, again.c_str());
    return 0;
}
EOF

# docs/operator.md with ROWS as the table of "## Messages".
guide() {
  printf '%s\n' "# Operator" "" "## Messages" "" "| message | when |" "|---|---|" "$@" "" "## After" "" \
    "| message | when |" "|---|---|" "| \`ERROR: Could not frobnicate.\` | outside the section: no row |" \
    >"$tree/docs/operator.md"
}
all_rows=(
  "| \`First line\`<br>\`second line of the same write\` | a write of two lines |"
  "| \`Sent 12 blocks of PAVO7.bin.\` | an example for each conversion |"
  "| \`1  x  state: ready\` | a line written in pieces |"
  "| \`ERROR: Could not frobnicate.\` | a constant handed on |"
  "| \`unknown option --frobnicate\` | a constant that fills a conversion is part of its line |"
  "| \`Resume with pavo7-update --serial 0057463B later.\` | a line made at run time |"
)

# messages_test.sh on the tree: its exit status must be STATUS, and the messages it names
# without a row exactly EXPECTED (in any order).
expect() {
  local status=$1 expected=$2 got=0
  bash "$here/messages_test.sh" "$tree" >"$scratch/out" 2>"$scratch/err" || got=$?
  [ "$got" -eq "$status" ] || fail "messages_test.sh ended $got, not $status:
$(cat "$scratch/out" "$scratch/err")"
  local named
  named=$(sed -n 's/^FAIL: "\(.*\)" (.*) has no row in .*/\1/p' "$scratch/err" | LC_ALL=C sort)
  [ "$named" = "$(printf '%s' "$expected" | LC_ALL=C sort)" ] || fail "messages_test.sh named
$named
where it should have named
$expected"
}

guide "${all_rows[@]}"
expect 0 ""
echo "a tree with a row for every message passes"

guide "${all_rows[0]}" "${all_rows[4]}"
expect 1 "ERROR: Could not frobnicate.
Resume with %s later.
Sent %d blocks of %s.
state: ready"
echo "a message kept in a constant, one with conversions, one written in pieces and one made at run time are named without their rows"

guide "| \`First line\` | one line of the two |" "${all_rows[@]:1}"
expect 1 "second line of the same write"
echo "each line of a write of several lines needs its row"

guide "| \`Sent  blocks of .\` | conversions left empty |" "| \`state: ready now\` | more text after the piece |" \
  "${all_rows[0]}" "${all_rows[3]}" "${all_rows[4]}" "${all_rows[5]}"
expect 1 "Sent %d blocks of %s.
state: ready"
echo "a row must fill each conversion and end where the line ends"
