#!/usr/bin/env bash
# Soak: complete updates in a row through the emulated unit, each with a fault drawn from a fixed
# seed (the cable pulled at a random transfer, a refused write, a controller that hangs, a slow
# erase, a slow controller, an absent controller, or none). After every run it checks that the
# outcome is the one the fault must give, that a reported success left the image in flash and the
# unit out of its bootloader, and that a failed run is completed by the next (a run with no
# fault). Prints the counts; exits 1 when any run was misreported.
#
#   bash scripts/soak.sh [runs] [seed] [lanes]
#
# runs: updates with a drawn fault (default 300); seed: for the faults (default 1); lanes: units
# soaked side by side (default 2; the runs are sleep-bound). Uses the build in build/ (built when
# missing). The image contents come from /dev/urandom; the faults depend on the seed alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/emulated_unit.sh"
runs=${1:-300}
seed=${2:-1}
lanes=${3:-2}
build=$root/build
if [[ ! -x $build/bin/pavo7-update || ! -e $build/emulator/libhidapi-hidraw.so.0 ]]; then
    bash "$root/scripts/build.sh" "$build"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/pavo7-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The history of these runs stays in the scratch folder, never in the user's own state folder.
export XDG_STATE_HOME=$work/state

# The plan: one line per run, drawn in order from the seed alone.
# blocks kind setting transfer   (transfer: the one whose step meets the fault, 0 for none)
RANDOM=$seed
kinds=(none unplug refuse hang slow-erase slow-controller absent)
for ((i = 0; i < runs; i++)); do
    blocks=$((1 + RANDOM % 2))
    last=$((3 + 33 * blocks))  # ExitBootloader's transfer; 1 version read, 2 EnterBootloader
    kind=${kinds[RANDOM % ${#kinds[@]}]}
    case $kind in
    none) echo "$blocks none - 0" ;;
    unplug)
        t=$((1 + RANDOM % last))
        echo "$blocks unplug PAVO7_EMU_UNPLUG_AT=transfer:$t $t" ;;
    refuse)  # data writes, counted from 1: EnterBootloader is transfer 2
        k=$((1 + RANDOM % (last - 1)))
        echo "$blocks refuse PAVO7_EMU_REFUSE_WRITE=$k $((k + 1))" ;;
    hang)  # from SetBlockIndex 0 to ExitBootloader
        t=$((3 + RANDOM % (last - 2)))
        b=$(((t - 3) / 33))
        p=$(((t - 3) % 33))
        if ((p == 0)); then point="$b:index"; else point="$b:$((p - 1))"; fi
        echo "$blocks hang PAVO7_EMU_HANG_AT=$point $t" ;;
    slow-erase)  # runs past the first packet of a block, 5 ms after its SetBlockIndex
        echo "$blocks slow-erase PAVO7_EMU_ERASE_MS=$((30 + RANDOM % 30)) 4" ;;
    slow-controller)  # its restart outlasts the pause before the first block
        echo "$blocks slow-controller PAVO7_EMU_TIME_SCALE=$((3 + RANDOM % 3)) 3" ;;
    absent) echo "$blocks absent PAVO7_EMU_START=absent 1" ;;
    esac
done >"$work/plan"

# The message of the step that transfer t of an update of `blocks` blocks belongs to.
message_of() {
    local t=$1 blocks=$2
    local last=$((3 + 33 * blocks))
    if ((t == 1)); then
        echo "Cannot connect to the PAVO-7. Make sure to connect power cable and USB cable"
    elif ((t == 2)); then
        echo "ERROR: Could not enter the bootload mode."
    elif ((t == last)); then
        echo "ERROR: Could not exit the bootloader mode."
    elif (((t - 3) % 33 == 0)); then
        echo "ERROR: Could not perform SetBlockIndex."
    else
        echo "ERROR: Could not ISP_Update."
    fi
}

# One run in folder $1 of an update of $2 blocks with the setting $3 ("-" for none); sets status,
# err_last, mode, version, flash_ok. The unit goes on from the state the lane's last run left.
run_once() {
    local folder=$1 blocks=$2 setting=$3
    local settings=(LD_LIBRARY_PATH="$build/emulator" PAVO7_EMU_STATE_FILE="$folder/unit.state")
    [[ $setting != - ]] && settings+=("$setting")
    status=0
    emulated_unit_run "$folder" "${settings[@]}" -- "$build/bin/pavo7-update" </dev/null >"$folder/out" 2>"$folder/err" ||
        status=$?
    # The step's message: the last line but the one saying that the unit waits in its bootloader.
    err_last=$(grep -v '^The unit waits in its bootloader' "$folder/err" | tail -n 1 | tr -d '\r')
    mode=$(emulated_unit_summary "$folder" mode)
    version=$(emulated_unit_summary "$folder" version)
    flash_ok=0
    # The image's blocks; the blocks after them are not the update's (an earlier, longer image).
    emulated_unit_compare_flash "$folder" "$folder/PAVO7.bin" $((emulated_unit_block_size * blocks)) >/dev/null &&
        flash_ok=1
    return 0
}

