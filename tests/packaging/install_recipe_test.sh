#!/usr/bin/env bash
# The Linux technician's recipe for installing without the package, run as it stands in
# docs/linux.md ("Installing without the package": its first block of commands), in the source
# tree, into a scratch folder:
#   install_recipe_test.sh
# The recipe's own commands run unchanged, with two stand-ins so that it leaves this machine as it
# was: `sudo` runs its command as the user the test runs as, with DESTDIR set to a scratch folder
# (so `cmake --install` installs below it), and `udevadm` only notes how it was called. The
# recipe's build folder is the one it names, built (or brought up to date) by the recipe itself.
# Then checks that it installed the program, its library, the udev rule where udev reads it, the
# manual page and the documents (their links and the program's pointers lead to text that is
# there), that the program runs from there, and that the build made no test and no emulated unit.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-recipe-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The recipe: the first indented block of the section.
awk '/^## / { inside = ($0 == "## Installing without the package"); next }
     inside && /^    / { print substr($0, 5); found = 1; next }
     inside && found && !/^    / && !/^$/ { exit }' "$root/docs/linux.md" |
  sed -e :a -e '/^$/N; /\n$/ba' >"$scratch/recipe.sh"
[ -s "$scratch/recipe.sh" ] || fail "docs/linux.md has no block of commands under \"## Installing without the package\""
echo "the recipe of docs/linux.md:"
sed 's/^/    /' "$scratch/recipe.sh"

build_dir=$(grep -oE 'cmake --install [^ ]+' "$scratch/recipe.sh" | head -1 | awk '{ print $3 }')
prefix=$(grep -oE -- '--prefix [^ ]+' "$scratch/recipe.sh" | head -1 | awk '{ print $2 }')
[ -n "$build_dir" ] && [ -n "$prefix" ] || fail "the recipe has no 'cmake --install BUILD_DIR --prefix PREFIX'"

destdir=$scratch/destdir
mkdir -p "$destdir"
status=0
(
  cd "$root"
  export PAVO7_RECIPE_DESTDIR=$destdir PAVO7_RECIPE_UDEVADM_LOG=$scratch/udevadm.log
  bash -c '
    set -euo pipefail
    sudo() { DESTDIR=$PAVO7_RECIPE_DESTDIR "$@"; }
    udevadm() { echo "udevadm $*" >>"$PAVO7_RECIPE_UDEVADM_LOG"; }
    source "$0"' "$scratch/recipe.sh"
) >"$scratch/recipe.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { tail -40 "$scratch/recipe.out" >&2; fail "the recipe ended with status $status (above: its last lines)"; }
echo "the recipe ran (sudo and udevadm stood in for)"

# What it installed.
installed=$destdir$prefix
program=$installed/bin/pavo7-update
[ -x "$program" ] || fail "the recipe installed no $prefix/bin/pavo7-update"
version=$(env -u LD_LIBRARY_PATH "$program" --version) || fail "$program --version failed"
[[ $version =~ ^pavo7-update\ [0-9]+\.[0-9]+\.[0-9]+$'\n'host\ library:\ built-in$ ]] ||
  fail "$program --version said '$version'"
echo "$prefix/bin/pavo7-update --version: $(paste -sd ' ' <<<"$version")"
library=$(env LD_TRACE_LOADED_OBJECTS=1 "$program" | awk '$1 == "libhidsmbus.so.1" { print $3 }')
case $library in
  "$installed"/*) echo "libhidsmbus.so.1 => ${library#"$destdir"}" ;;
  *) fail "libhidsmbus.so.1 resolves to '$library', not inside the install" ;;
esac
[ -f "$destdir/etc/udev/rules.d/70-pavo7-cp2112.rules" ] ||
  fail "the udev rule is not in /etc/udev/rules.d, where udev reads it: $(cd "$destdir" && find . -name '*.rules')"
cmp -s "$destdir/etc/udev/rules.d/70-pavo7-cp2112.rules" "$root/packaging/70-pavo7-cp2112.rules" ||
  fail "the installed udev rule differs from packaging/70-pavo7-cp2112.rules"
grep -qx 'udevadm control --reload-rules' "$scratch/udevadm.log" &&
  grep -qx 'udevadm trigger --subsystem-match=hidraw --action=add' "$scratch/udevadm.log" ||
  fail "the recipe does not have udev reload its rules and apply them: $(cat "$scratch/udevadm.log" 2>/dev/null)"
echo "the udev rule is in /etc/udev/rules.d, and udev is asked to apply it"
bash "$root/tests/packaging/installed_documents_test.sh" "$installed/share/doc/pavo7-update" \
  "$installed/share/man/man1/pavo7-update.1.gz"

# Only the program: no test and no emulated unit was built.
build=$root/$build_dir
[ -d "$build" ] || build=$build_dir
[ ! -e "$build/tests" ] || fail "the recipe's build $build_dir holds tests"
built=$(find "$build" -type f \( -name '*.so*' -o -perm -u+x \) ! -name '*.sh' ! -path '*/CMakeFiles/*' |
        sed "s|^$build/||" | LC_ALL=C sort)
[ "$built" = "$(printf '%s\n' bin/libhidsmbus.so.1 bin/pavo7-update | LC_ALL=C sort)" ] ||
  fail "the recipe's build $build_dir made more than the program and its library:
$built"
echo "the recipe built pavo7-update and libhidsmbus.so.1 alone, and installed them"
