#!/usr/bin/env bash
# Holds the emulated PAVO-7 against a trace of pavo7-update (`pavo7-update --trace FILE`): the
# host's side of the trace is handed to the emulated unit's model at the trace's instants, and
# every answer is compared with the recorded one (emulator/trace_check.cpp says how). Then it
# prints what the trace shows of the chip's timing, and the emulated unit's settings that fit it.
#
#   bash scripts/check-trace.sh [--tolerance MS] TRACE
#
# The PAVO7_EMU_ settings of the environment apply (a trace of a fault: the fault's setting).
# Exit status: 0 without a difference, 1 with differences (each with the trace's line), 2 when
# the trace cannot be checked.
#
# It builds the checker in build/ first (an existing build/ keeps its configuration). With
# PAVO7_CHECK_BUILD_DIR set it uses that build as it is and builds nothing (the tests do so); a
# relative folder is taken from the working folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_folder.sh"
if [ -n "${PAVO7_CHECK_BUILD_DIR:-}" ]; then
  build=$(named_build_folder PAVO7_CHECK_BUILD_DIR emulator/pavo7-trace-check) || exit 2
else
  build=$root/build
  options=()
  [ -f "$build/CMakeCache.txt" ] || options+=(-DPAVO7_BUILD_TESTS=OFF -DPAVO7_HIDRAW_TESTBED=OFF)
  log=$(mktemp "${TMPDIR:-/tmp}/pavo7-check-build-XXXXXX")
  trap 'rm -f "$log"' EXIT
  if ! bash "$root/scripts/build.sh" "$build" ${options[@]+"${options[@]}"} -- pavo7-trace-check >"$log" 2>&1; then
    cat "$log" >&2
    echo "check-trace: the build in $build failed" >&2
    exit 2
  fi
fi
tool=$build/emulator/pavo7-trace-check
[ -x "$tool" ] || { echo "check-trace: $tool is missing: build it first" >&2; exit 2; }
exec "$tool" "$@"
