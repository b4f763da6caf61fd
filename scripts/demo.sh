#!/usr/bin/env bash
# Builds pavo7-update, its host library and the emulated unit, makes a sample PAVO7.bin in a
# scratch folder and updates the emulated PAVO-7 with the unchanged pavo7-update, as an operator
# would; then checks the unit's flash byte for byte, the version it now reports, and that no
# command was lost on its bus, and shows the history of updates (kept in the scratch folder).
#
#   bash scripts/demo.sh                 through the stand-in build of hidapi
#   bash scripts/demo.sh --real-hidapi   through the system's hidapi, libudev and an emulated
#                                        /dev/hidraw0 (hidraw-testbed with umockdev's preload),
#                                        ended after 120 s at most
#   bash scripts/demo.sh --units N       a bench of N emulated units (1 to 16) updated side by side
#                                        by `pavo7-update --all`, each unit's flash checked after
#                                        (with --real-hidapi too: one node per unit)
#   bash scripts/demo.sh --station       a line of six emulated units plugged in one after another,
#                                        3 s apart, each taken away 1 s after its update, updated
#                                        by `pavo7-update --station=6` as each arrives, each unit's
#                                        flash checked after (with --real-hidapi too: a node added
#                                        as each unit arrives, removed as it goes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/emulated_unit.sh"

# Only the targets the demo runs are built. A new build/ is configured without the test suites
# and without hidraw-testbed (their libraries need not be installed for the demo); one that the
# tests configured keeps them.
options=()
[ -f "$root/build/CMakeCache.txt" ] || options+=(-DPAVO7_BUILD_TESTS=OFF -DPAVO7_HIDRAW_TESTBED=OFF)
targets=(pavo7-update hidsmbus emulated_hidapi)
usage() { echo "usage: bash scripts/demo.sh [--real-hidapi] [--units N | --station]" >&2; exit 2; }
real_hidapi=0
units=0   # 0: one unit, updated as an operator updates one
station=0
station_units=6
station_spacing_s=3   # between two units' arrivals: each update (about 11 s) overlaps the next ones
station_leave_s=1     # from a unit's update's end to the operator taking it away
while [ $# -gt 0 ]; do
  case "$1" in
    --real-hidapi) real_hidapi=1; shift ;;
    --units) [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 16 ] && [ "$station" -eq 0 ] || usage
             units=$2; shift 2 ;;
    --station) [ "$units" -eq 0 ] || usage
               station=1; units=$station_units; shift ;;
    *) usage ;;
  esac
done
if [ "$real_hidapi" -eq 0 ]; then
  packages=demo
  launch=(env LD_LIBRARY_PATH="$root/build/emulator"); through="the stand-in build of hidapi"
else
  packages=hidraw
  options+=(-DPAVO7_HIDRAW_TESTBED=ON); targets+=(hidraw-testbed)
  launch=("$root/build/emulator/hidraw-testbed" --time-limit 120)
  through="the system's hidapi on an emulated /dev/hidraw0"
  [ "$units" -le 1 ] || through="the system's hidapi on emulated /dev/hidraw0 to /dev/hidraw$((units - 1))"
fi
bash "$root/scripts/setup.sh" "$packages"
echo "== Building ${targets[*]} in $root/build"
bash "$root/scripts/build.sh" "$root/build" ${options[@]+"${options[@]}"} -- "${targets[@]}"
echo

image_size=20000      # 40 blocks, the last one partly filled
version=7             # the image's first byte: the new firmware is 1.7

work=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The history of these runs stays in the scratch folder, never in the user's own state folder.
export XDG_STATE_HOME=$work/state
head -c "$image_size" /dev/urandom >"$work/PAVO7.bin"
printf "\\$(printf '%03o' "$version")" | dd of="$work/PAVO7.bin" bs=1 count=1 conv=notrunc status=none

if [ "$units" -eq 0 ]; then
  echo "== pavo7-update against the emulated PAVO-7 (firmware 1.4 installed), in $work"
  arguments=()
  settings=()
  checked=(0)
elif [ "$station" -eq 1 ]; then
  echo "== pavo7-update --station=$units against a line of $units emulated PAVO-7s (firmware 1.4 installed),"
  echo "   plugged in ${station_spacing_s} s apart, each taken away ${station_leave_s} s after its update, in $work"
  arguments=(--station="$units")
  settings=(PAVO7_EMU_UNITS="$units" PAVO7_EMU_ARRIVE_EVERY="$station_spacing_s" PAVO7_EMU_LEAVE="$station_leave_s")
  checked=($(seq 0 $((units - 1))))
else
  echo "== pavo7-update --all against a bench of $units emulated PAVO-7s (firmware 1.4 installed), in $work"
  arguments=(--all)
  settings=(PAVO7_EMU_UNITS="$units")
  checked=($(seq 0 $((units - 1))))
fi
echo "   through $through"
echo
# The operator presses a key at the end; with no terminal on standard input, a newline does.
input=/dev/stdin
if [ ! -t 0 ]; then
  printf '\n' >"$work/keys"
  input=$work/keys
fi
status=0
emulated_unit_run "$work" ${settings[@]+"${settings[@]}"} -- "${launch[@]}" "$root/build/bin/pavo7-update" \
  ${arguments[@]+"${arguments[@]}"} <"$input" || status=$?

echo
failed=0
echo "pavo7-update exit status: $status"
[ "$status" -eq 0 ] || failed=1
for unit in "${checked[@]}"; do
  if [ "$units" -eq 0 ]; then
    echo "== The unit after the update"
  else
    echo "== Unit $unit after the update"
  fi
  # The flash holds the image, then erased bytes (0xFF) to its end.
  if difference=$(emulated_unit_compare_flash "$work" "$work/PAVO7.bin" "$emulated_unit_flash_size" "$unit"); then
    echo "flash: equal to PAVO7.bin byte for byte ($image_size bytes), then 0xFF to byte $emulated_unit_flash_size"
  else
    echo "flash: DIFFERS from PAVO7.bin: $difference"
    failed=1
  fi

  reported=$(emulated_unit_summary "$work" version "$unit")
  mode=$(emulated_unit_summary "$work" mode "$unit")
  echo "the unit now reports FW version $reported (running its $mode)"
  [ "$reported" = "1.$version" ] && [ "$mode" = application ] || failed=1

  lost=$(emulated_unit_summary "$work" lost_commands "$unit")
  echo "commands lost on the unit's bus: $lost"
  [ "$lost" = 0 ] || failed=1
done
echo
echo "== The history of updates (pavo7-update --history; in $XDG_STATE_HOME)"
"$root/build/bin/pavo7-update" --history

if [ "$failed" -ne 0 ]; then
  echo "== The emulated update FAILED; the unit's bus log follows" >&2
  for unit in "${checked[@]}"; do
    tail -n 40 "$(emulated_unit_file "$work" log "$unit")" >&2 || true
  done
  exit 1
fi
echo "== The emulated update is complete and correct"
