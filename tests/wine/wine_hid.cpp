/*
 * Keeps wine prefixes on disk for the tests: one template, and under "runs" a copy for each
 * WineHidPrefix object. The constructor makes sure of the template, then copies it; Launcher gives
 * the command that runs a program in the copy; the destructor ends the copy's wine server before
 * deleting it. Test processes share the template through the file system alone, so a lock file
 * guards its making and removal, and a mark file says that it is complete.
 */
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

// Makes the prefixes and runs the programs in them (what wine needs, in one place).
const fs::path kScript = PAVO7_WINE_HID_SCRIPT;

// Runs the script with these arguments to its end, with the build's wine; its output in the
// suite's folder.
int RunScript(const std::vector<std::string> &arguments, std::string *output = nullptr) {
    Launch launch;
    launch.command = {"/bin/sh", kScript.string()};
    launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
    launch.out = WineHidPrefixes() / "script.out";
    launch.err = WineHidPrefixes() / "script.err";
    launch.clearedPrefixes = {"PAVO7_EMU_"};
    launch.environment = {{"PAVO7_WINE", kWine.string()}, {"PAVO7_WINESERVER", kWineServer.string()}};
    const int status = RunProgram(launch);
    if (output != nullptr) {
        *output = ReadFile(launch.out) + ReadFile(launch.err);
    }
    return status;
}

// The program files that wine loads and never writes: a test's prefix links them to the
// template's. Everything else (the registry, ini files, the users' folders) is copied.
const std::set<std::string> kLinkedExtensions = {".dll", ".exe", ".sys", ".drv", ".nls", ".ocx", ".cpl", ".acm"};

fs::path TemplatePath() { return WineHidPrefixes() / "template"; }
// An empty file whose presence alone counts. It lies beside the template, not in it, so copies do
// not carry it.
fs::path ReadyMark() { return WineHidPrefixes() / "template.ready"; }
fs::path RunsFolder() { return WineHidPrefixes() / "runs"; }

// The -k option kills the server of this prefix and -w waits until it is gone, so that nothing
// still writes there when the caller deletes the folder. The statuses are ignored: having no
// server to end is no error.
void EndServerOf(const fs::path &prefix) {
    for (const char *option : {"-k", "-w"}) {
        Launch launch;
        launch.command = {kWineServer.string(), option};
        launch.environment = {{"WINEPREFIX", prefix.string()}};
        RunProgram(launch);
    }
}

// Call with the lock held. A template without its mark may be half made, so it is cleared away
// first; the mark is written last, and a failed script leaves none.
void MakeTemplate() {
    const fs::path prefix = TemplatePath();
    EndServerOf(prefix);
    fs::remove_all(prefix);
    std::string output;
    if (RunScript({"make", prefix.string()}, &output) != 0) {
        throw std::runtime_error("the wine prefix " + prefix.string() + " could not be made: " + output);
    }
    WriteFile(ReadyMark(), "");
}

// Copies the template into `prefix`, an empty folder.
void CopyTemplate(const fs::path &prefix) {
    const fs::path from = TemplatePath();
    // The iterator gives a folder before its contents, so each parent exists by the time an entry
    // is copied.
    for (auto entry = fs::recursive_directory_iterator(from); entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path to = prefix / entry->path().lexically_relative(from);
        // Asked first because is_directory follows links: a drive link such as "z:" to the root
        // would otherwise become an empty folder. The link's text is kept, so a relative target
        // leads into the copy.
        if (entry->is_symlink()) {
            fs::copy_symlink(entry->path(), to);
        } else if (entry->is_directory()) {
            fs::create_directory(to);
        } else if (kLinkedExtensions.count(entry->path().extension().string()) != 0) {
            // Hard links need one file system, which holds as template and runs share a parent
            // folder.
            fs::create_hard_link(entry->path(), to);
        } else {
            fs::copy_file(entry->path(), to);
        }
    }
}

// A file lock held while it lives.
class FolderLock {
public:
    // The flock call blocks until the lock is free. Each object opens the file anew, so a second
    // lock in the same process would wait for the first for ever. O_CLOEXEC keeps programs started
    // meanwhile, such as a wine server, from inheriting the descriptor and holding the lock on.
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
    // The user ID stays decimal because std::hex comes after it: user 1000 gives
    // "pavo7-wine-hid-1000-" and then the hash in hexadecimal.
    name << "pavo7-wine-hid-" << getuid() << "-" << std::hex << std::hash<std::string>{}(kBuildFolder);
    return fs::temp_directory_path() / name.str();
}

const fs::path &HidrawTestbed() { return kTestbed; }

void EnsureWineHidTemplate() {
    fs::create_directories(WineHidPrefixes());
    const FolderLock lock(WineHidPrefixes() / "lock");
    // Looked at only under the lock, so a process that waited finds the mark of the one that made
    // the template.
    if (!fs::exists(ReadyMark())) {
        MakeTemplate();
    }
}

void RemoveWineHidPrefixes() {
    if (!fs::exists(WineHidPrefixes())) {
        return;
    }
    const FolderLock lock(WineHidPrefixes() / "lock");
    // The mark goes first, so that a removal cut short leaves a template that the next run makes
    // anew.
    fs::remove(ReadyMark());
    EndServerOf(TemplatePath());
    if (fs::exists(RunsFolder())) {
        for (const auto &run : fs::directory_iterator(RunsFolder())) {
            EndServerOf(run.path());
        }
    }
    for (const auto &entry : fs::directory_iterator(WineHidPrefixes())) {
        // The lock file stays: were it deleted, a newcomer would lock a new file while another
        // process still held the old one.
        if (entry.path().filename() != "lock") {
            fs::remove_all(entry.path());
        }
    }
}

WineHidPrefix::WineHidPrefix() {
    EnsureWineHidTemplate();
    fs::create_directories(RunsFolder());
    std::string pattern = (RunsFolder() / "XXXXXX").string();
    // Replaces the XXXXXX in the string itself with a unique name and makes the folder, so tests
    // starting together never share one.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed in " + RunsFolder().string());
    }
    path_ = pattern;
    CopyTemplate(path_);
}

WineHidPrefix::~WineHidPrefix() {
    EndServer();
    std::error_code ignored;
    // The form with an error code does not throw for a file it cannot remove, as a destructor must
    // not; leftovers wait for RemoveWineHidPrefixes.
    fs::remove_all(path_, ignored);
}

void WineHidPrefix::EndServer() const { EndServerOf(path_); }

std::vector<std::string> WineHidPrefix::Launcher(int timeLimitS) const {
    // Each command runs the one after it: env, the testbed, then the shell with the script. The
    // probe must stay last, since the caller appends its program there.
    return {"/usr/bin/env",
            "PAVO7_WINE=" + kWine.string(),
            "PAVO7_WINESERVER=" + kWineServer.string(),
            kTestbed.string(),
            "--time-limit",
            std::to_string(timeLimitS),
            "/bin/sh",
            kScript.string(),
            "run",
            path_.string(),
            kWaitProbe.string()};
}
