#include "tests/wine/wine_hid.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/launch.h"

namespace {

namespace fs = std::filesystem;

const fs::path kWine = PAVO7_WINE;
const fs::path kWineServer = PAVO7_WINESERVER;
const fs::path kTestbed = HIDRAW_TESTBED_PATH;
const fs::path kWaitProbe = fs::path(PAVO7_WINE_TEST_FOLDER) / "hid_list_probe.exe";
// The build whose suite this is: it names the suite's folder.
constexpr char kBuildFolder[] = PAVO7_WINE_HID_BUILD;

// No dialogs (no display to show them on, no offer to install .NET or a browser engine), and no
// menu entries made for the prefix. C.UTF-8: wine reads Unix file names and the command line in
// the locale's character set, and every Debian has this one.
constexpr char kDllOverrides[] = "mscoree,mshtml=;winemenubuilder.exe=d";
constexpr char kLocale[] = "C.UTF-8";

// The template's registry, on top of what wineboot makes:
// - winebus starts its udev bus, which reads hidraw nodes, only when its SDL bus is off;
// - services that a test never uses are not started with every wine server: the event log (and
//   the service host and RPC server it brings) and the network drivers. Each wine server of a test
//   then starts in about half the time.
constexpr char kTemplateRegistry[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\winebus]\n"
    "\"Enable SDL\"=dword:00000000\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Eventlog]\n"
    "\"Start\"=dword:00000004\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\NDIS]\n"
    "\"Start\"=dword:00000004\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\nsiproxy]\n"
    "\"Start\"=dword:00000004\n";

// The program files that wine loads and never writes: a test's prefix links them to the
// template's. Everything else (the registry, ini files, the users' folders) is copied.
const std::set<std::string> kLinkedExtensions = {".dll", ".exe", ".sys", ".drv", ".nls", ".ocx", ".cpl", ".acm"};

// The environment of every wine program in `prefix`.
std::vector<std::pair<std::string, std::optional<std::string>>> WineEnvironment(const fs::path &prefix) {
    return {{"WINEPREFIX", prefix.string()}, {"WINEDEBUG", "-all"},         {"WINEDLLOVERRIDES", kDllOverrides},
            {"LC_ALL", kLocale},             {"DISPLAY", std::nullopt},     {"WAYLAND_DISPLAY", std::nullopt}};
}

fs::path TemplatePath() { return WineHidPrefixes() / "template"; }
fs::path ReadyMark() { return WineHidPrefixes() / "template.ready"; }
fs::path RunsFolder() { return WineHidPrefixes() / "runs"; }

// Runs a wine tool in `prefix` to its end, its output in the suite's folder; throws with that
// output when it fails.
void RunTool(const fs::path &prefix, const std::vector<std::string> &command) {
    Launch launch;
    launch.command = command;
    launch.out = WineHidPrefixes() / "tool.out";
    launch.err = WineHidPrefixes() / "tool.err";
    launch.clearedPrefixes = {"PAVO7_EMU_"};
    launch.environment = WineEnvironment(prefix);
    if (RunProgram(launch) != 0) {
        throw std::runtime_error(command.front() + " " + command.back() + " failed in " + prefix.string() + ": " +
                                 ReadFile(launch.out) + ReadFile(launch.err));
    }
}

void EndServerOf(const fs::path &prefix) {
    for (const char *option : {"-k", "-w"}) {
        Launch launch;
        launch.command = {kWineServer.string(), option};
        launch.environment = WineEnvironment(prefix);
        RunProgram(launch);
    }
}

void MakeTemplate() {
    const fs::path prefix = TemplatePath();
    EndServerOf(prefix);
    fs::remove_all(prefix);
    fs::create_directories(prefix);
    RunTool(prefix, {kWine.string(), "wineboot", "-i"});
    const fs::path registry = WineHidPrefixes() / "template.reg";
    WriteFile(registry, kTemplateRegistry);
    RunTool(prefix, {kWine.string(), "regedit", "/S", "Z:" + registry.string()});
    // The server saves the registry as it ends.
    EndServerOf(prefix);
    WriteFile(ReadyMark(), "");
}

// Copies the template into `prefix`, an empty folder.
void CopyTemplate(const fs::path &prefix) {
    const fs::path from = TemplatePath();
    for (auto entry = fs::recursive_directory_iterator(from); entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path to = prefix / entry->path().lexically_relative(from);
        if (entry->is_symlink()) {
            fs::copy_symlink(entry->path(), to);
        } else if (entry->is_directory()) {
            fs::create_directory(to);
        } else if (kLinkedExtensions.count(entry->path().extension().string()) != 0) {
            fs::create_hard_link(entry->path(), to);
        } else {
            fs::copy_file(entry->path(), to);
        }
    }
}

// A file lock held while it lives.
class FolderLock {
public:
    explicit FolderLock(const fs::path &file) : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + file.string());
        }
    }
    ~FolderLock() { close(fd_); }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_;
};

}  // namespace

