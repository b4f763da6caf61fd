/*
 * Each run gets a temporary folder that is filled with the scenario's files, then a launch
 * description pointing the program's streams, script, call log and state at paths inside it.
 * Results are read back from those same paths, so the names used when preparing, launching and
 * collecting must agree. Two functions run the program to its end and return a Finished; the class
 * keeps its folder so that a test can read the log and history while the program still runs.
 */
#include "tests/updater/run_updater.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "tests/support/launch.h"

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
    WriteFile(folder.path() / "stdin", scenario.input);
    if (scenario.setUp) {
        scenario.setUp(folder.path());
    }
}

// pavo7-update in the folder with the scenario's arguments, the folder's stdin file as its
// standard input and its output in the folder's stdout and stderr files, the test double in
// place of the host library.
Launch UpdaterLaunch(const TempFolder &folder, const Scenario &scenario) {
    Launch launch;
    launch.command = {kUpdater.string()};
    launch.command.insert(launch.command.end(), scenario.arguments.begin(), scenario.arguments.end());
    launch.folder = folder.path();
    launch.input = folder.path() / "stdin";
    launch.out = folder.path() / "stdout";
    launch.err = folder.path() / "stderr";
    launch.environment = {{"LD_LIBRARY_PATH", kDoubleFolder.string()},
                          {"HIDSMBUS_DOUBLE_SCRIPT", (folder.path() / "double.script").string()},
                          {"HIDSMBUS_DOUBLE_LOG", (folder.path() / "double.log").string()},
                          {"XDG_STATE_HOME", StateHome(folder).string()}};
    // These come last so that a scenario's entry follows the default of the same name. The history
    // is still read from the folder's own state path, even when a scenario sets XDG_STATE_HOME
    // elsewhere.
    launch.environment.insert(launch.environment.end(), scenario.environment.begin(), scenario.environment.end());
    return launch;
}

std::vector<Call> CallsIn(const TempFolder &folder) {
    return ParseCallLog(ReadFile(folder.path() / "double.log"));
}

}  // namespace

std::filesystem::path HistoryIn(const std::filesystem::path &stateHome) {
    return stateHome / "pavo7-update" / "history.jsonl";
}

Finished RunUpdater(const Scenario &scenario) {
    TempFolder folder;
    Prepare(folder, scenario);
    Finished finished;
    finished.exitStatus = RunProgram(UpdaterLaunch(folder, scenario));
    finished.out = ReadFile(folder.path() / "stdout");
    finished.err = ReadFile(folder.path() / "stderr");
    finished.calls = CallsIn(folder);
    finished.history = ReadFile(HistoryIn(StateHome(folder)));
    return finished;
}

// The scenario's input is not used here and the history field stays empty.
Finished RunUpdaterIntoShortReader(const Scenario &scenario, size_t bytesRead) {
    TempFolder folder;
    Prepare(folder, scenario);
    int output[2];
    if (pipe(output) != 0) {
        throw std::runtime_error("pipe failed");
    }
    Launch launch = UpdaterLaunch(folder, scenario);
    launch.input = "/dev/null";
    launch.outFd = output[1];
    // A read end left open in the child would keep the pipe alive after the reader has gone, and
    // its writes would not fail.
    launch.closeInChild = output[0];
    const pid_t pid = StartProgram(launch);
    // With the parent's copy of the write end open, read would never report end of file if the
    // program ended early.
    close(output[1]);
    Finished finished;
    char byte = 0;
    // One byte at a time, so that nothing past bytesRead is taken: with 10, the loop stops after
    // ten reads. It also stops at end of file or on a read error.
    while (finished.out.size() < bytesRead && read(output[0], &byte, 1) == 1) {
        finished.out += byte;
    }
    // This must come before the wait, or a program blocked on a full pipe would never end.
    close(output[0]);  // the reader goes away
    finished.exitStatus = WaitForProgram(pid);
    finished.err = ReadFile(folder.path() / "stderr");
    finished.calls = CallsIn(folder);
    return finished;
}

RunningUpdater::RunningUpdater(const Scenario &scenario, Input input) : RunningProgram(input) {
    Prepare(folder_, scenario);
    // Started in the body because folder_ is constructed only after the base class.
    Start(UpdaterLaunch(folder_, scenario));
}

std::vector<Call> RunningUpdater::Calls() const {
    return CallsIn(folder_);
}

bool RunningUpdater::WaitForWrites(size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The exit is checked before the log, so a program already ended gives false whatever its log
    // holds.
    while (std::chrono::steady_clock::now() < deadline && !HasExited()) {
        if (CallsOf(Calls(), "WriteRequest").size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::string RunningUpdater::History() const {
    return ReadFile(HistoryIn(StateHome(folder_)));
}
