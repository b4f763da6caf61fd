#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the tests:
#   1. every test in a plain build, together with the Windows build run under wine;
#   2. every test with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. Release builds (-O3) with GCC and with clang: everything built, the quick unit suites run;
#   4. the install and the packages: `cmake --install` into a DESTDIR, the Linux technician's recipe
#      for installing without the package as docs/linux.md gives it (into a scratch folder), the
#      Debian package (lintian, unpacked into a scratch root, run, removed; as root with CI=true
#      also installed with dpkg and purged) and the Windows zip;
#   5. each fuzz target for a bounded time (PAVO7_FUZZ_SECONDS, default 60 s each).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/package_names.sh"

# The time each step took, printed at the end (and when a step fails).
timings=()
step_started=$SECONDS
step() {
  local now=$SECONDS
  [ -z "${step_name:-}" ] || timings+=("$(printf '%-16s %4d s' "$step_name" $((now - step_started)))")
  step_name=$1
  step_started=$now
  [ "$step_name" = end ] || echo "==== $step_name"
}
report_timings() {
  [ "${step_name:-end}" = end ] || step end
  printf '%s\n' "Time by step:" "${timings[@]}" "$(printf '%-16s %4d s' total "$SECONDS")"
}

# A complete suite spends most of its time waiting, so the next build trees compile beside it:
# build_beside starts `scripts/build.sh ARGS...` in the background, its output kept in a file;
# build_done waits for the oldest one started, then prints that output and fails the run if the
# build failed. The builds beside a suite take turns (a lock), so that at most one of them
# competes with the suite for the processors.
builds_beside=()
beside_lock=$(mktemp "${TMPDIR:-/tmp}/pavo7-build-lock.XXXXXX")
build_beside() {
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/pavo7-build.XXXXXX")
  # In a session of its own, so that a failed run can stop every process of the build.
  setsid flock "$beside_lock" bash "$root/scripts/build.sh" "$@" >"$log" 2>&1 </dev/null &
  builds_beside+=("$!:$log")
}
build_done() {
  local entry=${builds_beside[0]} status=0
  builds_beside=("${builds_beside[@]:1}")
  wait "${entry%%:*}" || status=$?
  cat "${entry#*:}"
  rm -f "${entry#*:}"
  [ "$status" = 0 ] || { echo "FAIL: the build beside the last suite ended with status $status" >&2; exit "$status"; }
}
stop_builds_beside() {
  local entry
  for entry in ${builds_beside[@]+"${builds_beside[@]}"}; do
    kill -- "-${entry%%:*}" 2>/dev/null || true
    wait "${entry%%:*}" 2>/dev/null || true
    rm -f "${entry#*:}"
  done
}
trap 'stop_builds_beside; rm -f "$beside_lock"; report_timings' EXIT

step setup
bash "$root/scripts/setup.sh"
# The complete suites spend most of their time waiting on the program's real pauses, not on the
# processors: they run two tests a processor (their margins hold on a loaded machine).
suite_jobs=$(( $(nproc) * 2 ))

# 1. The Windows build (build-windows/), with the wine suite's test files (wine-test/), which
#    the plain build's wine suite runs.
step "wine build"
(cd "$root" && cmake --preset windows -DPAVO7_WERROR=ON -DPAVO7_BUILD_WINE_TEST_FILES=ON >/dev/null &&
  cmake --build --preset windows -j "$(nproc)")

step plain
bash "$root/scripts/build.sh" "$root/build" -DPAVO7_BUILD_TESTS=ON -DPAVO7_WINE_TESTS=ON -DPAVO7_WINDOWS_BUILD_DIR="$root/build-windows"
build_beside "$root/build-sanitize" -DPAVO7_SANITIZE=ON
(cd "$root/build" && ctest --output-on-failure -j "$suite_jobs")

# 2. The sanitizers (built beside the plain suite).
step sanitizers
build_done
build_beside "$root/build-release-gcc" -DCMAKE_BUILD_TYPE=Release
CC=clang CXX=clang++ build_beside "$root/build-release-clang" -DCMAKE_BUILD_TYPE=Release
# The build that docs/linux.md's recipe for installing without the package makes, with its very
# options, so that the recipe run in step 4 finds it up to date (install_recipe_test.sh).
build_beside "$root/build-install" -DCMAKE_BUILD_TYPE=Release -DPAVO7_BUILD_TESTS=OFF -DPAVO7_HIDRAW_TESTBED=OFF \
  -DPAVO7_UDEV_RULES_DIR=/etc/udev/rules.d -- pavo7_install_files
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$suite_jobs")

# 3. Release with GCC and with clang (both built beside the sanitizer suite).
step "Release GCC"
build_done
(cd "$root/build-release-gcc" && ctest --output-on-failure -j "$(nproc)" -L unit)
step "Release clang"
build_done
(cd "$root/build-release-clang" && ctest --output-on-failure -j "$(nproc)" -L unit)

# 4. The install (from the GCC Release build), the Debian package and the Windows zip.
step packages
bash "$root/tests/packaging/installed_program_test.sh" install "$root/build-release-gcc"
build_done
bash "$root/tests/packaging/install_recipe_test.sh"
bash "$root/scripts/package.sh"
bash "$root/tests/packaging/installed_program_test.sh" deb "$deb_package" "$root/build-package"
bash "$root/tests/packaging/installed_package_test.sh" "$deb_package"
bash "$root/scripts/package.sh" windows
zip=$windows_zip
listing=$(cmake -E tar tf "$zip" | LC_ALL=C sort)
expected="$(basename "$zip" .zip)/README.txt
$(basename "$zip" .zip)/pavo7-update.exe"
[ "$listing" = "$expected" ] || { echo "FAIL: $zip holds: $listing" >&2; exit 1; }
echo "$zip holds pavo7-update.exe and README.txt"
bash "$root/tests/packaging/windows_imports_test.sh" "$zip"

# 5. The fuzz targets.
step fuzzing
bash "$root/scripts/fuzz.sh" "${PAVO7_FUZZ_SECONDS:-60}"
