#!/usr/bin/env bash
# The Debian package installed for real on the machine that runs the tests, and purged again:
#   installed_package_test.sh PACKAGE.deb
# It changes the machine's package set, so it runs only as root on a throwaway machine (CI sets
# CI=true); anywhere else it says that the install was not done, and why.
#   - dpkg -i installs it, its postinst ending well with or without a running udev;
#   - pavo7-update --version and man -w pavo7-update work from the PATH, and ldconfig knows
#     libhidsmbus.so.1;
#   - the installed documents' links, and the pointers of the manual page and of the program,
#     lead to text that is installed (installed_documents_test.sh);
#   - udev's rule is in place (and valid, where udevadm has `verify`);
#   - dpkg --purge removes it, its postrm ending well: none of its files, none of the folders
#     that were its alone, no entry in ldconfig's cache and no manual page are left, and dpkg
#     knows it no more.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -f "$deb" ] || fail "no package $deb"
source_root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "NOT DONE: the real install of $(basename "$deb") (dpkg -i, run, dpkg --purge) needs root;" \
       "this runs as $(id -un). It runs as root on a throwaway machine with CI=true."
  exit 0
fi
if [ "${CI:-}" != true ]; then
  echo "NOT DONE: the real install of $(basename "$deb") (dpkg -i, run, dpkg --purge) changes this" \
       "machine's packages, so it runs only on a throwaway machine, where CI=true (CI=${CI:-unset} here)."
  exit 0
fi

package=$(dpkg-deb --field "$deb" Package)
version=$(dpkg-deb --field "$deb" Version)
installed_status() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true; }
case $(installed_status) in
  "" | *not-installed) ;;
  *) fail "$package is on this machine already ($(installed_status)): the test would replace and purge it" ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-package-XXXXXX")
# Whatever the program is run for, it writes no history into the user's own state folder.
export XDG_STATE_HOME=$scratch/state
installed_by_test=false
# Whatever the outcome, the machine is left without the package that the test installed.
cleanup() {
  case $(installed_status) in
    "" | *not-installed) ;;
    *) if $installed_by_test; then
         echo "(purging $package, which the test installed)" >&2
         dpkg --purge "$package" >/dev/null 2>&1 || true
       fi ;;
  esac
  rm -rf "$scratch"
}
trap cleanup EXIT

# udev runs where its run-time folder is there and udevadm can be called: only then do the
# maintainer scripts ask it to reload its rules.
no_udev=()
[ -d /run/udev ] || no_udev+=("no /run/udev")
command -v udevadm >/dev/null || no_udev+=("no udevadm")
if [ ${#no_udev[@]} -eq 0 ]; then
  udev_state="udev runs here: postinst and postrm have it reload its rules"
else
  udev_state="udev does not run here ($(printf '%s, ' "${no_udev[@]}" | sed 's/, $//')): postinst and postrm leave it alone"
fi
echo "$udev_state"

# dpkg's configuration may keep some paths out of every install (path-exclude in
# /etc/dpkg/dpkg.cfg.d/, as minimal container images keep out manual pages and documentation).
# The last filter that matches a path decides. The package's files that this machine would keep
# out are installed anyway, with --path-include on dpkg's command line, as dpkg installs them
# elsewhere; the configuration itself is left as it is.
config_files=()
for file in /etc/dpkg/dpkg.cfg.d/* /etc/dpkg/dpkg.cfg "${HOME:-/root}/.dpkg.cfg"; do
  [ -f "$file" ] && config_files+=("$file")
done
filters=$(for file in ${config_files[@]+"${config_files[@]}"}; do
            awk -v file="$file" '{ sub(/^[ \t]+/, "") }
                                 /^path-(exclude|include)[ \t=]/ {
                                   glob = substr($0, 13); sub(/^[ \t=]+/, "", glob); sub(/[ \t].*$/, "", glob)
                                   print substr($0, 1, 12), glob, file
                                 }' "$file"
          done)
package_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./\(.*[^/]\)$|/\1|p')
dpkg_options=()
while read -r path; do
  verdict=include
  reason=
  while read -r kind glob file; do
    [ -n "$kind" ] || continue
    # shellcheck disable=SC2053  # the glob is a pattern, as dpkg takes it (a * matches a /)
    if [[ $path == $glob ]]; then
      verdict=${kind#path-}
      reason="$kind $glob in $file"
    fi
  done <<<"$filters"
  if [ "$verdict" = exclude ]; then
    echo "this machine's dpkg keeps $path out of installs ($reason): installing it with --path-include=$path"
    dpkg_options+=("--path-include=$path")
  fi
done <<<"$package_files"

# The install.
echo "== dpkg -i ${dpkg_options[*]+${dpkg_options[*]} }$deb"
status=0
installed_by_test=true
dpkg ${dpkg_options[@]+"${dpkg_options[@]}"} -i "$deb" >"$scratch/install.out" 2>"$scratch/install.err" || status=$?
cat "$scratch/install.out"
[ "$status" -eq 0 ] || { cat "$scratch/install.err" >&2; fail "dpkg -i ended with status $status (above: why; the dependencies come with bash scripts/setup.sh)"; }
[ ! -s "$scratch/install.err" ] || { cat "$scratch/install.err" >&2; fail "dpkg -i wrote the errors or warnings above"; }
[ "$(installed_status)" = "install ok installed" ] || fail "dpkg says $package is '$(installed_status)' after dpkg -i"
[ "$(dpkg-query -W -f='${Version}' "$package")" = "$version" ] || fail "dpkg does not know $package $version"
dpkg -L "$package" >"$scratch/listed"
echo "$package $version is installed ($(wc -l <"$scratch/listed") paths listed by dpkg -L)"
while read -r path; do
  grep -qxF "$path" "$scratch/listed" || fail "dpkg -L does not list $path"
  [ -f "$path" ] || fail "$path, listed by dpkg -L, is not on the machine"
done <<<"$package_files"

# The program and its manual page, from the PATH, in a folder of no importance.
cd "$scratch"
program=$(command -v pavo7-update) || fail "pavo7-update is not on the PATH ($PATH)"
[ "$program" = /usr/bin/pavo7-update ] || fail "the PATH finds $program, not /usr/bin/pavo7-update"
said=$(env -u LD_LIBRARY_PATH pavo7-update --version) || fail "pavo7-update --version failed"
[ "$said" = "pavo7-update $version"$'\n'"host library: built-in" ] ||
  fail "pavo7-update --version said '$said', not 'pavo7-update $version' and 'host library: built-in'"
echo "pavo7-update --version: $said"
ldconfig -p >"$scratch/ldconfig"
grep -qE 'libhidsmbus\.so\.1 .*=> (/usr)?/lib/[^ ]*/libhidsmbus\.so\.1$' "$scratch/ldconfig" ||
  fail "ldconfig's cache does not hold libhidsmbus.so.1 after the install (the package's ldconfig trigger)"

page=$(man -w pavo7-update) || fail "man -w pavo7-update found no manual page"
[ "$page" = /usr/share/man/man1/pavo7-update.1.gz ] || fail "man -w pavo7-update found $page"
grep -qxF "$page" "$scratch/listed" || fail "dpkg -L does not list $page"
echo "man -w pavo7-update: $page"
MANWIDTH=80 man -P cat pavo7-update >"$scratch/page.txt" 2>"$scratch/man.err" ||
  fail "man pavo7-update failed: $(cat "$scratch/man.err")"
[ ! -s "$scratch/man.err" ] || fail "man pavo7-update wrote on standard error: $(cat "$scratch/man.err")"
grep -q '^ *pavo7-update - install a firmware image' "$scratch/page.txt" ||
  fail "man pavo7-update does not show the page's NAME line: $(head -5 "$scratch/page.txt")"
echo "man pavo7-update shows:"
head -9 "$scratch/page.txt" | sed 's/^/    /'

# The documents where the package put them: their links, the manual page's and the program's
# pointers lead to text that is installed.
bash "$source_root/tests/packaging/installed_documents_test.sh" /usr/share/doc/pavo7-update "$page" ||
  fail "the installed documents point to what is not installed (above)"

# udev's rule: the package's own, where udev reads packages' rules.
rule=/usr/lib/udev/rules.d/70-pavo7-cp2112.rules
grep -qxF "$rule" "$scratch/listed" || fail "dpkg -L does not list $rule"
cmp -s "$rule" "$source_root/packaging/70-pavo7-cp2112.rules" ||
  fail "$rule differs from packaging/70-pavo7-cp2112.rules"
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rule" || fail "udevadm verify $rule failed"
  echo "udevadm verify accepts $rule"
else
  echo "udevadm verify is not available here ($(command -v udevadm >/dev/null &&
        echo "udevadm $(udevadm --version) has no verify" || echo "no udevadm")):" \
       "checked that $rule is in place, is the project's rule and is listed by dpkg -L"
