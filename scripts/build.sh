#!/usr/bin/env bash
# Configures and builds one build tree, with warnings as errors:
#   scripts/build.sh [BUILD_DIR] [cmake options...] [-- targets...]
# BUILD_DIR is build/ of the checkout unless the first argument names a folder (one that does not
# begin with "-"). With targets named after "--", only those (and what they need) are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  build=$1
  shift
fi
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then
    shift
    targets=("$@")
    break
  fi
  options+=("$1")
  shift
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAVO7_WERROR=ON "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" ${targets[@]+--target "${targets[@]}"}
