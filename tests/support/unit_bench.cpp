/*
 * Builds the command line, environment and file names for one run of the updater against an
 * emulated unit, then reads back what that run left in the bench's folder. Run() writes the keys
 * to the stdin file, LaunchFor() clears the units' earlier files and hands over to LaunchOnly(),
 * and Collect() reads the output once the process has ended. Launching and collecting share
 * nothing but file names, derived on both sides from the stream name and the unit number, so a
 * change to one side must be made to the other. unit.state is never cleared here, which is how a
 * unit carries over between runs.
 */
#include "tests/support/unit_bench.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/launch.h"
#include "tests/support/operator_lines.h"

namespace {

const std::filesystem::path kUpdater = PAVO7_UPDATE_PATH;
const std::filesystem::path kEmulatedHidapi = EMULATED_HIDAPI_DIR;
constexpr size_t kFlashSize = 130560;
// Far longer than any run of the tests; a run that takes longer is hung and is killed.
constexpr auto kHangGuard = std::chrono::seconds(120);

// Takes the text as alternating words split at whitespace, so a value must not contain a space. A
// repeated name keeps its last value, a last name without a value is dropped, and empty text gives
// an empty map.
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

// Unit `unit`'s file `name` on the bench: unit.NAME for the first, unit.NAME-k for unit k, as
// the emulated unit names the further units' files after the first's.
std::filesystem::path UnitFile(const std::filesystem::path &folder, const std::string &name, int unit) {
    return folder / ("unit." + name + (unit == 0 ? "" : "-" + std::to_string(unit)));
}

}  // namespace

// Throws for a missing counter instead of returning 0: a run that left no summary would otherwise
// pass ExpectNothingLost().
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

void UnitBench::RemoveUnitFiles() const {
    for (const auto &entry : std::filesystem::directory_iterator(folder_.path())) {
        const std::string name = entry.path().filename().string();
        for (const char *kept : {"unit.summary", "unit.flash", "unit.log"}) {
            // Matches by prefix, so that "unit.log" also removes "unit.log-1" of a further unit,
            // while "unit.state" matches none of the three and stays.
            if (name.rfind(kept, 0) == 0) {
                std::filesystem::remove(entry.path());
            }
        }
    }
}

Launch UnitBench::LaunchFor(const Settings &settings, const std::vector<std::string> &arguments) const {
    // The files go as soon as the launch is built, not when it starts, so results of an earlier
    // run must be collected before this call.
    RemoveUnitFiles();
    return LaunchOnly(settings, arguments);
}

Launch UnitBench::LaunchOnly(const Settings &settings, const std::vector<std::string> &arguments,
                             const std::string &stream) const {
    const std::filesystem::path summary = folder_.path() / "unit.summary";
    const std::filesystem::path flash = folder_.path() / "unit.flash";
    const std::filesystem::path log = folder_.path() / "unit.log";

    Launch launch;
    launch.command = launcher_;
    launch.command.push_back((program_.empty() ? kUpdater : program_).string());
    launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
    launch.folder = folder_.path();
    launch.input = folder_.path() / "stdin";
    launch.out = folder_.path() / (stream.empty() ? "stdout" : stream + ".out");
    launch.err = folder_.path() / (stream.empty() ? "stderr" : stream + ".err");
    // Only the settings of this run reach the emulated unit.
    launch.clearedPrefixes = {"PAVO7_EMU_"};
    if (launcher_.empty()) {
        launch.environment.emplace_back("LD_LIBRARY_PATH", kEmulatedHidapi.string());
    } else {
        launch.environment.emplace_back("LD_LIBRARY_PATH", std::nullopt);  // the system's hidapi, under the launcher's unit
    }
    launch.environment.emplace_back("PAVO7_EMU_STATE_FILE", StatePath().string());
    launch.environment.emplace_back("PAVO7_EMU_SUMMARY", summary.string());
    launch.environment.emplace_back("PAVO7_EMU_FLASH_OUT", flash.string());
    launch.environment.emplace_back("PAVO7_EMU_LOG", log.string());
    // The history of these runs stays on the bench, never in the user's own state folder.
    launch.environment.emplace_back("XDG_STATE_HOME", StateHome().string());
    // Added last, so that a test's own value for a variable named above, such as XDG_STATE_HOME,
    // comes after the bench's.
    for (const auto &[name, value] : settings) {
        launch.environment.emplace_back(name, value);
    }
    return launch;
}