fi

# The purge. The folders that were the package's alone (owned by no other package) go with it.
own_folders=()
while read -r path; do
  if [ ! -d "$path" ] || [ -L "$path" ]; then
    continue
  fi
  owners=$(dpkg-query -S "$path" 2>/dev/null | sed -n "s|: $path\$||p")
  if [ "$owners" = "$package" ]; then
    own_folders+=("$path")
  fi
done <"$scratch/listed"
echo "== dpkg --purge $package"
status=0
dpkg --purge "$package" >"$scratch/purge.out" 2>"$scratch/purge.err" || status=$?
cat "$scratch/purge.out"
[ "$status" -eq 0 ] || { cat "$scratch/purge.err" >&2; fail "dpkg --purge ended with status $status"; }
[ ! -s "$scratch/purge.err" ] || { cat "$scratch/purge.err" >&2; fail "dpkg --purge wrote the errors or warnings above"; }

case $(installed_status) in
  "" | *not-installed) ;;
  *) fail "dpkg says $package is '$(installed_status)' after the purge" ;;
esac
if dpkg -s "$package" >/dev/null 2>&1; then
  fail "dpkg -s still knows $package after the purge"
fi
left=()
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      for folder in ${own_folders[@]+"${own_folders[@]}"}; do
        if [ "$folder" = "$path" ]; then
          left+=("$path (a folder that was $package's alone)")
        fi
      done
    else
      left+=("$path")
    fi
  fi
done <"$scratch/listed"
[ ${#left[@]} -eq 0 ] || fail "left on the machine after the purge: ${left[*]}"
ldconfig -p >"$scratch/ldconfig"
if grep -q 'libhidsmbus\.so\.1' "$scratch/ldconfig"; then
  fail "ldconfig's cache still holds libhidsmbus.so.1 after the purge"
fi
if man -w pavo7-update >/dev/null 2>&1; then
  fail "man -w pavo7-update still finds a page after the purge"
fi
echo "after dpkg --purge: dpkg -s knows no $package; of the paths dpkg -L listed, only folders that" \
     "other packages share are left (gone with it: ${own_folders[*]:-no folder of its own});" \
     "ldconfig and man find nothing of it"
echo "$(basename "$deb") installed with dpkg, ran and was purged; postinst and postrm ended without a" \
     "word on standard error"
