#!/usr/bin/env bash
# The traces of a bench (pavo7-update --all --trace FILE) replay as a single run's do: two emulated
# units, the second refusing a packet, updated side by side with the build in BUILD_DIR; each
# unit's trace (FILE with the unit's serial number before its extension) must replay as recorded.
#   bash tests/replay/bench_traces_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-bench-traces-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c 40 /dev/urandom >"$work/PAVO7.bin"
status=0
(cd "$work" && env -u PAVO7_EMU_STATE_FILE XDG_STATE_HOME="$work/state" LD_LIBRARY_PATH="$build/emulator" \
   PAVO7_EMU_UNITS=2 PAVO7_EMU_NACK_WRITE_1=6 \
   "$build/bin/pavo7-update" --all --trace pavo7-trace.jsonl </dev/null >"$work/out" 2>"$work/err") || status=$?
if [ "$status" -ne 255 ]; then
  echo "FAIL: the bench ended with $status, not 255 (one unit refused a packet)" >&2
  cat "$work/out" "$work/err" >&2
  exit 1
fi
failed=0
for serial in 0057463B 0057463B-1; do
  trace=$work/pavo7-trace-$serial.jsonl
  if [ ! -s "$trace" ]; then
    echo "FAIL: no trace $trace" >&2
    failed=1
  elif ! PAVO7_REPLAY_BUILD_DIR=$build bash "$root/scripts/replay.sh" "$trace" "$work/PAVO7.bin"; then
    echo "FAIL: $trace does not replay" >&2
    failed=1
  fi
done
exit "$failed"
