#!/usr/bin/env bash
# Measures complete updates of the emulated PAVO-7 in real time with the program as shipped
# (build/): images of 32 and 255 blocks, three runs each. Prints per run and per size:
#   - the wall time; the floor that the pauses set (the time to EnterBootloader, its 5 ms,
#     1000 ms, 215 ms a block, 5 ms after ExitBootloader); their ratio; the process's CPU time;
#   - how much longer than asked the gaps between writes were as the unit saw them (median, 99th
#     percentile, maximum);
#   - what confirming the bootloader's writes costs, from the unit's bus log: the time from each
#     confirmed write to the transfer status answer that reported it complete, as the bridge made
#     that answer readable (median, 99th percentile, maximum), the status requests a write took,
#     and the writes whose confirmation came later than the 5 ms that follow every write, so that
#     it stretched the gap to the next one (how many, and by how much at most and in all);
#   - the commands lost (must be 0).
#
#   bash scripts/benchmark.sh [--trace] [RUNS]      (RUNS per size, 3 by default)
#
# With --trace every run writes a trace (pavo7-update --trace), so that the two tables tell what
# tracing costs.
#
# It takes about four minutes, nearly all of it the pauses of the updates themselves.
#
#   bash scripts/benchmark.sh --chip-timing [BLOCKS]      (255 blocks by default)
#
# runs one update of BLOCKS blocks with the emulated chip's time to act (PAVO7_EMU_CHIP_ACT_MS)
# at 0, 0.2, 0.5 and 1 ms, and prints per setting the wall time; the floor that the USB frames
# allow: the pauses, plus one 1 ms frame per write, since a write ends at the end of its frame;
# their ratio; the status requests each confirmed write needed (mean and most); and the writes
# whose confirmation stretched the gap to the next one past the 5 ms after the write returned
# (how many, by how much in all). About five minutes at 255 blocks.
#
#   bash scripts/benchmark.sh --units N [BLOCKS]      (BLOCKS 255 by default)
#
# updates benches of 1, 2, 4 ... up to N emulated units (PAVO7_EMU_UNITS) side by side with
# `pavo7-update --all` and an image of BLOCKS blocks, after one single update (no --all) of the
# same image, and prints per bench the wall time and its ratio to the one-unit bench's, the
# processor time per unit (the bench's and its workers', divided by the units), each worker's
# peak resident memory (its emulated unit included; the most and the median), and per unit the
# gaps between writes as the unit saw them, less what the updater asks (median, 99th percentile,
# maximum), with how far its 99th percentile lies above the single update's. At 255 blocks each
# bench takes a little over a minute.
#
#   bash scripts/benchmark.sh --wine [BLOCKS]      (255 blocks by default)
#
# updates the emulated unit behind hidraw-testbed's node twice, one after the other: with the
# Linux build through the system's hidapi, and with the Windows build (pavo7-update.exe, our
# library built in, no DLL beside it) under wine, whose HID bus driver reads the node
# (tests/wine/wine_hid.sh; a wine prefix made for the run). Per build: the wall time from
# EnterBootloader to the last write as the unit saw them, the frame-aware floor of that span
# (as --chip-timing's, from EnterBootloader to the last write), their ratio, the median and 99th
# percentile of the gaps between writes less what the updater asks, and the result; then what
# wine's HID stack adds per write: the difference of the spans divided by the writes, and of the
# median gaps. The time to EnterBootloader (the program's start and, under wine, the prefix's)
# is left out of the spans and shown apart. About two minutes at 255 blocks.
#
#   bash scripts/benchmark.sh --station [UNITS [SPACING [BLOCKS]]]   (16 units, 4 s, 255 blocks)
#
# plays a line of UNITS emulated units plugged in SPACING s apart (PAVO7_EMU_ARRIVE_EVERY), each
# taken away 1 s after its update, updated by `pavo7-update --station=UNITS` with an image of
# BLOCKS blocks, and prints: per unit the time from its bridge's appearance to its update's first
# write, as the unit saw it (median, 99th percentile, maximum; the goal is under 1 s at the 99th
# percentile); the station's wall and processor time and its throughput in units an hour, against
# the same units updated by `pavo7-update --all` in batches of four (each batch started once its
# fourth unit is there and the batch before has ended; the batches' own updates are run, the
# arrivals are counted); and the processor time of a station that waits a minute with no unit.
# About eight minutes with the defaults.
#
# With PAVO7_BENCH_BUILD_DIR set it uses that build as it is (no setup, no build; a relative
# folder is taken from the working folder): the tests run it so on one block, to see that every
# setting is taken.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/emulated_unit.sh"
source "$root/scripts/build_folder.sh"
chip_timing=0
bench_units=0
wine_row=0
station=0
if [ "${1:-}" = --chip-timing ]; then
  chip_timing=1
  shift
