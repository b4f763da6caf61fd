# A build folder that the caller names in a variable of the environment (PAVO7_BENCH_BUILD_DIR,
# PAVO7_CHECK_BUILD_DIR, PAVO7_REPLAY_BUILD_DIR), for the scripts that use a build as it is.
# Sourced:
#
#   source "$root/scripts/build_folder.sh"
#   build=$(named_build_folder PAVO7_BENCH_BUILD_DIR bin/pavo7-update emulator/libhidapi-hidraw.so.0) || exit 2
#
# named_build_folder NAME [FILE...]
#   The folder that the variable NAME holds, absolute: a relative one is taken from the caller's
#   working folder, before the script changes to any other. When it is no folder, or lacks one of
#   the FILEs (relative to it) that the script runs, one line on standard error says so, naming
#   the script, and the status is 1.
named_build_folder() {
  local name=$1 value=${!1} folder file
  shift
  if ! folder=$(CDPATH='' cd -- "$value" 2>/dev/null && pwd); then
    echo "$(basename "$0"): $name=$value is not a folder" >&2
    return 1
  fi
  for file in "$@"; do
    if [ ! -e "$folder/$file" ]; then
      echo "$(basename "$0"): $name=$value holds no $file: no build of this project, or not built yet" >&2
      return 1
    fi
  done
  echo "$folder"
}
