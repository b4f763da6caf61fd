#!/usr/bin/env bash
# Installs the Debian packages that are missing for what is asked, with apt-get:
#   bash scripts/setup.sh demo     the Linux build of pavo7-update and the emulated unit
#   bash scripts/setup.sh install  the same packages: what building pavo7-update alone, to install it, needs
#   bash scripts/setup.sh hidraw   that, and umockdev for the same through the system's hidapi
#   bash scripts/setup.sh package  that, and what makes and checks the Debian package
#   bash scripts/setup.sh replay   that Linux build, which is all the replay of a trace needs (scripts/replay.sh)
#   bash scripts/setup.sh          everything the tests need (the default): all of the above, the
#                                  test libraries, clang with libFuzzer, and the Windows cross build
#                                  with wine
# Every package the project needs is named here, once.
set -euo pipefail

# The Linux build: pavo7-update (OpenSSL's libcrypto for the trace's image checksum; nlohmann's
# header-only JSON library for its trace and history, also the Windows build's, and for the replay
# of a trace), its host library over hidapi, the emulated unit.
demo_packages=(cmake g++ make pkg-config libhidapi-dev libssl-dev nlohmann-json3-dev)
# The Debian package: dpkg-shlibdeps (dpkg-dev) works out its dependencies, lintian checks it, man
# (man-db) checks its manual page and finds it once installed.
package_packages=(dpkg-dev file lintian man-db)
# Emulated hidraw nodes (umockdev's preload), for runs through the system's own hidapi.
hidraw_packages=(umockdev libumockdev-dev)
# The test suites (which read traces with nlohmann-json3-dev, as the program does), the Release build with
# clang, and clang's libFuzzer for the fuzz targets.
test_packages=(libgtest-dev libgmock-dev clang clang-14 libclang-rt-14-dev)
# The Windows build, and wine to run it.
windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64)

packages=()
for set in "${@:-test}"; do
  case $set in
    demo | install) packages+=("${demo_packages[@]}") ;;
    hidraw) packages+=("${demo_packages[@]}" "${hidraw_packages[@]}") ;;
    package) packages+=("${demo_packages[@]}" "${package_packages[@]}") ;;
    replay) packages+=("${demo_packages[@]}") ;;
    test) packages+=("${demo_packages[@]}" "${package_packages[@]}" "${hidraw_packages[@]}" "${test_packages[@]}"
                "${windows_packages[@]}") ;;
    *) echo "setup.sh: unknown set '$set' (demo, install, hidraw, package, replay or test)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
