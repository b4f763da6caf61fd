# Running a program against the emulated PAVO-7 and reading what the unit holds afterwards, for
# the scripts that update it (demo, benchmark, soak) and the installed program's test. Sourced:
#
#   source "$root/scripts/emulated_unit.sh"
#
# A run keeps the unit's files in its folder: unit.flash, unit.summary and unit.log (see
# emulator/README.md, PAVO7_EMU_FLASH_OUT, PAVO7_EMU_SUMMARY and PAVO7_EMU_LOG); on a bench of
# several units (PAVO7_EMU_UNITS), unit k's are those names with "-k" after them (unit 0's are
# the plain names). The functions that read them take the unit's number, 0 by default.

# emulated_unit_file FOLDER NAME [UNIT]
#   The path of unit UNIT's file NAME (flash, summary or log) in FOLDER.
emulated_unit_file() {
  local unit=${3:-0}
  if [ "$unit" -eq 0 ]; then
    echo "$1/unit.$2"
  else
    echo "$1/unit.$2-$unit"
  fi
}

# The unit's flash: 255 blocks of 512 bytes, erased to 0xFF (emulator/controller.h).
emulated_unit_block_size=512
emulated_unit_flash_size=$((255 * emulated_unit_block_size))  # 130560 bytes

# emulated_unit_run FOLDER [NAME=VALUE...] -- COMMAND [ARGUMENT...]
#   Runs COMMAND in FOLDER against a unit that starts in its application 1.4 and keeps its files
#   in FOLDER; each NAME=VALUE is put in COMMAND's environment after those, so it may set more
#   PAVO7_EMU_ settings or override them, and LD_LIBRARY_PATH=BUILD/emulator puts the stand-in
#   build of hidapi first. The standard streams are the caller's; the status is COMMAND's.
emulated_unit_run() {
  local folder=$1
  shift
  local settings=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    settings+=("$1")
    shift
  done
  if [[ $# -lt 2 ]]; then
    echo "emulated_unit_run: usage: emulated_unit_run FOLDER [NAME=VALUE...] -- COMMAND [ARGUMENT...]" >&2
    return 2
  fi
  shift
  (cd "$folder" && env PAVO7_EMU_START=application:1.4 \
      PAVO7_EMU_FLASH_OUT="$folder/unit.flash" \
      PAVO7_EMU_SUMMARY="$folder/unit.summary" \
      PAVO7_EMU_LOG="$folder/unit.log" \
      ${settings[@]+"${settings[@]}"} "$@")
}

# emulated_unit_expected_flash IMAGE [BYTES]
#   Writes what an update with IMAGE leaves in the first BYTES of the flash (all of it by default):
#   the image, then erased bytes (0xFF).
emulated_unit_expected_flash() {
  local image=$1 bytes=${2:-$emulated_unit_flash_size}
  local size
  size=$(stat -c %s "$image") || return 1
  head -c "$bytes" "$image"
  if ((bytes > size)); then
    head -c $((bytes - size)) /dev/zero | tr '\0' '\377'
  fi
}

# emulated_unit_compare_flash FOLDER IMAGE [BYTES [UNIT]]
#   Whether the first BYTES of unit UNIT's flash in FOLDER (all of it by default) are what an
#   update with IMAGE leaves there; leaves that in FOLDER/expected.flash. Status 0 when they are; 1
#   when they are not, with cmp's line saying where they first differ on standard output.
emulated_unit_compare_flash() {
  local folder=$1 image=$2 bytes=${3:-$emulated_unit_flash_size} unit=${4:-0}
  emulated_unit_expected_flash "$image" "$bytes" >"$folder/expected.flash"
  local difference
  difference=$(cmp -n "$bytes" "$folder/expected.flash" "$(emulated_unit_file "$folder" flash "$unit")" 2>&1) &&
    return 0
  echo "${difference:-the flash differs}"
  return 1
}

# emulated_unit_summary FOLDER NAME [UNIT]
#   The value of NAME in unit UNIT's summary in FOLDER: lost_commands, ignored_requests,
#   rejected_commands, unanswered_addresses, transfers, dropped_reports, mode or version. Empty when
#   there is none.
emulated_unit_summary() {
  awk -v name="$2" '$1 == name { print $2 }' "$(emulated_unit_file "$1" summary "${3:-0}")" 2>/dev/null || true
}