BenchRun UnitBench::Collect(const std::string &stream, int unit) const {
    BenchRun run;
    run.out = ReadFile(folder_.path() / (stream.empty() ? "stdout" : stream + ".out"));
    run.err = ReadFile(folder_.path() / (stream.empty() ? "stderr" : stream + ".err"));
    // Every run that uses the emulated unit begins standard error with its notice; the tests
    // compare what the program itself says.
    run.announced = run.err.rfind(kEmulatedNotice, 0) == 0;
    if (run.announced) {
        run.err.erase(0, kEmulatedNotice.size());
    }
    run.unit = ParseSummary(ReadFile(UnitFile(folder_.path(), "summary", unit)));
    const std::string flashBytes = ReadFile(UnitFile(folder_.path(), "flash", unit));
    run.flash.assign(flashBytes.begin(), flashBytes.end());
    run.log = ReadFile(UnitFile(folder_.path(), "log", unit));
    return run;
}

// Without a launcher each run is a process of its own; with one, a single generated shell script
// holds them all. Both ways fill exitStatuses in the order of `runs`, which the collecting loop at
// the end relies on.
std::vector<BenchRun> UnitBench::RunSideBySide(const Settings &settings,
                                               const std::vector<std::pair<int, std::vector<std::string>>> &runs,
                                               const std::string &input) const {
    WriteFile(folder_.path() / "stdin", input);
    RemoveUnitFiles();
    const auto stream = [](size_t i) { return "run" + std::to_string(i); };
    const auto started = std::chrono::steady_clock::now();
    std::vector<int> exitStatuses;
    if (launcher_.empty()) {
        std::vector<pid_t> pids;
        for (size_t i = 0; i < runs.size(); ++i) {
            // LaunchOnly() and not LaunchFor(): clearing the units' files for the second run could
            // delete what the first, already running, has written.
            pids.push_back(StartProgram(LaunchOnly(settings, runs[i].second, stream(i))));
        }
        for (const pid_t pid : pids) {
            exitStatuses.push_back(WaitForProgram(pid, kHangGuard));
        }
    } else {
        // One launcher holds the units for every run: a shell under it starts the programs side
        // by side, each with its own output, and keeps each one's exit status in a file.
        const auto quoted = [](const std::string &text) {
            std::string quoted = "'";
            for (const char c : text) {
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            }
            return quoted + "'";
        };
        std::string script;
        for (size_t i = 0; i < runs.size(); ++i) {
            script += "( " + quoted((program_.empty() ? kUpdater : program_).string());
            for (const std::string &argument : runs[i].second) {
                script += " " + quoted(argument);
            }
            // The parentheses and "&" put each program and its echo in a background subshell, so
            // $? is that program's own status. For run 0 the files are run0.out, run0.err and
            // run0.status, relative to the launch's folder.
            script += " <stdin >" + stream(i) + ".out 2>" + stream(i) + ".err; echo $? >" + stream(i) + ".status ) &\n";
        }
        // Without this the shell would end while the programs still run, and the status files
        // might not be written yet. A plain wait returns 0, so a program's failure shows only in
        // its status file.
        script += "wait\n";
        // Used for its folder, environment and input; the command is replaced below. The name
        // "bench" keeps the shell's own output apart from the runs' files.
        Launch launch = LaunchOnly(settings, {}, "bench");
        launch.command = launcher_;
        launch.command.insert(launch.command.end(), {"/bin/sh", "-c", script});
        const int launcherStatus = WaitForProgram(StartProgram(launch), kHangGuard);
        for (size_t i = 0; i < runs.size(); ++i) {
            const std::string status = ReadFile(folder_.path() / (stream(i) + ".status"));
            // When the launcher itself fails, each run gets its status negated, for example 3 as
            // -3, which cannot be mistaken for a program's exit status of 0 to 255.
            exitStatuses.push_back(launcherStatus == 0 && !status.empty() ? std::stoi(status) : -launcherStatus);
        }
    }
    std::vector<BenchRun> results;
    for (size_t i = 0; i < runs.size(); ++i) {
        results.push_back(Collect(stream(i), runs[i].first));
        results.back().exitStatus = exitStatuses[i];
        results.back().elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }
    return results;
}

