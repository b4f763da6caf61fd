#!/usr/bin/env bash
# The program as people get it, run once against the emulated unit (only hidapi comes from the
# build, through LD_LIBRARY_PATH; the host library must be the installed one, found by the
# program's own run path):
#   installed_program_test.sh install BUILD_DIR
#       `cmake --install` with a prefix other than /usr and a DESTDIR; checks that exactly the
#       program, the host library, the udev rule, the documentation and the manual page land
#       under both, and that the installed documents' links and the program's pointers lead to
#       text that is installed (installed_documents_test.sh)
#   installed_program_test.sh deb PACKAGE.deb BUILD_DIR
#       checks the package's name, version, architecture, dependencies and maintainer scripts,
#       unpacks it into a scratch root with dpkg -x, checks its documents as above, and removes it
#       again
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/emulated_unit.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-installed-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The history of these runs stays in the scratch folder, never in the user's own state folder.
export XDG_STATE_HOME=$scratch/state

# Runs ROOT/PREFIX/bin/pavo7-update as an operator would, in a folder with a two-block image,
# against the emulated unit of BUILD_DIR, and checks the unit's flash afterwards.
run_installed() {
  local program=$1 build=$2 prefix_root=$3
  local work=$scratch/run image_size=600
  mkdir -p "$work"
  head -c "$image_size" /dev/urandom >"$work/PAVO7.bin"

  # The loader resolves libhidsmbus.so.1 inside the install, not in the build tree.
  local resolved
  resolved=$(env LD_TRACE_LOADED_OBJECTS=1 LD_LIBRARY_PATH="$build/emulator" "$program" |
             awk '$1 == "libhidsmbus.so.1" { print $3 }')
  case $resolved in
    "$prefix_root"/*) echo "libhidsmbus.so.1 => $resolved" ;;
    *) fail "libhidsmbus.so.1 resolves to '$resolved', not inside $prefix_root" ;;
  esac

  # As an operator runs it: the system's hidapi, nothing on the library path.
  local version
  version=$(env -u LD_LIBRARY_PATH "$program" --version) || fail "$program --version failed"
  # The version, then the host library that a run would use: on Linux always the built-in one.
  [[ $version =~ ^pavo7-update\ [0-9]+\.[0-9]+\.[0-9]+$'\n'host\ library:\ built-in$ ]] ||
    fail "$program --version said '$version'"
  echo "$program --version: $version"

  local status=0
  printf '\n' | emulated_unit_run "$work" LD_LIBRARY_PATH="$build/emulator" -- "$program" \
      >"$work/stdout" 2>"$work/stderr" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/stdout" "$work/stderr" >&2; fail "$program ended with status $status"; }

  emulated_unit_compare_flash "$work" "$work/PAVO7.bin" >/dev/null ||
    fail "the unit's flash differs from the image after $program"
  echo "$program updated the emulated unit"

  # The update is in the history, as the installed program shows it.
  local history
  history=$(env -u LD_LIBRARY_PATH "$program" --history) || fail "$program --history failed"
  echo "$history" | tail -n 1 | grep -qE '^[0-9-]+ [0-9:]+ +[^ ]+ +1\.4 +[^ ]+ +updated ' ||
    fail "$program --history does not end with the update: $history"
  echo "$program --history shows the update"
  rm -rf "$XDG_STATE_HOME"
}

# The files under ROOT, one per line, relative to it.
listing() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

check_files() {
  local root=$1 expected=$2
  if [ "$(listing "$root")" != "$expected" ]; then
    diff <(echo "$expected") <(listing "$root") >&2 || true
    fail "the files installed under $root are not the ones expected (diff above: expected, then found)"
  fi
}

case ${1:-} in
  install)
    build=$(cd "$2" && pwd)
    root=$scratch/destdir
    prefix=/opt/pavo7
    DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
    libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
    check_files "$root" "opt/pavo7/bin/pavo7-update
opt/pavo7/$libdir/libhidsmbus.so.1
opt/pavo7/lib/udev/rules.d/70-pavo7-cp2112.rules
opt/pavo7/share/doc/pavo7-update/README.md
opt/pavo7/share/doc/pavo7-update/changelog.gz
opt/pavo7/share/doc/pavo7-update/copyright
opt/pavo7/share/doc/pavo7-update/docs/linux.md
opt/pavo7/share/doc/pavo7-update/docs/operator.md
opt/pavo7/share/man/man1/pavo7-update.1.gz"
    grep -q "udev does not read /opt/pavo7/lib/udev/rules.d" "$scratch/install.log" ||
      fail "the install under $prefix did not say that udev will not read the rule there"
    bash "$(dirname "$0")/installed_documents_test.sh" "$root$prefix/share/doc/pavo7-update" \
      "$root$prefix/share/man/man1/pavo7-update.1.gz"
    run_installed "$root$prefix/bin/pavo7-update" "$build" "$root$prefix"
    ;;
  deb)
    deb=$2
    build=$(cd "$3" && pwd)
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = pavo7-update ] || fail "package name $(field Package)"
    [ "$(field Architecture)" = amd64 ] || fail "architecture $(field Architecture)"
    [ "$(basename "$deb")" = "pavo7-update_$(field Version)_amd64.deb" ] || fail "file name $(basename "$deb")"
    field Depends | grep -q 'libhidapi-hidraw0' || fail "Depends lacks libhidapi-hidraw0: $(field Depends)"
    dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scratch" ./postinst ./postrm ./triggers
    grep -q 'udevadm control --reload-rules' "$scratch/postinst" || fail "postinst does not reload udev's rules"
    grep -q 'activate-noawait ldconfig' "$scratch/triggers" || fail "no ldconfig trigger"

    # Installed into a scratch root, as dpkg would install it, then run and removed.
    root=$scratch/root
    dpkg -x "$deb" "$root"
    check_files "$root" "usr/bin/pavo7-update
usr/lib/udev/rules.d/70-pavo7-cp2112.rules
usr/lib/x86_64-linux-gnu/libhidsmbus.so.1
usr/share/doc/pavo7-update/README.md
usr/share/doc/pavo7-update/changelog.gz
usr/share/doc/pavo7-update/copyright
usr/share/doc/pavo7-update/docs/linux.md
usr/share/doc/pavo7-update/docs/operator.md
usr/share/man/man1/pavo7-update.1.gz"
    bash "$(dirname "$0")/installed_documents_test.sh" "$root/usr/share/doc/pavo7-update" \
      "$root/usr/share/man/man1/pavo7-update.1.gz"
    run_installed "$root/usr/bin/pavo7-update" "$build" "$root/usr"
    rm -rf "$root"
    echo "$(basename "$deb") installed, ran and was removed"
    ;;
  *)
    echo "usage: $0 install BUILD_DIR | deb PACKAGE.deb BUILD_DIR" >&2
    exit 2
    ;;
esac