# A success that is true: exit 0, the image in flash, the application running its version.
true_success() {
    local minor=$1
    [[ $status == 0 && $flash_ok == 1 && $mode == application && $version == "1.$minor" ]]
}

lane() {
    local lane=$1
    local folder=$work/lane$lane
    mkdir -p "$folder"
    local i=0 blocks kind setting t
    while read -r blocks kind setting t; do
        if ((i++ % lanes != lane)); then continue; fi
        local size=$((emulated_unit_block_size * blocks - RANDOM % 300))
        head -c "$size" /dev/urandom >"$folder/PAVO7.bin"
        local minor
        minor=$(od -An -tu1 -N1 "$folder/PAVO7.bin" | tr -d ' ')
        run_once "$folder" "$blocks" "$setting"
        local outcome verdict=ok
        if [[ $status == 0 ]]; then outcome=success; else outcome="failed: $err_last"; fi
        # The faults that only slow the controller down meet the pacing of a loaded machine: a
        # late enough command still finds it ready. They must fail at a command that the delay
        # can lose, or succeed truly.
        local wanted
        wanted=$(message_of "$t" "$blocks")
        case $kind in
        none) true_success "$minor" || verdict=misreport ;;
        slow-erase)
            true_success "$minor" || [[ $status == 255 && $err_last == "ERROR: Could not ISP_Update." ]] ||
                verdict=misreport ;;
        slow-controller)
            true_success "$minor" || [[ $status == 255 && ($err_last == "ERROR: Could not perform SetBlockIndex." ||
                $err_last == "ERROR: Could not ISP_Update." ||
                $err_last == "ERROR: Could not exit the bootloader mode.") ]] || verdict=misreport ;;
        *) [[ $status == 255 && $err_last == "$wanted" ]] || verdict=misreport ;;
        esac
        # Any success must be true, whatever the fault.
        if [[ $status == 0 ]] && ! true_success "$minor"; then verdict=misreport; fi
        echo "run $kind $verdict $outcome" >>"$work/results$lane"
        if [[ $verdict == misreport ]]; then
            echo "misreport: $blocks blocks, $kind $setting, status $status, '$err_last', mode $mode, flash_ok $flash_ok" >&2
        fi
        if [[ $status != 0 ]]; then
            run_once "$folder" "$blocks" -
            if true_success "$minor"; then
                echo "recovery ok" >>"$work/results$lane"
            else
                echo "recovery misreport" >>"$work/results$lane"
                echo "misreport: the run after $kind $setting did not complete the update (status $status, '$err_last', mode $mode, version $version for 1.$minor, flash_ok $flash_ok)" >&2
            fi
        fi
    done <"$work/plan"
}

started=$(date +%s)
for ((l = 0; l < lanes; l++)); do lane "$l" & done
wait
cat "$work"/results* >"$work/results"
elapsed=$(($(date +%s) - started))

echo "soak: $runs runs, seed $seed, $lanes lanes, $elapsed s"
echo "faults by kind:"
awk '$1 == "run" { n[$2]++ } END { for (k in n) printf "  %-16s %d\n", k, n[k] }' "$work/results" | sort
echo "outcomes:"
awk '$1 == "run" { $1 = $2 = $3 = ""; sub(/^ +/, ""); n[$0]++ } END { for (k in n) printf "  %4d  %s\n", n[k], k }' "$work/results" | sort -k2
echo "outcomes by fault:"
awk '$1 == "run" { kind = $2; $1 = $2 = $3 = ""; sub(/^ +/, ""); n[kind ": " $0]++ }
     END { for (k in n) printf "  %4d  %s\n", n[k], k }' "$work/results" | sort -k2
echo "recovery runs: $(grep -c '^recovery' "$work/results" || true), completed: $(grep -c '^recovery ok' "$work/results" || true)"
misreports=$(grep -c 'misreport' "$work/results" || true)
# Every run opened the bridge, so each appended one whole line to the history that the lanes
# share, however their appends met.
recorded=$(wc -l <"$XDG_STATE_HOME/pavo7-update/history.jsonl")
unreadable=$("$build/bin/pavo7-update" --history | grep -c ': unreadable' || true)
all_runs=$((runs + $(grep -c '^recovery' "$work/results" || true)))
echo "history: $recorded lines for $all_runs runs, $unreadable unreadable"
if ((recorded != all_runs || unreadable != 0)); then
    echo "misreport: the history does not hold one readable line per run" >&2
    misreports=$((misreports + 1))
fi
echo "misreports: $misreports"
((misreports == 0))
