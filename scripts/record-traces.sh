#!/usr/bin/env bash
# Records the traces of tests/traces/ afresh: the unchanged pavo7-update run with --trace against
# the emulated unit, one run for each main path of the program (tests/traces/README.md lists
# them), and one run of the Windows build under wine with the emulated test DLL. Every image is
# the same 2-block PAVO7.bin (700 bytes, firmware 1.7, made here from a fixed seed); for some runs
# that did not send it whole it is kept beside the trace as NAME.bin, so that their replay checks
# the image's SHA-256 too (without it they replay all the same). At the end each
# trace is replayed (scripts/replay.sh); the script ends 1 when one does not replay.
#
#   bash scripts/record-traces.sh [--no-wine] [FOLDER]
#
# FOLDER defaults to tests/traces. --no-wine leaves the Windows trace as it is (no Windows build,
# no wine prefix). The traces differ from one recording to the next only in their times, their
# start date and the scratch folder's name in cable-pulled.jsonl's absolute image path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

with_wine=1
if [ "${1:-}" = --no-wine ]; then
  with_wine=0
  shift
fi
[ $# -le 1 ] || { echo "usage: bash scripts/record-traces.sh [--no-wine] [FOLDER]" >&2; exit 2; }
traces=$(realpath -m -- "${1:-$root/tests/traces}")
mkdir -p "$traces"

# The Linux build with the emulated unit and the replay, and for wine the Windows build.
if [ "$with_wine" -eq 1 ]; then
  bash "$root/scripts/setup.sh"
else
  bash "$root/scripts/setup.sh" replay
fi
build=$root/build
options=()
[ -f "$build/CMakeCache.txt" ] || options+=(-DPAVO7_BUILD_TESTS=OFF -DPAVO7_HIDRAW_TESTBED=OFF)
echo "== Building in $build"
bash "$root/scripts/build.sh" "$build" ${options[@]+"${options[@]}"} -- \
  pavo7-update hidsmbus emulated_hidapi replay_hidsmbus replay-tool >/dev/null
if [ "$with_wine" -eq 1 ]; then
  echo "== Building the Windows build in $root/build-windows"
  (cd "$root" && cmake --preset windows -DPAVO7_WERROR=ON -DPAVO7_BUILD_WINE_TEST_FILES=ON >/dev/null &&
    cmake --build --preset windows -j "$(nproc)" --target pavo7-update emulated_host_library >/dev/null)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-record-XXXXXX")
# The history of the runs stays in the scratch folder, never in the user's own state folder.
export XDG_STATE_HOME=$work/state
wine_started=0
cleanup() {
  if [ "$wine_started" -eq 1 ]; then
    WINEPREFIX=$work/wine-prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$work/wine-prefix wineserver -w 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The image: 700 bytes (block 1 is partly filled, so the unit gets 0xFF after its end), the first
# byte 7, the rest from a linear congruential generator with a fixed seed.
image_size=700
seed=1
escaped='\x07'
for ((i = 1; i < image_size; i++)); do
  seed=$(((seed * 1103515245 + 12345) & 0x7fffffff))
  printf -v escaped '%s\\x%02x' "$escaped" $(((seed >> 16) & 0xff))
done
printf "$escaped" >"$work/PAVO7.bin"
printf '\n' >"$work/key"   # the key for the key waits

# record NAME KEEP IMAGE_NAME [PAVO7_EMU_...=VALUE...] -- [ARGUMENTS...]
#   Runs `pavo7-update --trace pavo7-trace.jsonl ARGUMENTS` in a folder of its own that holds the
#   image as IMAGE_NAME, with the emulated unit's settings, and keeps its trace as NAME.jsonl
#   (and the image as NAME.bin when KEEP is "keep"). "{run}" in an argument is that folder.
record() {
  local name=$1 keep=$2 image_name=$3
  shift 3
  local settings=()
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  local run=$work/$name
  mkdir -p "$run"
  cp "$work/PAVO7.bin" "$run/$image_name"
  local arguments=(--trace pavo7-trace.jsonl)
  for argument in "$@"; do
    arguments+=("${argument//\{run\}/$run}")
  done
  local status=0
  (cd "$run" && env LD_LIBRARY_PATH="$build/emulator" ${settings[@]+"${settings[@]}"} \
    "$build/bin/pavo7-update" "${arguments[@]}" <"$work/key" >"$run/stdout" 2>"$run/stderr") || status=$?
  finish "$name" "$keep" "$run" "$status"
}

# finish NAME KEEP RUN_FOLDER STATUS: keeps the trace (and the image).
finish() {
  local name=$1 keep=$2 run=$3 status=$4
  if [ ! -s "$run/pavo7-trace.jsonl" ]; then
    echo "$name: no trace written (exit status $status)" >&2
    cat "$run/stderr" >&2
    exit 1
  fi
  cp "$run/pavo7-trace.jsonl" "$traces/$name.jsonl"
  rm -f "$traces/$name.bin"
  [ "$keep" != keep ] || cp "$work/PAVO7.bin" "$traces/$name.bin"
  printf '%-28s exit status %3d, %4d lines, %6d bytes\n' "$name.jsonl" "$status" \
    "$(wc -l <"$traces/$name.jsonl")" "$(stat -c %s "$traces/$name.jsonl")"
}

echo "== Recording into $traces"
record update - PAVO7.bin PAVO7_EMU_START=application:1.4 --
record already-in-bootloader - PAVO7.bin PAVO7_EMU_START=bootloader --
record no-controller keep PAVO7_new.bin PAVO7_EMU_START=absent -- PAVO7_new.bin
# The data writes of a 2-block update: EnterBootloader 1, SetBlockIndex 0 2, its packets 3 to 34,
# SetBlockIndex 1 35, its packets 36 to 67, ExitBootloader 68.
record refused-packet keep firmware-1.7.bin PAVO7_EMU_NACK_WRITE=5 -- firmware-1.7.bin
record refused-block-index - PAVO7.bin PAVO7_EMU_NACK_WRITE=2 --
record refused-exit - PAVO7.bin PAVO7_EMU_NACK_WRITE=68 -- --serial 0057463B
record cable-pulled keep PAVO7.bin PAVO7_EMU_UNPLUG_AT=1:3 -- "{run}/PAVO7.bin"
record list-two-bridges - PAVO7.bin PAVO7_EMU_BRIDGES=2 PAVO7_EMU_START_1=bootloader -- --list

if [ "$with_wine" -eq 1 ]; then
  # As the wine suite runs it (tests/wine/wine_run.cpp): a prefix of its own with no display,
  # pavo7-update.exe beside the test library under the chip maker's file name.
  export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  wine_started=1
  wine wineboot -i >/dev/null 2>&1
  run=$work/windows-update
  mkdir -p "$run"
  cp "$root/build-windows/bin/pavo7-update.exe" "$run/"
  cp "$root/build-windows/wine-test/emulated-pavo7-hostlib.dll" "$run/SLABHIDtoSMBus.dll"
  cp "$work/PAVO7.bin" "$run/"
  status=0
  (cd "$run" && env PAVO7_EMU_START=application:1.4 wine pavo7-update.exe --trace pavo7-trace.jsonl \
    <"$work/key" >"$run/stdout" 2>"$run/stderr") || status=$?
  finish windows-update - "$run" "$status"
fi

echo "== Replaying them"
failed=0
for trace in "$traces"/*.jsonl; do
  image=()
  [ ! -f "${trace%.jsonl}.bin" ] || image=("${trace%.jsonl}.bin")
  PAVO7_REPLAY_BUILD_DIR=$build bash "$root/scripts/replay.sh" "$trace" ${image[@]+"${image[@]}"} || failed=1
done
exit "$failed"
