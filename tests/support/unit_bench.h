// A bench with an emulated PAVO-7 on it: a working folder for the operator, and the unit's state
// kept in that folder from one run of pavo7-update to the next, as a real unit keeps its flash.
#ifndef TESTS_SUPPORT_UNIT_BENCH_H
#define TESTS_SUPPORT_UNIT_BENCH_H

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/launch.h"
#include "tests/support/operator_lines.h"
#include "tests/support/running_program.h"

// What one run of pavo7-update showed, and what the unit looked like when it ended.
struct BenchRun {
    std::string out;
    std::string err;  // without the emulated unit's notice
    bool announced = false;  // standard error began with the emulated unit's notice
    int exitStatus = -1000;  // 0 to 255; 128 + signal when killed
    std::chrono::milliseconds elapsed{};  // from the start of the process to its end (side by side: of the last)
    std::map<std::string, std::string> unit;  // the emulator's summary: lost_commands, mode, version ...
    std::vector<uint8_t> flash;
    std::string log;  // every bus transaction

    uint64_t Count(const std::string &name) const;
};

// PAVO7_EMU_ variables, and any other variable of the program's environment that a test sets.
using Settings = std::vector<std::pair<std::string, std::string>>;

class UnitBench;

// pavo7-update running on the bench with a standard input that the test feeds.
class RunningOnBench : public RunningProgram {
public:
    // With `controllingTerminal`, a terminal of `input` is the program's controlling terminal and
    // the program its foreground process group, as in an operator's shell: a Ctrl+C typed there
    // (PressKey('\x03')) is the terminal's SIGINT to the program and every process it started.
    RunningOnBench(const UnitBench &bench, const std::vector<std::pair<std::string, std::string>> &settings,
                   Input input, const std::vector<std::string> &arguments = {}, bool controllingTerminal = false);

    // Looks every millisecond until `holds` is true (or the program has ended, or the bench's
    // hang guard has passed), waits `after`, then kills the program (SIGKILL) and returns its
    // exit status: 128 + SIGKILL if the kill found it running.
    std::optional<int> KillOnceTrue(const std::function<bool()> &holds,
                                    std::chrono::milliseconds after = std::chrono::milliseconds(0));
};

class UnitBench {
public:
    // With no launcher, pavo7-update reaches the unit through the stand-in build of hidapi; a
    // launcher (hidraw-testbed and its options) runs it instead, with the unit behind it.
    explicit UnitBench(std::vector<std::string> launcher = {}) : launcher_(std::move(launcher)) {}

    // Runs this copy of pavo7-update (with its host library beside it) in place of the build's.
    void UseProgram(std::filesystem::path program) { program_ = std::move(program); }

    void PutImage(const std::vector<uint8_t> &image) const;
    std::filesystem::path ImagePath() const { return folder_.path() / "PAVO7.bin"; }
    // The unit's state file, kept from one run to the next.
    std::filesystem::path StatePath() const { return folder_.path() / "unit.state"; }
    // The operator's state folder (XDG_STATE_HOME of every run, unless the settings name
    // another), and the history of updates in it, kept from one run to the next.
    std::filesystem::path StateHome() const { return folder_.path() / "state"; }
    std::filesystem::path HistoryPath() const { return StateHome() / "pavo7-update" / "history.jsonl"; }

    // Runs pavo7-update in the folder against the emulated unit with these settings (on top of
    // the files the bench always asks for), the keys `input` on standard input and these
    // arguments, to its end, or until it is killed (SIGKILL) `killAfter` after it was started.
    // The unit's files are read after the end: its log only exists after a run that was not
    // killed.
    BenchRun Run(const Settings &settings, const std::string &input = "\n",
                 const std::vector<std::string> &arguments = {},
                 std::optional<std::chrono::milliseconds> killAfter = std::nullopt) const;
    std::filesystem::path Folder() const { return folder_.path(); }

    // A bench of several units (PAVO7_EMU_UNITS in `settings`): runs pavo7-update once for each
    // of `runs` (the unit it is about, and its arguments), all at the same time, each with the
    // keys `input` and its own standard output and error, to their ends. Each run holds what its
    // program showed and the files of its unit (unit k's are the bench's named with "-k" after
    // them).
    std::vector<BenchRun> RunSideBySide(const Settings &settings,
                                        const std::vector<std::pair<int, std::vector<std::string>>> &runs,
                                        const std::string &input = "\n") const;
    // The files of unit `unit` as they are now.
    BenchRun UnitFiles(int unit) const;

    // The output of the last run and what the unit's files hold now, with that run's exit status.
    BenchRun Result(int exitStatus) const;
    // The unit's mode as its summary file says now ("application" or "bootloader"); empty before
    // a run has brought the unit up.
    std::string UnitMode() const;

private:
    std::vector<std::string> launcher_;
    std::filesystem::path program_;  // empty: the build's pavo7-update
    friend class RunningOnBench;
    // pavo7-update (under the launcher, if any) in the folder with these arguments, the folder's
    // stdin file as standard input and its output to the folder's stdout and stderr files; the
    // units' files of an earlier run are removed.
    Launch LaunchFor(const Settings &settings, const std::vector<std::string> &arguments) const;
    // The same, with its output to the files `stream`.out and `stream`.err (stdout and stderr
    // when empty), leaving the units' files.
    Launch LaunchOnly(const Settings &settings, const std::vector<std::string> &arguments,
                      const std::string &stream = "") const;
    void RemoveUnitFiles() const;
    // The output of `stream` (as for LaunchOnly) and the files of unit `unit`.
    BenchRun Collect(const std::string &stream = "", int unit = 0) const;

    TempFolder folder_;  // the operator's working folder, which also holds the unit's files
};

// The unit lost no command, ignored no request and rejected no command during the run.
void ExpectNothingLost(const BenchRun &run);

// A complete update with kThreeBlocks: what the operator saw (`found`, the line on what the
// update found: by default the unit's own firmware 1.4), the exit status, the image in flash,
// nothing lost, and the unit running 1.5.
void ExpectThreeBlocksInstalled(const BenchRun &run, const std::string &found = kCurrent14);

// The flash that an update with `image` leaves: the image, then erased bytes to the end.
std::vector<uint8_t> FlashAfter(const std::vector<uint8_t> &image);

#endif
