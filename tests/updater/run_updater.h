// Runs the built pavo7-update as an operator would: in a folder of its own holding PAVO7.bin,
// with the test double standing in for the host library through LD_LIBRARY_PATH.
#ifndef TESTS_UPDATER_RUN_UPDATER_H
#define TESTS_UPDATER_RUN_UPDATER_H

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/double/call_log.h"
#include "tests/support/files.h"
#include "tests/support/running_program.h"

struct Scenario {
    Scenario(std::optional<std::vector<uint8_t>> image, std::string script, std::string input = "\n",
             std::vector<std::string> arguments = {})
        : image(std::move(image)), script(std::move(script)), input(std::move(input)),
          arguments(std::move(arguments)) {}

    std::optional<std::vector<uint8_t>> image;  // no PAVO7.bin when empty
    std::string script;                          // the test double's script
    std::string input;                           // standard input, for a run to its end
    std::vector<std::string> arguments;
    // Called with the run's working folder once the image and script are in it.
    std::function<void(const std::filesystem::path &folder)> setUp;
    // Set in the program's environment (unset where there is no value) after the defaults: the
    // state folder is XDG_STATE_HOME=FOLDER/state, never the user's own.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

struct Finished {
    std::string out;
    std::string err;
    int exitStatus = -1000;  // the process's exit status, 0 to 255
    std::vector<Call> calls;
    std::string history;  // the history file in the run's state folder (by default), as it was left
};

// The history file of the state folder `stateHome` (what XDG_STATE_HOME names).
std::filesystem::path HistoryIn(const std::filesystem::path &stateHome);

// Runs pavo7-update to its end with the scenario's standard input.
Finished RunUpdater(const Scenario &scenario);

// Runs pavo7-update to its end with its standard output into a pipe whose reader goes away after
// `bytesRead` bytes, as `pavo7-update | head -c N` does; standard input is empty.
Finished RunUpdaterIntoShortReader(const Scenario &scenario, size_t bytesRead);

// pavo7-update started with a standard input that the test feeds: a pipe or a terminal.
class RunningUpdater : public RunningProgram {
public:
    RunningUpdater(const Scenario &scenario, Input input);
    std::vector<Call> Calls() const;
    // Waits until the double has logged at least `count` writes, no longer than `limit`: false
    // when the program ended or the time ran out first.
    bool WaitForWrites(size_t count, std::chrono::milliseconds limit);
    // The history file in the run's own state folder, as it is now.
    std::string History() const;

private:
    TempFolder folder_;  // the run's working folder
};

#endif
