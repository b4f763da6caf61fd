#!/usr/bin/env bash
# Makes the packages people install:
#   bash scripts/package.sh            the Debian package build-package/pavo7-update_<version>_amd64.deb,
#                                      checked with lintian
#   bash scripts/package.sh windows    the operators' zip build-windows/pavo7-update-<version>-win64.zip
# Both build with warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

case ${1:-deb} in
  deb)
    bash "$root/scripts/setup.sh" package
    # A Release build of the program and its host library alone, installed under /usr, with
    # Debian's hardening flags (dpkg-buildflags), made afresh so that the flags always apply.
    build=$root/build-package
    rm -rf "$build"
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DPAVO7_BUILD_TESTS=OFF
    (cd "$build" && cpack -G DEB)
    # The package's name, from the version the build took from project().
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    deb=$build/pavo7-update_${version}_amd64.deb
    [ -f "$deb" ] || { echo "package.sh: cpack made no $deb" >&2; exit 1; }
    echo "== lintian $deb"
    lintian --fail-on error --tag-display-limit 0 "$deb"
    echo "== $deb"
    ;;
  windows)
    bash "$root/scripts/setup.sh"
    (cd "$root" && cmake --preset windows -DPAVO7_WERROR=ON >/dev/null && cmake --build --preset windows -j "$(nproc)")
    (cd "$root/build-windows" && cpack -G ZIP)
    echo "== $(ls "$root"/build-windows/pavo7-update-*-win64.zip)"
    ;;
  *)
    echo "usage: $0 [deb|windows]" >&2
    exit 2
    ;;
esac
