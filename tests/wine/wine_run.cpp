#include "tests/wine/wine_run.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/support/launch.h"
#include "tests/support/operator_lines.h"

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
// resolution, the pauses (Sleep, and the waits on the stop event) and the stop's SetEvent.
constexpr char kRelayedCalls[] =
    "winmm.timeBeginPeriod;winmm.timeEndPeriod;kernel32.Sleep;kernel32.WaitForSingleObject;kernel32.SetEvent";

// wine with these arguments in `folder`, its output in `outputName`.out and .err there, standard
// input from the empty file. Its environment: the suite's own (with the prefix), no emulated-unit
// settings of the caller's, then the scenario's.
Launch WineLaunch(const std::filesystem::path &folder, const std::vector<std::string> &arguments,
                  const WineScenario &scenario, const std::string &outputName) {
    Launch launch;
    launch.command = {kWine.string()};
    launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
    launch.folder = folder;
    launch.out = folder / (outputName + ".out");
    launch.err = folder / (outputName + ".err");
    launch.clearedPrefixes = {"PAVO7_EMU_"};
    launch.environment = {{"WINEDEBUG", scenario.wineDebug},
                          {"PAVO7_EMU_FLASH_OUT", kFlashFile},
                          {"PAVO7_EMU_SUMMARY", kSummaryFile},
                          {"PAVO7_EMU_LOG", kUnitLogFile}};
    for (const auto &[name, value] : scenario.unit) {
        launch.environment.emplace_back(name, value);
    }
    return launch;
}

// Runs a wine tool in the prefix to its end; throws with its output when it fails.
void RunTool(const std::vector<std::string> &arguments, const std::filesystem::path &logFolder) {
    if (RunProgram(WineLaunch(logFolder, arguments, WineScenario{}, "tool")) != 0) {
        throw std::runtime_error("wine " + arguments.front() + " failed: " + ReadFile(logFolder / "tool.err"));
    }
}

// Starts the prefix's server and keeps it up for a minute past its last process (Debian's wine
// ends it as soon as that process ends): every run of the suite then finds one server, up, with
// the prefix's registry loaded, never one that is shutting down or only starting.
void StartServer(const std::filesystem::path &logFolder) {
    Launch launch;
    launch.command = {kWineServer.string(), "-p60"};
    launch.err = logFolder / "server.err";
    if (RunProgram(launch) != 0) {
        throw std::runtime_error("wineserver -p60 failed: " + ReadFile(launch.err));
    }
}

void StopServer() {
    for (const char *option : {"-k", "-w"}) {
        Launch launch;
        launch.command = {kWineServer.string(), option};
        RunProgram(launch);
    }
}

}  // namespace

std::string WindowsPath(const std::filesystem::path &path) {
    std::string windows = "Z:" + path.string();
    for (char &c : windows) {
        if (c == '/') {
            c = '\\';
        }
    }
    return windows;
}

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
    // Wine reads Unix file names and the command line in the locale's character set, and hands a
    // program its wide command line whole only in a locale that the machine has: C.UTF-8, which
    // every Debian has, for the prefix and every program in it.
    setenv("LC_ALL", "C.UTF-8", 1);
    std::filesystem::create_directory(folder_.path() / "prefix");
    StartServer(folder_.path());
    // The prefix is made here, so that its first-run messages do not land in a test's output.
    RunTool({"wineboot", "-i"}, folder_.path());
    RunTool({"reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
             kRelayedCalls, "/f"},
            folder_.path());
}

WinePrefix::~WinePrefix() {
    StopServer();  // before the folder goes
}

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
    return RunProgram(WineLaunch(folder.path(), arguments, scenario, outputName));
}

WineFinished RunUnderWine(const WineScenario &scenario) {
    WineFolder folder;
    PutImage(folder, scenario.image);
    WriteFile(folder.path() / "stdin", scenario.input);
    Launch launch = WineLaunch(folder.path(), {kWindowsExe.filename().string()}, scenario, "updater");
    launch.input = folder.path() / "stdin";

    WineFinished finished;
    finished.exitStatus = RunProgram(launch);
    finished.out = ReadFile(launch.out);
    finished.err = ReadFile(launch.err);
    // In text mode, as the program's own lines.
    std::string notice;
    for (const char c : kEmulatedNotice) {
        notice += c == '\n' ? "\r\n" : std::string(1, c);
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
    Launch launch = WineLaunch(folder.path(), arguments, scenario, outputName);
    // A terminal as input becomes the program's controlling terminal, as in a shell.
    launch.terminalControls = true;
    Start(launch);
}

std::string TextMode(const std::string &written) {
    std::string arrives;
    for (const char c : written) {
        if (c == '\n') {
            arrives += '\r';
        }
        arrives += c;
    }
    return arrives;
}
