// Runs the built pavo7-update as an operator would: in a folder of its own holding PAVO7.bin,
// with the test double standing in for the host library through LD_LIBRARY_PATH.
#ifndef TESTS_UPDATER_RUN_UPDATER_H
#define TESTS_UPDATER_RUN_UPDATER_H

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/double/call_log.h"
#include "tests/support/files.h"

struct Scenario {
    Scenario(std::optional<std::vector<uint8_t>> image, std::string script, std::string input = "\n",
             std::vector<std::string> arguments = {})
        : image(std::move(image)), script(std::move(script)), input(std::move(input)),
          arguments(std::move(arguments)) {}

    std::optional<std::vector<uint8_t>> image;  // no PAVO7.bin when empty
    std::string script;                          // the test double's script
    std::string input;                           // standard input, for a run to its end
    std::vector<std::string> arguments;
};

struct Finished {
    std::string out;
    std::string err;
    int exitStatus = -1000;  // the process's exit status, 0 to 255
    std::vector<Call> calls;
};

// Runs pavo7-update to its end with the scenario's standard input.
Finished RunUpdater(const Scenario &scenario);

// pavo7-update started with a standard input that the test feeds: a pipe or a terminal.
class RunningUpdater {
public:
    enum class Input { kPipe, kTerminal };

    RunningUpdater(const Scenario &scenario, Input input);
    ~RunningUpdater();
    RunningUpdater(const RunningUpdater &) = delete;
    RunningUpdater &operator=(const RunningUpdater &) = delete;

    // Waits until standard output or standard error holds `text`; false if the process ends
    // first or nothing comes within `guard`.
    bool WaitForOutput(const std::string &text, std::chrono::milliseconds guard);
    bool HasExited();
    void PressKey(char key);
    // Waits for the end of the process; kills it and fails the wait after `guard`.
    std::optional<int> WaitForExit(std::chrono::milliseconds guard);
    termios TerminalSettings() const;
    std::vector<Call> Calls() const;
    std::string Out() const;
    std::string Err() const;

private:
    TempFolder folder_;  // the run's working folder
    pid_t pid_ = -1;
    int keyFd_ = -1;       // write end of the pipe, or the terminal's master side
    int terminalFd_ = -1;  // the terminal's slave side, kept to read its settings
    std::optional<int> status_;
};

#endif
