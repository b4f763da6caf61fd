#!/usr/bin/env bash
# The zip's program needs no DLL beside Windows' own:
#   windows_imports_test.sh ZIP
# pavo7-update.exe from ZIP imports only DLLs that every 64-bit Windows has (its import table, read
# with mingw-w64's objdump): no runtime DLL of the compiler's (libstdc++, libgcc, libwinpthread)
# and no host library (ours is built in; the chip maker's is loaded at run time when chosen).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 ZIP" >&2; exit 2; }
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || fail "$objdump is missing (package binutils-mingw-w64-x86-64)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cmake -E tar xf "$zip")
exe=$(find "$scratch" -name pavo7-update.exe)
[ -n "$exe" ] || fail "$zip holds no pavo7-update.exe"

# Windows' own DLLs that the program may import, in lower case: the kernel, the C runtime,
# the HID class interfaces and device enumeration (our host library), the command line's
# splitting, the timer resolution, and the image's SHA-256. Anything else is a DLL that the
# operator's folder would have to hold.
system_dlls=" kernel32.dll msvcrt.dll ucrtbase.dll hid.dll setupapi.dll shell32.dll winmm.dll bcrypt.dll "

imports=$("$objdump" -p "$exe" | sed -n 's/^[[:blank:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | LC_ALL=C sort -u)
[ -n "$imports" ] || fail "no import table read from $exe"
for dll in $imports; do
  case "$system_dlls" in
    *" $dll "*) ;;
    *) fail "pavo7-update.exe imports $dll, which is not Windows' own: $(echo $imports)" ;;
  esac
done
echo "pavo7-update.exe imports Windows' own DLLs only: $(echo $imports)"
