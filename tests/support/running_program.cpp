/*
 * Runs a program whose input the test holds, through a pipe or a pseudo-terminal, and watches what
 * it writes by rereading its output files or draining the terminal. The constructor makes the
 * channel, and Start passes one end to the child and notes its process id and output paths, which
 * the later calls rely on. HasExited stores the reaped status in status_, which the waits and the
 * destructor then go by.
 */
#include "tests/support/running_program.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "tests/support/files.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

RunningProgram::RunningProgram(Input input) {
    if (input == Input::kPipe) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        childInput_ = fds[0];
        keyFd_ = fds[1];
    } else {
        // The test keeps both ends: keyFd_ types keys and reads the screen, and terminalFd_ lets
        // the terminal's settings be read even after the program has ended.
        if (openpty(&keyFd_, &terminalFd_, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        childInput_ = terminalFd_;
        outputOnTerminal_ = input == Input::kTerminalForAll;
        if (outputOnTerminal_) {
            termios settings{};
            tcgetattr(terminalFd_, &settings);
            // Without OPOST the terminal does not turn "\n" into "\r\n", so the test reads the
            // bytes as written.
            settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(terminalFd_, TCSANOW, &settings);
        }
        // Taken after the change above, so these are the settings the program starts with.
        tcgetattr(terminalFd_, &initialSettings_);
    }
}

void RunningProgram::Start(Launch launch) {
    launch.inputFd = childInput_;
    launch.closeInChild = keyFd_;
    launch.terminalControls = launch.terminalControls && terminalFd_ >= 0;
    if (outputOnTerminal_) {
        launch.outFd = terminalFd_;
        launch.errFd = terminalFd_;
        // Out and Err then read as empty, and the text comes from TerminalOutput instead.
        launch.out = "/dev/null";
        launch.err = "/dev/null";
    }
    pid_ = StartProgram(launch);
    out_ = launch.out;
    err_ = launch.err;
    if (childInput_ != terminalFd_) {
        close(childInput_);  // the pipe's read end is the child's alone now
    }
}

RunningProgram::~RunningProgram() {
    // Once status_ is set the process has been reaped and its number may belong to another, so it
    // must not be signalled.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(keyFd_);
    if (terminalFd_ >= 0) {
        close(terminalFd_);
    }
}

bool RunningProgram::WaitForOutput(const std::string &text, std::chrono::milliseconds guard) {
    const auto found = [&] { return Out().find(text) != std::string::npos || Err().find(text) != std::string::npos; };
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (found()) {
            return true;
        }
        if (HasExited()) {
            // Looks once more, since the text may have been written between the first look and the
            // program's end.
            return found();
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

bool RunningProgram::HasExited() {
    // A reaped child cannot be waited for again, so the first status is kept.
    if (!status_) {
        int waitStatus = 0;
        if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
            status_ = ExitStatus(waitStatus);
        }
    }
    return status_.has_value();
}

void RunningProgram::PressKey(char key) {
    if (write(keyFd_, &key, 1) != 1) {
        throw std::runtime_error("key not delivered");
    }
}

void RunningProgram::Signal(int signal) {
    if (kill(pid_, signal) != 0) {
        throw std::runtime_error("signal not delivered");
    }
}

std::optional<int> RunningProgram::WaitForExit(std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!HasExited()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The program is left running, and a later call can go on waiting.
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return status_;
}

termios RunningProgram::TerminalSettings() const {
    termios settings{};
    tcgetattr(terminalFd_, &settings);
    return settings;
}

std::string RunningProgram::TerminalOutput() {
    std::string shown;
    if (terminalFd_ < 0) {
        return shown;
    }
    const int flags = fcntl(keyFd_, F_GETFL);
    // Non-blocking, so the loop ends when nothing is pending instead of waiting for more; bytes
    // read here are gone from the terminal, and the caller has to join the pieces.
    fcntl(keyFd_, F_SETFL, flags | O_NONBLOCK);
    char buffer[256];
    ssize_t count = 0;
    while ((count = read(keyFd_, buffer, sizeof buffer)) > 0) {
        shown.append(buffer, static_cast<size_t>(count));
    }
    fcntl(keyFd_, F_SETFL, flags);
    return shown;
}

std::string RunningProgram::Out() const {
    return ReadFile(out_);
}

std::string RunningProgram::Err() const {
    return ReadFile(err_);
}
