// A program under test started with a standard input that the test feeds, a key at a time: a
// pipe or a terminal. Its standard output and standard error go to files that the test reads
// while it runs.
#ifndef TESTS_SUPPORT_RUNNING_PROGRAM_H
#define TESTS_SUPPORT_RUNNING_PROGRAM_H

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/launch.h"

class RunningProgram {
public:
    enum class Input {
        kPipe,      // standard input from a pipe
        kTerminal,  // standard input from a terminal, the program's controlling terminal
        // Standard input, output and error all on one terminal, as in an operator's shell. The
        // terminal passes output on unprocessed (no "\r" added before "\n"): TerminalOutput()
        // holds the bytes that the program wrote, in order; Out() and Err() stay empty.
        kTerminalForAll,
    };

    // Kills the program if it is still running.
    ~RunningProgram();
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    // Waits until standard output or standard error holds `text`; false if the process ends
    // first or nothing comes within `guard`.
    bool WaitForOutput(const std::string &text, std::chrono::milliseconds guard);
    bool HasExited();
    void PressKey(char key);
    // Sends `signal` to the program.
    void Signal(int signal);
    // Waits for the end of the process; kills it and fails the wait after `guard`.
    std::optional<int> WaitForExit(std::chrono::milliseconds guard);
    termios TerminalSettings() const;
    // The terminal's settings as made, before the program started.
    const termios &InitialTerminalSettings() const { return initialSettings_; }
    // What the program's terminal has shown since the last call (its echo included), read
    // without waiting; empty for a pipe.
    std::string TerminalOutput();
    std::string Out() const;
    std::string Err() const;
    // The program's process id, to find the processes it started.
    pid_t Pid() const { return pid_; }

protected:
    // Makes the pipe or the terminal; the caller then starts the program with Start().
    explicit RunningProgram(Input input);
    // Starts the program with the pipe or the terminal as its standard input (in place of the
    // launch's); its output files are the launch's `out` and `err`.
    void Start(Launch launch);

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int childInput_ = -1;  // the child's end: the pipe's read end, or the terminal's slave side
    int keyFd_ = -1;       // write end of the pipe, or the terminal's master side
    int terminalFd_ = -1;  // the terminal's slave side, kept to read its settings
    bool outputOnTerminal_ = false;  // kTerminalForAll
    termios initialSettings_{};
    std::optional<int> status_;
};

#endif
