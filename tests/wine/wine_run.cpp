#include "tests/wine/wine_run.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char **environ;

namespace {

const std::filesystem::path kWine = PAVO7_WINE;
const std::filesystem::path kWineServer = PAVO7_WINESERVER;
const std::filesystem::path kWindowsExe = PAVO7_WINDOWS_EXE;
const std::filesystem::path kWineTestFolder = PAVO7_WINE_TEST_FOLDER;
// The name under which pavo7-update.exe looks for the chip maker's library.
constexpr char kHostLibrary[] = "SLABHIDtoSMBus.dll";

// Where the emulated unit writes what it ends with, in the run's folder.
constexpr char kFlashFile[] = "flash.bin";
constexpr char kSummaryFile[] = "summary.txt";
constexpr char kUnitLogFile[] = "unit.log";

// Relay tracing (WINEDEBUG=+relay) is kept to the calls that tests follow: the timer
// resolution and the pauses (Sleep, and the waits on the stop event).
constexpr char kRelayedCalls[] =
    "winmm.timeBeginPeriod;winmm.timeEndPeriod;kernel32.Sleep;kernel32.WaitForSingleObject";

// The child's environment: the suite's own (with the prefix), no emulated-unit settings of the
// caller's, then the scenario's.
void SetChildEnvironment(const WineScenario &scenario) {
    std::vector<std::string> inherited;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("PAVO7_EMU_", 0) == 0) {
            inherited.push_back(entry.substr(0, entry.find('=')));
        }
    }
    for (const std::string &name : inherited) {
        unsetenv(name.c_str());
    }
    setenv("WINEDEBUG", scenario.wineDebug.c_str(), 1);
    setenv("PAVO7_EMU_FLASH_OUT", kFlashFile, 1);
    setenv("PAVO7_EMU_SUMMARY", kSummaryFile, 1);
    setenv("PAVO7_EMU_LOG", kUnitLogFile, 1);
    for (const auto &[name, value] : scenario.unit) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

// Starts `wine arguments...` in `folder` with `inputFd` as standard input and the output in
// `out` and `err`. A terminal as input becomes the child's controlling terminal, as in a shell.
pid_t Start(const std::filesystem::path &folder, const std::vector<std::string> &arguments,
            const WineScenario &scenario, int inputFd, bool terminal, int closeInChild,
            const std::filesystem::path &out, const std::filesystem::path &err) {
    std::vector<std::string> command = {kWine.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const pid_t pid = fork();
    if (pid == 0) {
        if (closeInChild >= 0) {
            close(closeInChild);
        }
        if (terminal && (setsid() < 0 || ioctl(inputFd, TIOCSCTTY, 0) != 0)) {
            _exit(127);
        }
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(inputFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        SetChildEnvironment(scenario);
        std::vector<char *> argv;
        for (std::string &argument : command) {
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


int Wait(pid_t pid) {
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    return ExitStatus(waitStatus);
}

// Runs a wine tool in the prefix to its end; throws with its output when it fails.
void RunTool(const std::vector<std::string> &arguments, const std::filesystem::path &logFolder) {
    const int input = open("/dev/null", O_RDONLY);
    const pid_t pid = Start(logFolder, arguments, WineScenario{}, input, false, -1, logFolder / "tool.out",
                            logFolder / "tool.err");
    close(input);
    if (Wait(pid) != 0) {
        throw std::runtime_error("wine " + arguments.front() + " failed: " + ReadFile(logFolder / "tool.err"));
    }
}

void StopServer() {
    for (const char *option : {"-k", "-w"}) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int quiet = open("/dev/null", O_RDWR);
            dup2(quiet, 0);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execl(kWineServer.c_str(), kWineServer.c_str(), option, static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid > 0) {
            Wait(pid);
        }
    }
}

}  // namespace

const std::filesystem::path &WindowsExe() {
    return kWindowsExe;
}

const std::filesystem::path &WineTestFolder() {
    return kWineTestFolder;
}

WinePrefix::WinePrefix() {
    setenv("WINEPREFIX", (folder_.path() / "prefix").c_str(), 1);
    // No dialogs: no display to show them on, and no offer to install .NET or a browser engine.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // The prefix is made here, so that its first-run messages do not land in a test's output.
    RunTool({"wineboot", "-i"}, folder_.path());
    RunTool({"reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
             kRelayedCalls, "/f"},
            folder_.path());
}

WinePrefix::~WinePrefix() {
    StopServer();  // before the folder goes
}

const char kEmulatedNotice[] = "Emulated PAVO-7 in use: no real unit is being updated.\n";

WineFolder::WineFolder(const std::string &library) {
    std::filesystem::copy_file(kWindowsExe, path() / kWindowsExe.filename());
    if (!library.empty()) {
        std::filesystem::copy_file(kWineTestFolder / library, path() / kHostLibrary);
    }
}

void PutImage(const WineFolder &folder, const std::optional<std::vector<uint8_t>> &image) {
    const std::filesystem::path path = folder.path() / "PAVO7.bin";
    if (image) {
        WriteFile(path, std::string(image->begin(), image->end()));
    } else {
        std::filesystem::remove(path);
    }
}

int RunToEnd(const WineFolder &folder, std::vector<std::string> arguments, const WineScenario &scenario,
             const std::string &outputName) {
    const int input = open("/dev/null", O_RDONLY);
    const pid_t pid = Start(folder.path(), arguments, scenario, input, false, -1,
                            folder.path() / (outputName + ".out"), folder.path() / (outputName + ".err"));
    close(input);
    return Wait(pid);
}

WineFinished RunUnderWine(const WineScenario &scenario) {
    WineFolder folder;
    PutImage(folder, scenario.image);
    WriteFile(folder.path() / "stdin", scenario.input);
    const int input = open((folder.path() / "stdin").c_str(), O_RDONLY);
    const pid_t pid = Start(folder.path(), {kWindowsExe.filename().string()}, scenario, input, false, -1,
                            folder.path() / "stdout", folder.path() / "stderr");
    close(input);

    WineFinished finished;
    finished.exitStatus = Wait(pid);
    finished.out = ReadFile(folder.path() / "stdout");
    finished.err = ReadFile(folder.path() / "stderr");
    // In text mode, as the program's own lines.
    std::string notice;
    for (const char *c = kEmulatedNotice; *c != '\0'; ++c) {
        notice += *c == '\n' ? "\r\n" : std::string(1, *c);
    }
    finished.announced = finished.err.rfind(notice, 0) == 0;
    if (finished.announced) {
        finished.err.erase(0, notice.size());
    }
    finished.summary = ReadFile(folder.path() / kSummaryFile);
    const std::string flash = ReadFile(folder.path() / kFlashFile);
    finished.flash.assign(flash.begin(), flash.end());
    finished.unitLog = ReadFile(folder.path() / kUnitLogFile);
    return finished;
}

RunningWine::RunningWine(const WineFolder &folder, std::vector<std::string> arguments, const WineScenario &scenario,
                         Input input, const std::string &outputName)
    : RunningProgram(input) {
    const std::filesystem::path out = folder.path() / (outputName + ".out");
    const std::filesystem::path err = folder.path() / (outputName + ".err");
    Started(Start(folder.path(), arguments, scenario, ChildInput(), OnTerminal(), KeyFd(), out, err), out, err);
}