fs::path WineHidPrefixes() {
    std::ostringstream name;
    name << "pavo7-wine-hid-" << getuid() << "-" << std::hex << std::hash<std::string>{}(kBuildFolder);
    return fs::temp_directory_path() / name.str();
}

const fs::path &HidrawTestbed() { return kTestbed; }

void EnsureWineHidTemplate() {
    fs::create_directories(WineHidPrefixes());
    const FolderLock lock(WineHidPrefixes() / "lock");
    if (!fs::exists(ReadyMark())) {
        MakeTemplate();
    }
}

void RemoveWineHidPrefixes() {
    if (!fs::exists(WineHidPrefixes())) {
        return;
    }
    const FolderLock lock(WineHidPrefixes() / "lock");
    fs::remove(ReadyMark());
    EndServerOf(TemplatePath());
    if (fs::exists(RunsFolder())) {
        for (const auto &run : fs::directory_iterator(RunsFolder())) {
            EndServerOf(run.path());
        }
    }
    for (const auto &entry : fs::directory_iterator(WineHidPrefixes())) {
        if (entry.path().filename() != "lock") {
            fs::remove_all(entry.path());
        }
    }
}

WineHidPrefix::WineHidPrefix() {
    EnsureWineHidTemplate();
    fs::create_directories(RunsFolder());
    std::string pattern = (RunsFolder() / "XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed in " + RunsFolder().string());
    }
    path_ = pattern;
    CopyTemplate(path_);
}

WineHidPrefix::~WineHidPrefix() {
    EndServer();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void WineHidPrefix::EndServer() const { EndServerOf(path_); }

std::vector<std::string> WineHidPrefix::Launcher(int timeLimitS) const {
    std::vector<std::string> launcher = {"/usr/bin/env"};
    for (const auto &[name, value] : WineEnvironment(path_)) {
        if (value) {
            launcher.push_back(name + "=" + *value);
        } else {
            launcher.insert(launcher.begin() + 1, {"-u", name});
        }
    }
    // The server is started before the program and kept up until the program has ended, inside
    // the testbed: so its drivers read the testbed's nodes, and the program finds it up. Wine's
    // HID bus announces the nodes it finds after the server has started: the probe waits until
    // Windows' enumeration lists as many bridges as the testbed has nodes. Ending the server ends
    // the drivers before the testbed removes the nodes.
    const auto quoted = [](const fs::path &path) { return "'" + path.string() + "'"; };
    const std::string script = quoted(kWineServer) + " -p || exit 125\n" +
                               "nodes=$(ls /sys/class/hidraw 2>/dev/null | wc -l)\n" +
                               quoted(kWine) + " " + quoted(kWaitProbe) + " --wait-for \"$nodes\"\n" +
                               quoted(kWine) + " \"$@\"\n" +
                               "status=$?\n" +
                               quoted(kWineServer) + " -k\n" +
                               "exit $status\n";
    launcher.insert(launcher.end(),
                    {kTestbed.string(), "--time-limit", std::to_string(timeLimitS), "/bin/sh", "-c", script, "sh"});
    return launcher;
}
