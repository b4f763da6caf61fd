# Sourced by the scripts that make or test the packages (with $root set to the checkout): the
# exact names of the files that scripts/package.sh makes, from the version in project().
project_version=$(sed -n 's/^project(cp2112_update VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$project_version" ] || { echo "no version in $root/CMakeLists.txt" >&2; exit 1; }
deb_package=$root/build-package/pavo7-update_${project_version}_amd64.deb
windows_zip=$root/build-windows/pavo7-update-${project_version}-win64.zip
