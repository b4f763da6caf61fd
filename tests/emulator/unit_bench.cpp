/*
 * Runs the updater as a child process against the emulated unit, inside a bench folder that holds
 * its input, output and state. Start forks and sets up the child's descriptors, folder and
 * environment; Run waits for that child, or kills it at a deadline, and then has Collect turn the
 * files left behind into a BenchRun. RunningOnBench uses the same Start but leaves the child
 * running for a test to talk to, and Result gathers its files afterwards. Files are the only
 * channel back from the child, so they are read once it has ended.
 */
#include "tests/emulator/unit_bench.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/running_program.h"

extern char **environ;

namespace {

const std::filesystem::path kUpdater = PAVO7_UPDATE_PATH;
const std::filesystem::path kEmulatedHidapi = EMULATED_HIDAPI_DIR;
constexpr size_t kFlashSize = 130560;
// Far longer than any run of the tests; a run that takes longer is hung and is killed.
constexpr auto kHangGuard = std::chrono::seconds(120);

// Splits on whitespace, so a value cannot hold a space. A repeated name keeps its last value and a
// name without a value is dropped: "a 1 b 2 a 3 c" gives a=3, b=2.
std::map<std::string, std::string> ParseSummary(const std::string &text) {
    std::map<std::string, std::string> summary;
    std::istringstream lines(text);
    std::string name;
    std::string value;
    while (lines >> name >> value) {
        summary[name] = value;
    }
    return summary;
}


}  // namespace

// Collect compares this byte for byte, newline included, with the start of standard error.
const char kEmulatedNotice[] = "Emulated PAVO-7 in use: no real unit is being updated.\n";

// Throws for a missing name instead of returning 0, so a test cannot mistake an absent counter for
// one that stayed at zero.
uint64_t BenchRun::Count(const std::string &name) const {
    const auto found = unit.find(name);
    if (found == unit.end()) {
        throw std::runtime_error("the emulated unit wrote no " + name);
    }
    return std::stoull(found->second);
}

void UnitBench::PutImage(const std::vector<uint8_t> &image) const {
    WriteFile(ImagePath(), std::string(image.begin(), image.end()));
}

// Returns in the parent only; the caller must wait for the pid. `inputFd` becomes the child's
// standard input, and `closeInChild` is a descriptor the child must not keep, or -1 for none.
pid_t UnitBench::Start(const Settings &settings, const std::vector<std::string> &arguments, int inputFd,
                       int closeInChild) const {
    const std::filesystem::path out = folder_.path() / "stdout";
    const std::filesystem::path err = folder_.path() / "stderr";
    const std::filesystem::path summary = folder_.path() / "unit.summary";
    const std::filesystem::path flash = folder_.path() / "unit.flash";
    const std::filesystem::path log = folder_.path() / "unit.log";
    // Removed first, so that a run that dies before writing them cannot pass off an earlier run's
    // results as its own. The state file is left alone, which lets one run continue from another.
    for (const auto &file : {summary, flash, log}) {
        std::filesystem::remove(file);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        if (closeInChild >= 0) {
            close(closeInChild);
        }
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The change of folder makes relative arguments such as trace.jsonl land on the bench.
        // Failure leaves through _exit, which skips the exit handlers and stream buffers copied
        // from the test process.
        if (outFd < 0 || errFd < 0 || dup2(inputFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
            chdir(folder_.path().c_str()) != 0) {
            _exit(127);
        }
        // Only the settings of this run reach the emulated unit.
        std::vector<std::string> inherited;
        // Names are gathered first and unset afterwards, because unsetenv alters the very array
        // this loop walks.
        for (char **variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (text.rfind("PAVO7_EMU_", 0) == 0) {
                inherited.push_back(text.substr(0, text.find('=')));
            }
        }
        for (const std::string &name : inherited) {
            unsetenv(name.c_str());
        }
        if (launcher_.empty()) {
            // Makes the dynamic linker look in the emulated hidapi's folder first.
            setenv("LD_LIBRARY_PATH", kEmulatedHidapi.c_str(), 1);
        } else {
            unsetenv("LD_LIBRARY_PATH");  // the system's hidapi, under the launcher's unit
        }
        setenv("PAVO7_EMU_STATE_FILE", StatePath().c_str(), 1);
        setenv("PAVO7_EMU_SUMMARY", summary.c_str(), 1);
        setenv("PAVO7_EMU_FLASH_OUT", flash.c_str(), 1);
        setenv("PAVO7_EMU_LOG", log.c_str(), 1);
        // The history of these runs stays on the bench, never in the user's own state folder.
        setenv("XDG_STATE_HOME", StateHome().c_str(), 1);
        // Applied last, so a test's setting overrides any variable set above.
        for (const auto &[name, value] : settings) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<std::string> words = launcher_;
        words.push_back((program_.empty() ? kUpdater : program_).string());
        words.insert(words.end(), arguments.begin(), arguments.end());
        // These pointers refer into `words`, which must not change between here and execv.
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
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

BenchRun UnitBench::Collect() const {
    BenchRun run;
    run.out = ReadFile(folder_.path() / "stdout");
    run.err = ReadFile(folder_.path() / "stderr");
    // Every run that uses the emulated unit begins standard error with its notice; the tests
    // compare what the program itself says.
    const std::string notice = kEmulatedNotice;
    run.announced = run.err.rfind(notice, 0) == 0;
    if (run.announced) {
        run.err.erase(0, notice.size());
    }
    run.unit = ParseSummary(ReadFile(folder_.path() / "unit.summary"));
    const std::string flashBytes = ReadFile(folder_.path() / "unit.flash");
    run.flash.assign(flashBytes.begin(), flashBytes.end());
    run.log = ReadFile(folder_.path() / "unit.log");
    return run;
}

BenchRun UnitBench::Run(const Settings &settings, const std::string &input,
                        const std::vector<std::string> &arguments,
                        std::optional<std::chrono::milliseconds> killAfter) const {
    const std::filesystem::path keys = folder_.path() / "stdin";
    WriteFile(keys, input);
    const int inFd = open(keys.c_str(), O_RDONLY);
    if (inFd < 0) {
        throw std::runtime_error("no standard input");
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = Start(settings, arguments, inFd, -1);
    close(inFd);
    int waitStatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + (killAfter ? *killAfter : kHangGuard);
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop can watch the
    // deadline between polls.
    while (waitpid(pid, &waitStatus, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, which fills waitStatus and ensures it
            // writes nothing more before Collect reads.
            waitpid(pid, &waitStatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    BenchRun run = Collect();
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    run.exitStatus = ExitStatus(waitStatus);
    return run;
}

BenchRun UnitBench::Result(int exitStatus) const {
    BenchRun run = Collect();
    run.exitStatus = exitStatus;
    return run;
}

// The base is built first because ChildInput and KeyFd come from it. The two paths must match
// those that Start opens.
RunningOnBench::RunningOnBench(const UnitBench &bench, const Settings &settings, Input input,
                               const std::vector<std::string> &arguments)
    : RunningProgram(input) {
    Started(bench.Start(settings, arguments, ChildInput(), KeyFd()), bench.folder_.path() / "stdout",
            bench.folder_.path() / "stderr");
}

// The flash expected after an update: the image from offset 0, the rest 0xFF. A 3-byte image is
// followed by 130557 such bytes.
std::vector<uint8_t> FlashAfter(const std::vector<uint8_t> &image) {
    std::vector<uint8_t> flash = image;
    flash.resize(kFlashSize, 0xFF);
    return flash;
}
