#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each for a bounded time: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# (default 60 s each, every target). Each run starts from the seed corpus in the tree
# (tests/fuzz/corpus/TARGET) and keeps what it finds in build-fuzz/corpus/TARGET, so that a
# longer run goes on from there. A crash stops the script with its input in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reports_fuzz bridge_read_fuzz image_fuzz)

clang=clang++-14
command -v "$clang" >/dev/null || clang=clang++
build=$root/build-fuzz
mkdir -p "$build"
flags=(-std=c++17 -g -O1 -Wall -Wextra -Werror -I"$root"
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

declare -A sources=(
  [reports_fuzz]="tests/fuzz/reports_fuzz.cpp hidsmbus/reports.cpp"
  [bridge_read_fuzz]="tests/fuzz/bridge_read_fuzz.cpp bridge/bridge.cpp bridge/host_calls.cpp"
  [image_fuzz]="tests/fuzz/image_fuzz.cpp image/image.cpp image/image_file_posix.cpp image/block_layout.cpp"
)

for target in "${targets[@]}"; do
  files=()
  for f in ${sources[$target]}; do files+=("$root/$f"); done
  "$clang" "${flags[@]}" "${files[@]}" -o "$build/$target"
done

for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: ${seconds} s"
  # -max_len: a report is at most 64 bytes; the other inputs stay small on purpose.
  (cd "$build" && "./$target" -max_total_time="$seconds" -max_len=512 -timeout=10 -rss_limit_mb=1024 \
      -print_final_stats=1 "$corpus" "$root/tests/fuzz/corpus/$target" 2>&1 |
    grep -E "^(stat::number_of_executed_units|stat::average_exec_per_sec|Done|INFO: Seed|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)" || true)
  # libFuzzer's exit status is lost in the pipe above; a crash leaves its input behind.
  if compgen -G "$build/crash-*" >/dev/null || compgen -G "$build/leak-*" >/dev/null || compgen -G "$build/timeout-*" >/dev/null; then
    echo "$target: a failing input is in $build" >&2
    exit 1
  fi
done
