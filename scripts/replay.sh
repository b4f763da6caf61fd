#!/usr/bin/env bash
# Replays a trace of pavo7-update (one written with `pavo7-update --trace FILE`): the unchanged
# program runs against the replay's build of the host library (replay/), which answers each of
# its calls from the trace, and what the program says and its exit status are compared with the
# trace.
#
#   bash scripts/replay.sh TRACE [IMAGE]
#
# Exit status: 0 when every call, every line on standard output and standard error, and the exit
# status were as recorded (a one-line summary); 1 with the differences, the first in the trace
# first (the call that differed, as the replay library reports it, or the first output line that
# differs, with the trace's line number); 2 when the trace cannot be replayed as given.
#
# The program runs in a scratch folder, with the recorded arguments and a key ("\n") on standard
# input for its key waits. The recorded `--trace FILE` is sent to a file in the scratch folder,
# never over TRACE. The image goes where the recorded arguments expect it: IMAGE when given,
# otherwise the image rebuilt from the trace's ISP_Update packets; either must have the recorded
# size and SHA-256. A failed run that did not send the whole image replays without IMAGE too: the
# bytes it never sent are 0xFF (its first byte, the version, as the run showed it), which cannot
# change the replay, since the program sends image bytes only in the recorded calls and shows none
# but the version. The replay says so, and cannot check the SHA-256 then; with IMAGE it does.
# A relative image path of the recording (PAVO7.bin, fw/new.bin) is used as it is, inside the
# scratch folder, so the operator's lines that name it compare as recorded. Any other (an absolute
# path of the recording machine, C:\...) becomes replayed-image/NAME in the scratch folder, and the
# trace's operator lines are compared with the recorded path replaced by that one (the same for
# an absolute --trace FILE, as replayed-trace/NAME).
#
# It builds pavo7-update, the replay's library and its tool in build/ first (an existing build/
# keeps its configuration). With PAVO7_REPLAY_BUILD_DIR set it uses that build as it is and
# builds nothing (the tests do so); a relative folder is taken from the working folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_folder.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: bash scripts/replay.sh TRACE [IMAGE]" >&2
  exit 2
fi
for file in "$@"; do
  [ -f "$file" ] || { echo "replay: $file is not a file" >&2; exit 2; }
done
trace=$1            # as given: the tool reads it from here, and names it so
image=("${@:2}")
replayed=$(realpath -- "$trace")   # for the library, which reads it from the scratch folder

work=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-replay-XXXXXX")
# The history of the runs stays in the scratch folder, never in the user's own state folder.
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT

if [ -n "${PAVO7_REPLAY_BUILD_DIR:-}" ]; then
  build=$(named_build_folder PAVO7_REPLAY_BUILD_DIR bin/pavo7-update replay/replay-tool) || exit 2
else
  build=$root/build
  options=()
  [ -f "$build/CMakeCache.txt" ] || options+=(-DPAVO7_BUILD_TESTS=OFF -DPAVO7_HIDRAW_TESTBED=OFF)
  bash "$root/scripts/setup.sh" replay
  if ! bash "$root/scripts/build.sh" "$build" ${options[@]+"${options[@]}"} -- pavo7-update replay_hidsmbus replay-tool \
      >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "replay: the build in $build failed" >&2
    exit 2
  fi
fi
program=$build/bin/pavo7-update
library=$build/replay
tool=$build/replay/replay-tool
for file in "$program" "$library/libhidsmbus.so.1" "$tool"; do
  [ -f "$file" ] || { echo "replay: $file is missing: build it first" >&2; exit 2; }
done

# The program must load the replay's library, never the one that talks to a unit.
loaded=$(LD_LIBRARY_PATH="$library${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ldd "$program" |
  awk '$1 == "libhidsmbus.so.1" { print $3 }')
if [ "$(realpath -- "${loaded:-/nonexistent}" 2>/dev/null)" != "$(realpath -- "$library/libhidsmbus.so.1")" ]; then
  echo "replay: $program would load ${loaded:-no libhidsmbus.so.1}, not the replay's library" >&2
  exit 2
fi

"$tool" prepare "$trace" "$work" ${image[@]+"${image[@]}"} || exit 2
if [ -f "$work/image.path" ]; then
  placed=$(cat "$work/image.path")
  size=$(stat -c %s "$work/run/$placed")
  if [ "$size" != "$(cat "$work/image.size")" ] ||
      { [ -f "$work/image.sha256" ] && [ ! -f "$work/image.partial" ] &&
        ! (cd "$work/run" && sha256sum --check --status "$work/image.sha256"); }; then
    echo "replay: the image ${image[0]:-rebuilt from the trace} is not the recorded one (its size or SHA-256 differs)" >&2
    exit 2
  fi
fi

arguments=()
mapfile -d '' arguments <"$work/arguments"
printf '\n' >"$work/key"
status=0
(cd "$work/run" &&
  exec env LD_LIBRARY_PATH="$library${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    PAVO7_REPLAY_TRACE="$replayed" PAVO7_REPLAY_REPORT="$work/report" \
    timeout "$(cat "$work/time-limit")" "$program" ${arguments[@]+"${arguments[@]}"} \
    <"$work/key" >"$work/stdout" 2>"$work/stderr") || status=$?

"$tool" compare "$trace" "$work" "$status"
