#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a plain build, together with
# the Windows build run under wine, and once with AddressSanitizer and
# UndefinedBehaviorSanitizer; then each fuzz target for a bounded time (PAVO7_FUZZ_SECONDS,
# default 60 s each).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

# The Windows build (build-windows/), which the plain build's wine suite runs.
(cd "$root" && cmake --preset windows >/dev/null && cmake --build --preset windows -j "$(nproc)")

bash "$root/scripts/build.sh" "$root/build" -DPAVO7_WINE_TESTS=ON -DPAVO7_WINDOWS_BUILD_DIR="$root/build-windows"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")

bash "$root/scripts/build.sh" "$root/build-sanitize" -DPAVO7_SANITIZE=ON
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$(nproc)")

bash "$root/scripts/fuzz.sh" "${PAVO7_FUZZ_SECONDS:-60}"