elif [ "${1:-}" = --wine ]; then
  wine_row=1
  shift
elif [ "${1:-}" = --station ]; then
  station=1
  shift
elif [ "${1:-}" = --units ]; then
  bench_units=${2:-}
  [[ "$bench_units" =~ ^[0-9]+$ ]] && [ "$bench_units" -ge 1 ] ||
    { echo "usage: bash scripts/benchmark.sh --units N [BLOCKS]" >&2; exit 2; }
  shift 2
fi
traced=0
if [ "${1:-}" = --trace ]; then
  traced=1
  shift
fi
runs=${1:-3}
if [ -n "${PAVO7_BENCH_BUILD_DIR:-}" ]; then
  build=$(named_build_folder PAVO7_BENCH_BUILD_DIR bin/pavo7-update emulator/libhidapi-hidraw.so.0) || exit 2
else
  build=$root/build
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh" "$build" >/dev/null
fi
# The Windows build for --wine: PAVO7_BENCH_WINDOWS_BUILD_DIR as it is, else build-windows/,
# configured with the wine suite's files (hid_list_probe.exe) and brought up to date.
if [ "$wine_row" = 1 ]; then
  if [ -n "${PAVO7_BENCH_WINDOWS_BUILD_DIR:-}" ]; then
    windows_build=$(named_build_folder PAVO7_BENCH_WINDOWS_BUILD_DIR bin/pavo7-update.exe \
      wine-test/hid_list_probe.exe) || exit 2
  else
    windows_build=$root/build-windows
    (cd "$root" && cmake --preset windows -DPAVO7_WERROR=ON -DPAVO7_BUILD_WINE_TEST_FILES=ON >/dev/null &&
      cmake --build --preset windows -j "$(nproc)" >/dev/null)
  fi
  [ -x "$build/emulator/hidraw-testbed" ] ||
    { echo "benchmark.sh: --wine needs hidraw-testbed in $build/emulator" >&2; exit 2; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-benchmark-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The history of these runs stays in the scratch folder, never in the user's own state folder.
export XDG_STATE_HOME=$work/state
printf '\n' >"$work/keys"
results=$work/results

# The pause that follows every write before the next may be handed over (bridge/bridge.cpp).
after_write_ms=5

# The gaps between consecutive writes in the unit's log, less what the updater asks for between
# them (5 ms; 55 ms before a SetBlockIndex; 1055 ms from EnterBootloader to the first one), one
# excess in ms a line. The log's instants are those at which the chip acted on each write.
gap_excess() {
  awk -v after="$after_write_ms" '/bridge: write to/ {
         t = $1; bytes = $0; sub(/.*\[/, "", bytes); sub(/\].*/, "", bytes)
         if (n++ > 0) {
           asked = after
           if (bytes ~ /^01 /) asked = (previous ~ /^0f 40/) ? 1000 + 50 + after : 50 + after
           printf "%.3f\n", t - last - asked
         }
         last = t; previous = bytes
       }' "$1" | sort -g
}

# Each confirmed write in the unit's log, one a line: the ms from the write to the instant the
# answer that reported it complete was readable, the status requests it took, and the ms by
# which that instant came later than the pause after the write (0 when it came within it). A
# write is confirmed when transfer status answers follow it before the next transfer request.
# Log lines: "T ms  bridge: write to ...", "T ms  bridge: transfer status STATE DETAIL, readable
# in D ms".
confirmations() {
  awk -v after="$after_write_ms" '
    function settle() {
      if (written != "" && confirmed != "") {
        late = confirmed - written - after
        if (late < 0) late = 0
        printf "%.3f %d %.3f\n", confirmed - written, requests, late
      }
      written = ""
    }
    / bridge: write to | bridge: address read / { settle() }
    / bridge: write to / { written = $1; requests = 0; confirmed = "" }
    / bridge: transfer status / && written != "" {
      requests++
      if ($6 == "complete" && confirmed == "") confirmed = $1 + $10
    }
    END { settle() }' "$1"
}

