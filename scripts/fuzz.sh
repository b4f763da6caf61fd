#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each for a bounded time: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# (default 60 s each, every target, all at once: PAVO7_FUZZ_JOBS caps how many run side by side).
# Each run starts from the seed corpus in the tree
# (tests/fuzz/corpus/TARGET) and keeps what it finds in build-fuzz/corpus/TARGET, so that a
# longer run goes on from there. Every target runs; the script fails when any of them ended with a
# crash, a leak, a time-out or out of memory, with the failing input in build-fuzz/artifacts/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reports_fuzz bridge_read_fuzz image_fuzz history_fuzz trace_fuzz)

clang=clang++-14
command -v "$clang" >/dev/null || clang=clang++
build=$root/build-fuzz
mkdir -p "$build"
flags=(-std=c++17 -g -O1 -Wall -Wextra -Werror -I"$root"
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

declare -A sources=(
  [reports_fuzz]="tests/fuzz/reports_fuzz.cpp hidsmbus/reports.cpp"
  [bridge_read_fuzz]="tests/fuzz/bridge_read_fuzz.cpp bridge/bridge.cpp bridge/host_calls.cpp platform/device_path_posix.cpp"
  [image_fuzz]="tests/fuzz/image_fuzz.cpp image/image.cpp image/image_file_posix.cpp image/block_layout.cpp"
  [history_fuzz]="tests/fuzz/history_fuzz.cpp updater/history_table.cpp updater/record_format.cpp"
  [trace_fuzz]="tests/fuzz/trace_fuzz.cpp replay/trace_reading.cpp replay/call_replay.cpp"
)
# The longest input each target is given: a report is at most 64 bytes, and the other inputs stay
# small on purpose; a trace's reader also takes a line far longer than any the program writes
# (under 1 KiB).
declare -A max_len=([trace_fuzz]=65536)

# Compiled as many at once as there are processors.
compile_target() {
  local target=$1 files=() f
  for f in ${sources[$target]}; do files+=("$root/$f"); done
  "$clang" "${flags[@]}" "${files[@]}" -o "$build/$target"
}
compiling=()
for target in "${targets[@]}"; do
  compile_target "$target" &
  compiling+=($!)
  if [ ${#compiling[@]} -ge "$(nproc)" ]; then
    wait "${compiling[0]}"
    compiling=("${compiling[@]:1}")
  fi
done
for pid in ${compiling[@]+"${compiling[@]}"}; do
  wait "$pid"
done

# The targets run side by side, all at once unless PAVO7_FUZZ_JOBS says fewer: in one bounded
# stretch of wall time each gets its share of the processors (a target's executions per second
# are in its summary below); each writes what it says into its own log, shown when it has ended.
run_target() {
  local target=$1 corpus=$build/corpus/$1 artifacts=$build/artifacts/$1
  # Each run writes its failing inputs into a folder of its own, emptied first: an input left by
  # an earlier run neither fails this one nor hides what this one found.
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  (cd "$build" && exec "./$target" -max_total_time="$seconds" -max_len="${max_len[$target]:-512}" -timeout=10 -rss_limit_mb=1024 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$root/tests/fuzz/corpus/$target") \
    >"$build/logs/$target.log" 2>&1
}

mkdir -p "$build/logs"
status=0
jobs=${PAVO7_FUZZ_JOBS:-${#targets[@]}}
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
  batch=("${targets[@]:first:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    echo "== $target: ${seconds} s"
    run_target "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    target=${batch[$i]}
    # libFuzzer's own exit status: 0 only when the run ended without a crash, a leak, a time-out
    # or running out of memory.
    fuzzer_status=0
    wait "${pids[$i]}" || fuzzer_status=$?
    echo "== $target"
    grep -E "^(stat::number_of_executed_units|stat::average_exec_per_sec|Done|INFO: Seed|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)" \
      "$build/logs/$target.log" || true
    if [ "$fuzzer_status" -ne 0 ]; then
      echo "$target: libFuzzer ended with status $fuzzer_status; its failing input, if any, is in $build/artifacts/$target" \
        "(its whole output: $build/logs/$target.log)" >&2
      status=1
    fi
  done
done
exit "$status"
