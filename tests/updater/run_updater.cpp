#include "tests/updater/run_updater.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

const std::filesystem::path kUpdater = PAVO7_UPDATE_PATH;
const std::filesystem::path kDoubleFolder = HIDSMBUS_DOUBLE_DIR;

void Prepare(const TempFolder &folder, const Scenario &scenario) {
    if (scenario.image) {
        WriteFile(folder.path() / "PAVO7.bin", std::string(scenario.image->begin(), scenario.image->end()));
    }
    WriteFile(folder.path() / "double.script", scenario.script);
}

// Starts pavo7-update in the folder with `inputFd` as its standard input.
pid_t Start(const TempFolder &folder, const Scenario &scenario, int inputFd, int closeInChild) {
    const std::string out = (folder.path() / "stdout").string();
    const std::string err = (folder.path() / "stderr").string();
    const std::string script = (folder.path() / "double.script").string();
    const std::string log = (folder.path() / "double.log").string();
    std::vector<std::string> arguments = {kUpdater.string()};
    arguments.insert(arguments.end(), scenario.arguments.begin(), scenario.arguments.end());

    const pid_t pid = fork();
    if (pid == 0) {
        if (closeInChild >= 0) {
            close(closeInChild);
        }
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(inputFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
            chdir(folder.path().c_str()) != 0) {
            _exit(127);
        }
        setenv("LD_LIBRARY_PATH", kDoubleFolder.c_str(), 1);
        setenv("HIDSMBUS_DOUBLE_SCRIPT", script.c_str(), 1);
        setenv("HIDSMBUS_DOUBLE_LOG", log.c_str(), 1);
        std::vector<char *> argv;
        for (std::string &argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return pid;
}

int ExitStatus(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace

Finished RunUpdater(const Scenario &scenario) {
    TempFolder folder;
    Prepare(folder, scenario);
    WriteFile(folder.path() / "stdin", scenario.input);
    const int inputFd = open((folder.path() / "stdin").c_str(), O_RDONLY);
    const pid_t pid = Start(folder, scenario, inputFd, -1);
    close(inputFd);
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);

    Finished finished;
    finished.out = ReadFile(folder.path() / "stdout");
    finished.err = ReadFile(folder.path() / "stderr");
    finished.exitStatus = ExitStatus(waitStatus);
    finished.calls = ParseCallLog(ReadFile(folder.path() / "double.log"));
    return finished;
}

RunningUpdater::RunningUpdater(const Scenario &scenario, Input input) {
    Prepare(folder_, scenario);
    int childInput = -1;
    if (input == Input::kPipe) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        childInput = fds[0];
        keyFd_ = fds[1];
    } else {
        if (openpty(&keyFd_, &terminalFd_, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        childInput = terminalFd_;
    }
    pid_ = Start(folder_, scenario, childInput, keyFd_);
    if (input == Input::kPipe) {
        close(childInput);
    }
}

RunningUpdater::~RunningUpdater() {
    if (!status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(keyFd_);
    if (terminalFd_ >= 0) {
        close(terminalFd_);
    }
}

bool RunningUpdater::WaitForOutput(const std::string &text, std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Out().find(text) != std::string::npos || Err().find(text) != std::string::npos) {
            return true;
        }
        if (HasExited()) {
            return Out().find(text) != std::string::npos || Err().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool RunningUpdater::HasExited() {
    if (!status_) {
        int waitStatus = 0;
        if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
            status_ = ExitStatus(waitStatus);
        }
    }
    return status_.has_value();
}

void RunningUpdater::PressKey(char key) {
    if (write(keyFd_, &key, 1) != 1) {
        throw std::runtime_error("key not delivered");
    }
}

std::optional<int> RunningUpdater::WaitForExit(std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!HasExited()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

termios RunningUpdater::TerminalSettings() const {
    termios settings{};
    tcgetattr(terminalFd_, &settings);
    return settings;
}

std::vector<Call> RunningUpdater::Calls() const {
    return ParseCallLog(ReadFile(folder_.path() / "double.log"));
}

std::string RunningUpdater::Out() const {
    return ReadFile(folder_.path() / "stdout");
}

std::string RunningUpdater::Err() const {
    return ReadFile(folder_.path() / "stderr");
}
