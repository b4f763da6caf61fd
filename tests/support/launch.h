// Starting a program under test: its command, working folder, standard streams and environment
// in one description, for every suite that runs a program (the updater against the test double
// or the emulated unit, wine and its tools, the probes under hidraw-testbed).
#ifndef TESTS_SUPPORT_LAUNCH_H
#define TESTS_SUPPORT_LAUNCH_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Launch {
    std::vector<std::string> command;  // the program's path, then its arguments
    std::filesystem::path folder;      // its working folder; empty: the test's own

    // Standard input: the descriptor `inputFd` when there is one, else the file `input`.
    std::filesystem::path input = "/dev/null";
    int inputFd = -1;
    // A terminal given as `inputFd` becomes the program's controlling terminal, as in a shell.
    bool terminalControls = false;
    int closeInChild = -1;  // the test's own end of a pipe or terminal, closed in the program

    // Standard output: the descriptor `outFd` when there is one, else the file `out` (truncated);
    // with neither, the test's own.
    std::filesystem::path out = "/dev/null";
    int outFd = -1;
    // Standard error: the descriptor `errFd` when there is one, else the file `err`; empty, the
    // test's own.
    int errFd = -1;
    std::filesystem::path err = "/dev/null";

    // Every variable of the test's environment whose name begins with one of these is removed;
    // then each of `environment` is set, or removed where it has no value, in order.
    std::vector<std::string> clearedPrefixes;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// Starts the program; throws when it cannot fork. A program that cannot be set up or executed
// ends with status 127.
pid_t StartProgram(const Launch &launch);

// The exit status of a process that waitpid reports: 0 to 255, or 128 + the signal that ended it.
int ExitStatus(int waitStatus);

// Waits for the end of a started program and gives its exit status.
int WaitForProgram(pid_t pid);

// The same, but a program still running `killAfter` after the call is killed (SIGKILL) first.
int WaitForProgram(pid_t pid, std::chrono::milliseconds killAfter);

// Starts the program and waits for its end.
int RunProgram(const Launch &launch);

#endif
