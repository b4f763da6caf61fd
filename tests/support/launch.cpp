/*
 * Forks a child that turns itself into the program a Launch describes, while the parent keeps the
 * process id and later turns the wait status into one number. Whatever fails in the child after
 * the fork ends it with 127, so the parent learns of it through the wait and not through an
 * exception. A wait reaps the child, so one process id is good for one completed wait.
 */
#include "tests/support/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace {

// How often a wait with a deadline looks whether the program has ended.
constexpr auto kExitPollInterval = std::chrono::milliseconds(1);

void ChangeEnvironment(const Launch &launch) {
    std::vector<std::string> cleared;
    // Names are gathered first and removed afterwards, because unsetenv alters the very array this
    // loop walks.
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        for (const std::string &prefix : launch.clearedPrefixes) {
            if (entry.rfind(prefix, 0) == 0) {
                cleared.push_back(entry.substr(0, entry.find('=')));
                break;
            }
        }
    }
    for (const std::string &name : cleared) {
        unsetenv(name.c_str());
    }
    // Runs after the clearing, so a variable with a cleared prefix can be given anew; of two pairs
    // with one name, the later wins.
    for (const auto &[name, value] : launch.environment) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

// The file that takes an output stream, truncated; the stream `inherited` where none is named.
int OpenOutput(const std::filesystem::path &file, int inherited) {
    return file.empty() ? inherited : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// In the child: sets up its streams, folder and environment and executes the program.
[[noreturn]] void BecomeProgram(const Launch &launch) {
    if (launch.closeInChild >= 0) {
        close(launch.closeInChild);
    }
    // TIOCSCTTY needs a session leader without a controlling terminal, hence setsid first.
    if (launch.terminalControls && launch.inputFd >= 0 && (setsid() < 0 || ioctl(launch.inputFd, TIOCSCTTY, 0) != 0)) {
        _exit(127);
    }
    // Relative stream paths are opened before chdir and so start from the test's folder, whereas a
    // relative command path is resolved by execv after it, from launch.folder.
    const int inFd = launch.inputFd >= 0 ? launch.inputFd : open(launch.input.c_str(), O_RDONLY);
    const int outFd = launch.outFd >= 0 ? launch.outFd : OpenOutput(launch.out, 1);
    const int errFd = launch.errFd >= 0 ? launch.errFd : OpenOutput(launch.err, 2);
    if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
        (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0)) {
        _exit(127);
    }
    for (const int fd : {inFd, outFd, errFd}) {
        if (fd > 2) {
            close(fd);
        }
    }
    ChangeEnvironment(launch);
    std::vector<std::string> words = launch.command;
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv fails; _exit skips the exit handlers and buffered output inherited from
    // the test.
    _exit(127);
}

}  // namespace

pid_t StartProgram(const Launch &launch) {
    if (launch.command.empty()) {
        throw std::invalid_argument("no program to start");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        BecomeProgram(launch);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return pid;
}

int ExitStatus(int waitStatus) {
    // A program ended by SIGKILL (9) gives 137.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

int WaitForProgram(pid_t pid) {
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    return ExitStatus(waitStatus);
}

int WaitForProgram(pid_t pid, std::chrono::milliseconds killAfter) {
    const auto deadline = std::chrono::steady_clock::now() + killAfter;
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be reaped; had it ended just before the kill, its own
            // status comes back.
            return WaitForProgram(pid);
        }
        std::this_thread::sleep_for(kExitPollInterval);
    }
    return ExitStatus(waitStatus);
}

int RunProgram(const Launch &launch) {
    return WaitForProgram(StartProgram(launch));
}
