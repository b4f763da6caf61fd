#!/usr/bin/env bash
# Replays every trace of tests/traces/ with the build in BUILD_DIR (pavo7-update and replay/):
# each must replay as recorded (scripts/replay.sh ends 0). A trace NAME.jsonl is given NAME.bin as
# its image when that file is there.
#   bash tests/replay/replay_traces_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
shopt -s nullglob
traces=("$root"/tests/traces/*.jsonl)
if [ ${#traces[@]} -eq 0 ]; then
  echo "FAIL: no trace in $root/tests/traces" >&2
  exit 1
fi
failed=0
for trace in "${traces[@]}"; do
  image=()
  [ ! -f "${trace%.jsonl}.bin" ] || image=("${trace%.jsonl}.bin")
  if ! PAVO7_REPLAY_BUILD_DIR=$build bash "$root/scripts/replay.sh" "$trace" ${image[@]+"${image[@]}"}; then
    echo "FAIL: $trace does not replay" >&2
    failed=1
  fi
done
exit "$failed"
