#!/usr/bin/env bash
# Makes the packages people install:
#   bash scripts/package.sh            the Debian package build-package/pavo7-update_<version>_amd64.deb,
#                                      checked with lintian
#   bash scripts/package.sh windows    the operators' zip build-windows/pavo7-update-<version>-win64.zip
# Both build with warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/package_names.sh"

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
    [ -f "$deb_package" ] || { echo "cpack made no $deb_package" >&2; exit 1; }
    echo "== lintian $deb_package"
    lintian --fail-on error --tag-display-limit 0 "$deb_package"
    echo "== $deb_package"
    ;;
  windows)
    bash "$root/scripts/setup.sh"
    (cd "$root" && cmake --preset windows -DPAVO7_WERROR=ON >/dev/null && cmake --build --preset windows -j "$(nproc)")
    (cd "$root/build-windows" && cpack -G ZIP)
    [ -f "$windows_zip" ] || { echo "cpack made no $windows_zip" >&2; exit 1; }
    echo "== $windows_zip"
    ;;
  *)
    echo "usage: $0 [deb|windows]" >&2
    exit 2
    ;;
esac