// The empty stream name means that out and err come from the stdout and stderr files, not from a
// side-by-side run's. The exit status stays at its default of -1000.
BenchRun UnitBench::UnitFiles(int unit) const {
    return Collect("", unit);
}

BenchRun UnitBench::Run(const Settings &settings, const std::string &input,
                        const std::vector<std::string> &arguments,
                        std::optional<std::chrono::milliseconds> killAfter) const {
    WriteFile(folder_.path() / "stdin", input);
    const auto started = std::chrono::steady_clock::now();
    // `killAfter` simply takes the place of the hang guard, so a planned kill and a hung run end
    // the same way, with the status of a killed process.
    const int exitStatus = WaitForProgram(StartProgram(LaunchFor(settings, arguments)), killAfter ? *killAfter : kHangGuard);

    BenchRun run = Collect();
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    run.exitStatus = exitStatus;
    return run;
}

// Reads the first unit's summary afresh at each call, so it can serve as a condition for
// KillOnceTrue(). A summary without a mode gives an empty string, not an exception.
std::string UnitBench::UnitMode() const {
    const std::map<std::string, std::string> summary = ParseSummary(ReadFile(folder_.path() / "unit.summary"));
    const auto mode = summary.find("mode");
    return mode == summary.end() ? std::string() : mode->second;
}

// For a program started through RunningOnBench, whose exit status only the caller has. The elapsed
// time is left at zero.
BenchRun UnitBench::Result(int exitStatus) const {
    BenchRun run = Collect();
    run.exitStatus = exitStatus;
    return run;
}

RunningOnBench::RunningOnBench(const UnitBench &bench, const Settings &settings, Input input,
                               const std::vector<std::string> &arguments, bool controllingTerminal)
    : RunningProgram(input) {
    // The base class has already made the pipe or terminal, which Start() puts in place of the
    // stdin file named in this launch. Building the launch also removes the units' files of the
    // run before.
    Launch launch = bench.LaunchFor(settings, arguments);
    launch.terminalControls = controllingTerminal;
    Start(launch);
}

std::optional<int> RunningOnBench::KillOnceTrue(const std::function<bool()> &holds, std::chrono::milliseconds after) {
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    // `holds` is tried first, so it is called at least once even if the program has already ended.
    // The wait of `after` follows however the loop ended.
    while (!holds() && !HasExited() && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(after);
    Signal(SIGKILL);
    return WaitForExit(kHangGuard);
}

void ExpectNothingLost(const BenchRun &run) {
    EXPECT_EQ(run.Count("lost_commands"), 0u) << run.log;
    EXPECT_EQ(run.Count("ignored_requests"), 0u) << run.log;
    EXPECT_EQ(run.Count("rejected_commands"), 0u) << run.log;
}

// Compares the whole of both outputs, so one extra or missing line fails. Standard error can equal
// kConnected alone because Collect() has cut off the emulated unit's notice.
void ExpectThreeBlocksInstalled(const BenchRun &run, const std::string &found) {
    EXPECT_EQ(run.out, kBanner + found + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    EXPECT_EQ(run.err, kConnected);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.flash == FlashAfter(kThreeBlocks)) << "the flash differs from the image";
    ExpectNothingLost(run);
    EXPECT_EQ(run.unit.at("mode"), "application");
    EXPECT_EQ(run.unit.at("version"), "1.5");
}

// An image of 3 bytes gives those 3 and then 130557 bytes of 0xFF. An image longer than kFlashSize
// would be cut to that size.
std::vector<uint8_t> FlashAfter(const std::vector<uint8_t> &image) {
    std::vector<uint8_t> flash = image;
    flash.resize(kFlashSize, 0xFF);
    return flash;
}