# The p-th percentile (nearest rank) of sorted numbers on standard input.
percentile() {
  awk -v p="$1" '{ v[NR] = $1 } END { if (NR == 0) { print "nan"; exit } r = int((p * NR + 99) / 100); if (r < 1) r = 1; print v[r] }'
}

columns='%6s %4s %9s %9s %6s %6s %7s %7s %7s %8s %8s %8s %7s %9s %7s %7s %4s %6s %9s %s\n'

run_once() {  # run_once BLOCKS RUN
  local blocks=$1 run=$2
  local folder=$work/$blocks-$run
  mkdir -p "$folder"
  head -c $((blocks * emulated_unit_block_size)) /dev/urandom >"$folder/PAVO7.bin"
  local timing trace=()
  [ "$traced" = 0 ] || trace=(--trace "$folder/trace.jsonl")
  timing=$( { TIMEFORMAT='%3R %3U %3S'; time emulated_unit_run "$folder" LD_LIBRARY_PATH="$build/emulator" \
      -- "$build/bin/pavo7-update" ${trace[@]+"${trace[@]}"} <"$work/keys" >"$folder/out" 2>"$folder/err"; } 2>&1 )
  local wall user sys
  read -r wall user sys <<<"$timing"
  local status=ok
  grep -q "Updated succesfully" "$folder/out" || status=FAILED
  emulated_unit_compare_flash "$folder" "$folder/PAVO7.bin" >/dev/null || status=FAILED
  local enter lost writes
  enter=$(awk '/bridge: write to 0x78 \[0f 40\]/ { print $1; exit }' "$folder/unit.log")
  lost=$(emulated_unit_summary "$folder" lost_commands)
  writes=$(grep -c "bridge: write to" "$folder/unit.log")
  gap_excess "$folder/unit.log" >"$folder/excess"
  confirmations "$folder/unit.log" >"$folder/confirmations"
  cut -d' ' -f1 "$folder/confirmations" | sort -g >"$folder/confirm"
  local floor
  floor=$(awk -v e="$enter" -v b="$blocks" 'BEGIN { printf "%.3f", (e + 5 + 1000 + b * 215 + 5) / 1000 }')
  # Status requests per confirmed write, at most; the writes stretched, the most and the sum.
  local requests stretched most total
  read -r requests stretched most total < <(awk '
      { if ($2 > r) r = $2; if ($3 > 0) { n++; s += $3; if ($3 > m) m = $3 } }
      END { printf "%d %d %.3f %.1f\n", r, n, m, s }' "$folder/confirmations")
  # shellcheck disable=SC2059
  printf "$columns" "$blocks" "$run" "$wall" "$floor" \
    "$(awk -v w="$wall" -v f="$floor" 'BEGIN { printf "%.3f", w / f }')" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')" \
    "$(percentile 50 <"$folder/excess")" "$(percentile 99 <"$folder/excess")" "$(percentile 100 <"$folder/excess")" \
    "$(percentile 50 <"$folder/confirm")" "$(percentile 99 <"$folder/confirm")" "$(percentile 100 <"$folder/confirm")" \
    "$requests" "$stretched" "$most" "$total" \
    "$lost" "$writes" "$(wc -l <"$folder/confirmations")" "$status" | tee -a "$results"
  rm -f "$folder/PAVO7.bin" "$folder/expected.flash" "$folder/unit.flash" "$folder/trace.jsonl"
}

# One update of BLOCKS blocks per time to act of the chip; see the head of this file.
chip_timing_table() {
  local blocks=$1 act
  echo "The emulated chip's time to act, one update of $blocks blocks each, real time. Times in s."
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
  printf '%6s %9s %9s %7s %9s %8s %10s %8s %s\n' act.ms wall floor ratio req.mean req.max stretched str.ms result
  for act in 0 0.2 0.5 1; do
    local folder=$work/act-$act
    mkdir -p "$folder"
    head -c $((blocks * emulated_unit_block_size)) /dev/urandom >"$folder/PAVO7.bin"
    local wall
    wall=$( { TIMEFORMAT='%3R'; time emulated_unit_run "$folder" LD_LIBRARY_PATH="$build/emulator" \
        PAVO7_EMU_CHIP_ACT_MS="$act" -- "$build/bin/pavo7-update" <"$work/keys" >"$folder/out" 2>"$folder/err"; } 2>&1 )
    local status=ok
    grep -q "Updated succesfully" "$folder/out" || status=FAILED
    grep -q "setting not understood" "$folder/err" && status=FAILED
    emulated_unit_compare_flash "$folder" "$folder/PAVO7.bin" >/dev/null || status=FAILED
    [ "$(emulated_unit_summary "$folder" lost_commands)" = 0 ] || status=FAILED
    local enter writes
    enter=$(awk '/bridge: write to 0x78 \[0f 40\]/ { print $1; exit }' "$folder/unit.log")
    writes=$(grep -c "bridge: write to" "$folder/unit.log")
    # The log's instants are the chip's; the host's 5 ms count from the end of the write's frame,
    # the time to act before them.
    confirmations "$folder/unit.log" | awk -v act="$act" -v after="$after_write_ms" '{ late = $1 + act - after; if (late < 0.0005) late = 0; print $1, $2, late }' \
      >"$folder/confirmations"
    local floor
    # To EnterBootloader, then per write one frame and the 5 ms after it; 1000 ms before the
    # first block and 50 ms before every block.
    floor=$(awk -v e="$enter" -v w="$writes" -v b="$blocks" -v act="$act" \
      'BEGIN { printf "%.3f", (e - act + w * (1 + 5) - 1 + 1000 + b * 50) / 1000 }')
    # shellcheck disable=SC2046
    printf '%6s %9s %9s %7s %9s %8s %10s %8s %s\n' "$act" "$wall" "$floor" \
      "$(awk -v w="$wall" -v f="$floor" 'BEGIN { printf "%.3f", w / f }')" \
      $(awk '{ n++; r += $2; if ($2 > m) m = $2; if ($3 > 0) { s++; t += $3 } }
             END { printf "%.2f %d %d/%d %.1f", r / n, m, s, n, t }' "$folder/confirmations") "$status"
    rm -f "$folder/PAVO7.bin" "$folder/expected.flash" "$folder/unit.flash"
    [ "$status" = ok ] || failed=1
  done
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Peak resident memory (kB) of every process below `parent` (the program, and a bench's
# workers), one "PID KB" a line, sampled every 100 ms until `parent` ends: a process's peak is
# its last sample.
sample_memory() {
  local parent=$1 out=$2
  while kill -0 "$parent" 2>/dev/null; do
    local level=("$parent") below=()
    while [ ${#level[@]} -gt 0 ]; do
      below=()
      for pid in "${level[@]}"; do
        for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
          # (A process that has just ended has no status left to read.)
          awk -v pid="$child" '/^VmHWM:/ { print pid, $2 }' /proc/"$child"/status 2>/dev/null || true
          below+=("$child")
        done
      done
      level=(${below[@]+"${below[@]}"})
    done >>"$out"
    sleep 0.1
  done
}

# One bench of UNITS units (0: a single update without --all) with an image of BLOCKS blocks.
bench_once() {
  local units=$1 blocks=$2
  local folder=$work/units-$units
  mkdir -p "$folder"
  head -c $((blocks * emulated_unit_block_size)) /dev/urandom >"$folder/PAVO7.bin"
  local settings=() arguments=() count=$units
  if [ "$units" -gt 0 ]; then
    settings=(PAVO7_EMU_UNITS="$units")
    arguments=(--all)
  else
    count=1
  fi
  # The time of the program alone (with its workers), not of the sampler beside it.
  ( TIMEFORMAT='%3R %3U %3S'
    time emulated_unit_run "$folder" LD_LIBRARY_PATH="$build/emulator" ${settings[@]+"${settings[@]}"} \
      -- "$build/bin/pavo7-update" ${arguments[@]+"${arguments[@]}"} <"$work/keys" >"$folder/out" 2>"$folder/err"
  ) 2>"$folder/time" &
  local bench=$!
  sample_memory "$bench" "$folder/memory"
  wait "$bench" || true
  local timing
  timing=$(tail -n 1 "$folder/time")
  local wall user sys
  read -r wall user sys <<<"$timing"
  [ "$units" -eq 1 ] && one_unit_wall=$wall
  [ "$units" -eq 0 ] && single_wall=$wall
  local ratio=-
  [ -n "${one_unit_wall:-}" ] && ratio=$(awk -v w="$wall" -v o="$one_unit_wall" 'BEGIN { printf "%.3f", w / o }')
  local cpu
  cpu=$(awk -v u="$user" -v s="$sys" -v n="$count" 'BEGIN { printf "%.3f", (u + s) / n }')
  # Each process's peak: the single update's own, or a bench's workers' (each with its emulated
  # unit); a bench's own process is the one that has workers, and is left out.
  local rss_max=- rss_med=-
  if [ -s "$folder/memory" ]; then
    local program
    program=$(awk 'NR == 1 { print $1 }' "$folder/memory")  # the subshell's child: the program
    awk -v program="$program" -v bench="$units" '
        { if ($2 > peak[$1]) peak[$1] = $2 }
        END { for (p in peak) if (bench == 0 || p != program) print peak[p] }' "$folder/memory" | sort -g \
      >"$folder/peaks"
    rss_max=$(awk 'END { printf "%.1f", $1 / 1024 }' "$folder/peaks")
    rss_med=$(awk '{ printf "%.1f\n", $1 / 1024 }' "$folder/peaks" | percentile 50)
  fi
  local status=ok unit
  for unit in $(seq 0 $((count - 1))); do
    emulated_unit_compare_flash "$folder" "$folder/PAVO7.bin" "$emulated_unit_flash_size" "$unit" >/dev/null ||
      status=FAILED
    [ "$(emulated_unit_summary "$folder" lost_commands "$unit")" = 0 ] || status=FAILED
  done
  printf '%6s %9s %7s %8s %8s %8s %s\n' "$([ "$units" -eq 0 ] && echo single || echo "$units")" "$wall" "$ratio" \
    "$cpu" "$rss_max" "$rss_med" "$status"
  [ "$status" = ok ] || failed=1
  # The gaps by unit, and the 99th percentile's distance from the single update's.
  for unit in $(seq 0 $((count - 1))); do
    gap_excess "$(emulated_unit_file "$folder" log "$unit")" >"$folder/excess-$unit"
    local p99
    p99=$(percentile 99 <"$folder/excess-$unit")
    [ "$units" -eq 0 ] && single_p99=$p99
    printf '%s %s %s %s %s %s\n' "$([ "$units" -eq 0 ] && echo single || echo "$units")" "$unit" \
      "$(percentile 50 <"$folder/excess-$unit")" "$p99" "$(percentile 100 <"$folder/excess-$unit")" \
      "$(awk -v p="$p99" -v s="${single_p99:-$p99}" 'BEGIN { printf "%+.3f", p - s }')" >>"$work/gaps"
  done
  rm -f "$folder/PAVO7.bin" "$folder/expected.flash" "$folder"/unit.flash*
}

# The line of `station_units` units, `station_spacing` s apart, of `blocks` blocks: see the head of
# this file.
station_table() {
  local units=$1 spacing=$2 blocks=$3
  local folder=$work/station
  mkdir -p "$folder"
  head -c $((blocks * emulated_unit_block_size)) /dev/urandom >"$folder/PAVO7.bin"
  echo "A line of $units emulated units plugged in $spacing s apart, $blocks blocks, updated by pavo7-update --station=$units, real time."
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
  ( TIMEFORMAT='%3R %3U %3S'
    time emulated_unit_run "$folder" LD_LIBRARY_PATH="$build/emulator" PAVO7_EMU_UNITS="$units" \
      PAVO7_EMU_ARRIVE_EVERY="$spacing" PAVO7_EMU_LEAVE=1 PAVO7_EMU_LINE_FILE="$folder/line" \
      -- "$build/bin/pavo7-update" --station="$units" <"$work/keys" >"$folder/out" 2>"$folder/err"
  ) 2>"$folder/time" || true
  local wall user sys
  read -r wall user sys <<<"$(tail -n 1 "$folder/time")"
  # Each unit's log counts from the instant its worker opened it, which the line's file gives on
  # the wall clock (ns), as it gives the line's start.
  local start unit status=ok
  start=$(awk 'NR == 1 { print $3 }' "$folder/line")
  : >"$folder/latency"
  for unit in $(seq 0 $((units - 1))); do
    local opened first
    opened=$(awk -v u="$unit" '$1 == "open" && $2 == u { print $3; exit }' "$folder/line")
    first=$(awk '/ bridge: (write to|address read)/ { print $1; exit }' "$(emulated_unit_file "$folder" log "$unit")")
    if [ -z "$opened" ] || [ -z "$first" ]; then
      echo "unit $unit: never opened, or no write in its log" >&2
      status=FAILED
      continue
    fi
    awk -v o="$opened" -v s="$start" -v f="$first" -v k="$unit" -v d="$spacing" \
      'BEGIN { printf "%.3f\n", (o - s) / 1e9 + f / 1000 - k * d }' >>"$folder/latency"
    emulated_unit_compare_flash "$folder" "$folder/PAVO7.bin" "$emulated_unit_flash_size" "$unit" >/dev/null ||
      status=FAILED
    [ "$(emulated_unit_summary "$folder" lost_commands "$unit")" = 0 ] || status=FAILED
  done
  sort -g -o "$folder/latency" "$folder/latency"
  echo "from a bridge's appearance to its update's first write, s: median $(percentile 50 <"$folder/latency")," \
    "p99 $(percentile 99 <"$folder/latency"), max $(percentile 100 <"$folder/latency") (goal: p99 under 1 s)"
  echo "station: wall $wall s, processor $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }') s" \
    "(with its workers), $(awk -v n="$units" -v w="$wall" 'BEGIN { printf "%.1f", n * 3600 / w }') units an hour;" \
    "every unit updated, flash checked, nothing lost: $status"
  [ "$status" = ok ] || failed=1
  rm -f "$folder"/unit.flash*

  # The same units under --all, four at a time: batch b starts once its fourth unit has arrived
  # and batch b-1 has ended.
  local batch batches=$(((units + 3) / 4)) end=0 batch_status=ok
  for batch in $(seq 0 $((batches - 1))); do
    local count=$((units - 4 * batch))
    [ "$count" -le 4 ] || count=4
    local batch_folder=$work/batch-$batch
    mkdir -p "$batch_folder"
    cp "$folder/PAVO7.bin" "$batch_folder/PAVO7.bin"
    local batch_wall
    batch_wall=$( { TIMEFORMAT='%3R'; time emulated_unit_run "$batch_folder" LD_LIBRARY_PATH="$build/emulator" \
        PAVO7_EMU_UNITS="$count" -- "$build/bin/pavo7-update" --all <"$work/keys" >"$batch_folder/out" \
        2>"$batch_folder/err"; } 2>&1 ) || batch_status=FAILED
    end=$(awk -v e="$end" -v a="$(((4 * batch + count - 1) * spacing))" -v w="$batch_wall" \
      'BEGIN { printf "%.3f", (a > e ? a : e) + w }')
    echo "--all batch $batch: $count units, wall $batch_wall s, ends $end s after the first unit arrived"
    for unit in $(seq 0 $((count - 1))); do
      emulated_unit_compare_flash "$batch_folder" "$batch_folder/PAVO7.bin" "$emulated_unit_flash_size" "$unit" \
        >/dev/null || batch_status=FAILED
    done
    rm -f "$batch_folder"/unit.flash* "$batch_folder/PAVO7.bin"
  done
  echo "--all in batches of four: $end s for the line, $(awk -v n="$units" -v w="$end" 'BEGIN { printf "%.1f", n * 3600 / w }')" \
    "units an hour ($batch_status); the station took $(awk -v w="$wall" -v e="$end" 'BEGIN { printf "%.3f", w / e }') of that time"
  [ "$batch_status" = ok ] || failed=1

  # A station waiting a minute for a unit that never comes.
  local idle_folder=$work/idle idle_timing
  mkdir -p "$idle_folder"
  cp "$folder/PAVO7.bin" "$idle_folder/PAVO7.bin"
  idle_timing=$( { TIMEFORMAT='%3R %3U %3S'; time emulated_unit_run "$idle_folder" LD_LIBRARY_PATH="$build/emulator" \
      PAVO7_EMU_UNITS=1 PAVO7_EMU_ARRIVE=86400 -- "$build/bin/pavo7-update" --station --for 60 \
      <"$work/keys" >"$idle_folder/out" 2>"$idle_folder/err"; } 2>&1 ) || true
  read -r wall user sys <<<"$idle_timing"
  echo "an idle station: wall $wall s, processor $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }') s" \
    "(user $user, system $sys), $(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.3f", 100 * (u + s) / w }') % of one processor"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

if [ "$station" = 1 ]; then
  failed=0
  station_table "${1:-16}" "${2:-4}" "${3:-255}"
  exit "$failed"
fi

if [ "$bench_units" -gt 0 ]; then
  failed=0
  blocks=${1:-255}
  counts=()
  for ((n = 1; n < bench_units; n *= 2)); do counts+=("$n"); done
  counts+=("$bench_units")
  echo "Benches of emulated units updated side by side (pavo7-update --all), $blocks blocks, real time."
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
  echo "wall in s; ratio to the one-unit bench; cpu in s per unit; a worker's peak resident memory in MB"
  printf '%6s %9s %7s %8s %8s %8s %s\n' units wall ratio cpu.unit rss.max rss.med result
  bench_once 0 "$blocks"
  for units in "${counts[@]}"; do
    bench_once "$units" "$blocks"
  done
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "Gaps between writes as each unit saw them, less what the updater asks, in ms; p99 against the single update's:"
  printf '%6s %4s %8s %8s %8s %9s\n' units unit gap.med gap.p99 gap.max p99-single
  awk '{ printf "%6s %4s %8s %8s %8s %9s\n", $1, $2, $3, $4, $5, $6 }' "$work/gaps"
  exit "$failed"
fi

if [ "$chip_timing" = 1 ]; then
  failed=0
  chip_timing_table "${1:-255}"
  exit "$failed"
fi

# One update of BLOCKS blocks through the testbed's node by each build; see the head of this file.
wine_table() {
  local blocks=$1
  local wine_script=$root/tests/wine/wine_hid.sh
  echo "One update of $blocks blocks through hidraw-testbed's node by each build, real time. Times in s, gaps in ms."
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
  # The prefix's server is ended when the script ends, whatever happened.
  wine_prefix=$work/wine-prefix
  trap 'WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
  sh "$wine_script" make "$wine_prefix" >"$work/wine-make.log" 2>&1 ||
    { cat "$work/wine-make.log" >&2; echo "benchmark.sh: the wine prefix could not be made" >&2; exit 1; }
  printf '%-8s %8s %9s %9s %7s %8s %8s %8s %s\n' build start span floor ratio gap.med gap.p99 writes result
  local row
  for row in linux wine; do
    local folder=$work/$row
    mkdir -p "$folder"
    head -c $((blocks * emulated_unit_block_size)) /dev/urandom >"$folder/PAVO7.bin"
    local command=("$build/emulator/hidraw-testbed" --time-limit 600)
    if [ "$row" = linux ]; then
      command+=("$build/bin/pavo7-update")
    else
      cp "$windows_build/bin/pavo7-update.exe" "$folder/"
      command+=(/bin/sh "$wine_script" run "$wine_prefix" "$windows_build/wine-test/hid_list_probe.exe"
                "$folder/pavo7-update.exe")
    fi
    local wall
    wall=$( { TIMEFORMAT='%3R'; time emulated_unit_run "$folder" -- "${command[@]}" \
        <"$work/keys" >"$folder/out" 2>"$folder/err"; } 2>&1 )
    local status=ok
    grep -q "Updated succesfully" "$folder/out" || status=FAILED
    emulated_unit_compare_flash "$folder" "$folder/PAVO7.bin" >/dev/null || status=FAILED
    [ "$(emulated_unit_summary "$folder" lost_commands)" = 0 ] || status=FAILED
    # The unit's log counts from the testbed's start: EnterBootloader comes once the program
    # (and, under wine, the prefix) has started. The span runs from it to the last write
    # (ExitBootloader), as the unit saw them.
    local enter last writes
    enter=$(awk '/bridge: write to 0x78 \[0f 40\]/ { print $1; exit }' "$folder/unit.log")
    last=$(awk '/bridge: write to/ { t = $1 } END { print t }' "$folder/unit.log")
    writes=$(grep -c "bridge: write to" "$folder/unit.log")
    gap_excess "$folder/unit.log" >"$folder/excess"
    local start span floor
    start=$(awk -v e="$enter" 'BEGIN { printf "%.3f", e / 1000 }')
    span=$(awk -v e="$enter" -v l="$last" 'BEGIN { printf "%.3f", (l - e) / 1000 }')
    # Between two writes one frame and the 5 ms after the first; 1000 ms before the first block
    # and 50 ms before every block (--chip-timing's floor, from EnterBootloader to the last write).
    floor=$(awk -v w="$writes" -v b="$blocks" 'BEGIN { printf "%.3f", ((w - 1) * (1 + 5) + 1000 + b * 50) / 1000 }')
    printf '%-8s %8s %9s %9s %7s %8s %8s %8s %s\n' "$row" "$start" "$span" "$floor" \
      "$(awk -v s="$span" -v f="$floor" 'BEGIN { printf "%.3f", s / f }')" \
      "$(percentile 50 <"$folder/excess")" "$(percentile 99 <"$folder/excess")" "$writes" "$status" |
      tee -a "$work/wine-rows"
    rm -f "$folder/PAVO7.bin" "$folder/expected.flash" "$folder/unit.flash"
    [ "$status" = ok ] || failed=1
  done
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  awk 'NR == 1 { span = $3; gap = $6 } NR == 2 {
         printf "wine'"'"'s HID stack adds per write: %.3f ms of the span (%.0f writes), %.3f ms to the median gap\n", \
           (($3 - span) * 1000) / ($8 - 1), $8, $6 - gap }' "$work/wine-rows"
}

if [ "$wine_row" = 1 ]; then
  failed=0
  wine_table "${1:-255}"
  exit "$failed"
fi

echo "Complete updates of the emulated PAVO-7$([ "$traced" = 0 ] || echo ", each traced (--trace)"), real time. Times in s; gap excess and confirmation in ms."
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
# shellcheck disable=SC2059
printf "$columns" blocks run wall floor ratio cpu gap.med gap.p99 gap.max conf.med conf.p99 conf.max \
  req.max stretched str.max str.sum lost writes confirmed result
for blocks in 32 255; do
  for run in $(seq 1 "$runs"); do
    run_once "$blocks" "$run"
  done
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Means per size; what confirmation costs: its median time, and how much it stretched the gaps:"
awk '{ n[$1]++; wall[$1] += $3; ratio[$1] += $5; cpu[$1] += $6; conf[$1] += $10
       stretched[$1] += $14; sum[$1] += $16; confirmed[$1] += $19
       if ($17 != 0 || $20 != "ok") bad++ }
     END {
       for (b = 0; b < 2; b++) {
         blocks = b == 0 ? 32 : 255
         if (!n[blocks]) continue
         printf "%3d blocks: wall %.3f s (%.3f times the floor), cpu %.3f s; confirmation %.3f ms after the write;", \
           blocks, wall[blocks] / n[blocks], ratio[blocks] / n[blocks], cpu[blocks] / n[blocks], conf[blocks] / n[blocks]
         printf " %.1f of %d writes stretched a gap, by %.1f ms in all (%.2f %% of the wall time)\n", \
           stretched[blocks] / n[blocks], confirmed[blocks] / n[blocks], sum[blocks] / n[blocks], \
           sum[blocks] / 10 / wall[blocks]
       }
       if (bad) { print "SOME RUNS FAILED OR LOST COMMANDS"; exit 1 }
     }' "$results"
