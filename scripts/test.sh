#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a plain build and once with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")

bash "$root/scripts/build.sh" "$root/build-sanitize" -DPAVO7_SANITIZE=ON
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$(nproc)")
