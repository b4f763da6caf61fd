#include "tests/updater/run_updater.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

const std::filesystem::path kUpdater = PAVO7_UPDATE_PATH;
const std::filesystem::path kDoubleFolder = HIDSMBUS_DOUBLE_DIR;

// The run's own state folder, for its history.
std::filesystem::path StateHome(const TempFolder &folder) {
    return folder.path() / "state";
}

void Prepare(const TempFolder &folder, const Scenario &scenario) {
    if (scenario.image) {
        WriteFile(folder.path() / "PAVO7.bin", std::string(scenario.image->begin(), scenario.image->end()));
    }
    WriteFile(folder.path() / "double.script", scenario.script);
    if (scenario.setUp) {
        scenario.setUp(folder.path());
    }
}

// Starts pavo7-update in the folder with `inputFd` as its standard input, and `outputFd` as its
// standard output (by default the folder's stdout file).
pid_t Start(const TempFolder &folder, const Scenario &scenario, int inputFd, int closeInChild, int outputFd = -1) {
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
        const int outFd = outputFd >= 0 ? outputFd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(inputFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
            chdir(folder.path().c_str()) != 0) {
            _exit(127);
        }
        setenv("LD_LIBRARY_PATH", kDoubleFolder.c_str(), 1);
        setenv("HIDSMBUS_DOUBLE_SCRIPT", script.c_str(), 1);
        setenv("HIDSMBUS_DOUBLE_LOG", log.c_str(), 1);
        setenv("XDG_STATE_HOME", StateHome(folder).c_str(), 1);
        for (const auto &[name, value] : scenario.environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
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


}  // namespace

std::filesystem::path HistoryIn(const std::filesystem::path &stateHome) {
    return stateHome / "pavo7-update" / "history.jsonl";
}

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
    finished.history = ReadFile(HistoryIn(StateHome(folder)));
    return finished;
}

Finished RunUpdaterIntoShortReader(const Scenario &scenario, size_t bytesRead) {
    TempFolder folder;
    Prepare(folder, scenario);
    int output[2];
    if (pipe(output) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int inputFd = open("/dev/null", O_RDONLY);
    const pid_t pid = Start(folder, scenario, inputFd, output[0], output[1]);
    close(inputFd);
    close(output[1]);
    Finished finished;
    char byte = 0;
    while (finished.out.size() < bytesRead && read(output[0], &byte, 1) == 1) {
        finished.out += byte;
    }
    close(output[0]);  // the reader goes away
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);
    finished.err = ReadFile(folder.path() / "stderr");
    finished.exitStatus = ExitStatus(waitStatus);
    finished.calls = ParseCallLog(ReadFile(folder.path() / "double.log"));
    return finished;
}

RunningUpdater::RunningUpdater(const Scenario &scenario, Input input) : RunningProgram(input) {
    Prepare(folder_, scenario);
    Started(Start(folder_, scenario, ChildInput(), KeyFd()), folder_.path() / "stdout", folder_.path() / "stderr");
}

std::vector<Call> RunningUpdater::Calls() const {
    return ParseCallLog(ReadFile(folder_.path() / "double.log"));
}

std::string RunningUpdater::History() const {
    return ReadFile(HistoryIn(StateHome(folder_)));
}
