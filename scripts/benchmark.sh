#!/usr/bin/env bash
# Measures complete updates of the emulated PAVO-7 in real time: images of 32 and 255 blocks,
# three runs each, with the bootloader's writes confirmed (build/, the program as shipped) and,
# for comparison, without (build-benchmark-unconfirmed/, built with PAVO7_UNCONFIRMED_WRITES).
# Prints per run and per size: the wall time; the floor that the pauses set (the time to
# EnterBootloader, its 5 ms, 1000 ms, 215 ms a block, 5 ms after ExitBootloader); their ratio;
# the process's CPU time; how much longer than asked the gaps between writes were as the unit
# saw them (median, 99th percentile, maximum); and the commands lost (must be 0).
#
#   bash scripts/benchmark.sh [RUNS]      (RUNS per size and build, 3 by default)
#
# It takes about eight minutes, nearly all of it the pauses of the updates themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
bash "$root/scripts/build.sh" "$root/build-benchmark-unconfirmed" -DPAVO7_UNCONFIRMED_WRITES=ON \
  -DPAVO7_BUILD_TESTS=OFF >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-benchmark-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The history of these runs stays in the scratch folder, never in the user's own state folder.
export XDG_STATE_HOME=$work/state
printf '\n' >"$work/keys"
results=$work/results

# The gaps between consecutive writes in the unit's log, less what the updater asks for between
# them (5 ms; 55 ms before a SetBlockIndex; 1055 ms from EnterBootloader to the first one), one
# excess in ms a line. The log's instants are those at which the chip acted on each write.
gap_excess() {
  awk '/bridge: write to/ {
         t = $1; bytes = $0; sub(/.*\[/, "", bytes); sub(/\].*/, "", bytes)
         if (n++ > 0) {
           asked = 5
           if (bytes ~ /^01 /) asked = (previous ~ /^0f 40/) ? 1055 : 55
           printf "%.3f\n", t - last - asked
         }
         last = t; previous = bytes
       }' "$1" | sort -g
}

# The p-th percentile (nearest rank) of sorted numbers on standard input.
percentile() {
  awk -v p="$1" '{ v[NR] = $1 } END { if (NR == 0) { print "nan"; exit } r = int((p * NR + 99) / 100); if (r < 1) r = 1; print v[r] }'
}

run_once() {  # run_once WAY BUILD BLOCKS RUN
  local way=$1 build=$2 blocks=$3 run=$4
  local folder=$work/$way-$blocks-$run
  mkdir -p "$folder"
  head -c $((blocks * 512)) /dev/urandom >"$folder/PAVO7.bin"
  local timing
  timing=$( { TIMEFORMAT='%3R %3U %3S'; time (cd "$folder" && env LD_LIBRARY_PATH="$build/emulator" \
      PAVO7_EMU_START=application:1.4 PAVO7_EMU_LOG="$folder/unit.log" PAVO7_EMU_SUMMARY="$folder/unit.summary" \
      PAVO7_EMU_FLASH_OUT="$folder/unit.flash" \
      "$build/bin/pavo7-update" <"$work/keys" >"$folder/out" 2>"$folder/err"); } 2>&1 )
  local wall user sys
  read -r wall user sys <<<"$timing"
  local status=ok
  grep -q "Updated succesfully" "$folder/out" || status=FAILED
  local flash_size=130560
  cp "$folder/PAVO7.bin" "$folder/expected"
  head -c $((flash_size - blocks * 512)) /dev/zero | tr '\0' '\377' >>"$folder/expected"
  cmp -s "$folder/expected" "$folder/unit.flash" || status=FAILED
  local enter lost writes
  enter=$(awk '/bridge: write to 0x78 \[0f 40\]/ { print $1; exit }' "$folder/unit.log")
  lost=$(awk '$1 == "lost_commands" { print $2 }' "$folder/unit.summary")
  writes=$(grep -c "bridge: write to" "$folder/unit.log")
  gap_excess "$folder/unit.log" >"$folder/excess"
  local floor
  floor=$(awk -v e="$enter" -v b="$blocks" 'BEGIN { printf "%.3f", (e + 5 + 1000 + b * 215 + 5) / 1000 }')
  printf '%-12s %6s %4s %9s %9s %6.3f %8.3f %7s %7s %7s %5s %6s %s\n' "$way" "$blocks" "$run" "$wall" "$floor" \
    "$(awk -v w="$wall" -v f="$floor" 'BEGIN { print w / f }')" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
    "$(percentile 50 <"$folder/excess")" "$(percentile 99 <"$folder/excess")" "$(percentile 100 <"$folder/excess")" \
    "$lost" "$writes" "$status" | tee -a "$results"
  rm -f "$folder/PAVO7.bin" "$folder/expected" "$folder/unit.flash"
}

echo "Complete updates of the emulated PAVO-7, real time. Times in s; gap excess in ms (median, p99, max)."
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
printf '%-12s %6s %4s %9s %9s %6s %8s %7s %7s %7s %5s %6s %s\n' way blocks run wall floor ratio cpu \
  "gap.med" "gap.p99" "gap.max" lost writes result
for blocks in 32 255; do
  for run in $(seq 1 "$runs"); do
    run_once confirmed "$root/build" "$blocks" "$run"
    run_once unconfirmed "$root/build-benchmark-unconfirmed" "$blocks" "$run"
  done
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Means, and what confirmation costs per write (confirmed less unconfirmed, over the writes of an update):"
awk '{ n[$1" "$2]++; wall[$1" "$2] += $4; cpu[$1" "$2] += $7; ratio[$1" "$2] += $6; writes[$2] = $12
       if ($11 != 0 || $13 != "ok") bad++ }
     END {
       for (b = 0; b < 2; b++) {
         blocks = b == 0 ? 32 : 255
         c = "confirmed " blocks; u = "unconfirmed " blocks
         if (!n[c] || !n[u]) continue
         printf "%3d blocks: wall %.3f s confirmed, %.3f s unconfirmed (ratio to floor %.3f, %.3f); cpu %.3f s, %.3f s;", \
           blocks, wall[c] / n[c], wall[u] / n[u], ratio[c] / n[c], ratio[u] / n[u], cpu[c] / n[c], cpu[u] / n[u]
         printf " per write (%d writes): %+.3f ms wall, %+.1f us cpu\n", writes[blocks], \
           (wall[c] / n[c] - wall[u] / n[u]) * 1000 / writes[blocks], (cpu[c] / n[c] - cpu[u] / n[u]) * 1e6 / writes[blocks]
       }
       if (bad) { print "SOME RUNS FAILED OR LOST COMMANDS"; exit 1 }
     }' "$results"
