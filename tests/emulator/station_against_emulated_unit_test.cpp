// The station (--station) against an emulated line: units plugged in one after another, taken
// away after their update and plugged in again. Each unit is updated once per time it is plugged
// in, whatever happens to the others; the station's lines, the summary, the exit status and the
// history say what happened to each. The cases are tables over fronts: the stand-in build of hidapi,
// and (kHidraw) the system's hidapi over emulated hidraw nodes added and removed as units come and
// go.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "tests/support/files.h"
#include "tests/support/operator_lines.h"
#include "tests/support/bench_lines.h"
#include "tests/support/unit_bench.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHangGuard = 90s;

enum class Front { kStandIn, kHidraw };

std::string NameOf(Front front) { return front == Front::kHidraw ? "Hidraw" : "StandIn"; }
void PrintTo(Front front, std::ostream *os) { *os << NameOf(front); }

// A bench whose runs go through this front.
std::vector<std::string> LauncherFor(Front front) {
    return front == Front::kHidraw ? std::vector<std::string>{HIDRAW_TESTBED_PATH, "--time-limit", "60"}
                                   : std::vector<std::string>{};
}

class StationTest : public testing::TestWithParam<Front> {};

TEST_P(StationTest, EachUnitOfALineIsUpdatedOnceAndAgainOnlyWhenPluggedInAgain) {
    UnitBench bench(LauncherFor(GetParam()));
    bench.PutImage(kTwoBlocks);
    // Four units 0.6 s apart, each update about 1.5 s long: up to three at once. Unit 1 is plugged
    // in again a second after it was taken away; unit 3 is never taken away.
    const Settings line = With(Line(4, "0.6"), {{"PAVO7_EMU_COME_BACK_1", "1"}, {"PAVO7_EMU_LEAVE_3", "never"}});
    const BenchRun run = bench.Run(line, "", {"--station=5"});
    const std::string all = run.out + run.err;
    EXPECT_EQ(run.exitStatus, 0) << all;
    for (int unit = 0; unit < 4; ++unit) {
        SCOPED_TRACE(unit);
        const int times = unit == 1 ? 2 : 1;
        // Started once each time it was plugged in, and never while it stayed.
        EXPECT_EQ(StationTries(run.err, SerialOf(unit)), static_cast<size_t>(times)) << all;
        EXPECT_EQ(Occurrences(run.err, SerialOf(unit) + "  updated: unplug it\n"), static_cast<size_t>(times)) << all;
        const std::vector<std::string> history = HistoryOf(bench, SerialOf(unit));
        ASSERT_EQ(history.size(), static_cast<size_t>(times)) << ReadFile(bench.HistoryPath());
        for (const std::string &entry : history) {
            EXPECT_NE(entry.find("\"outcome\": \"updated\""), std::string::npos) << entry;
        }
        const BenchRun files = bench.UnitFiles(unit);
        EXPECT_TRUE(files.flash == FlashAfter(kTwoBlocks)) << "unit " << unit << "'s flash differs from the image";
        ExpectNothingLost(files);
        EXPECT_EQ(files.unit.at("version"), "1.5");
        std::vector<std::string> rows(static_cast<size_t>(times), "1.4 1.5 updated");
        if (times == 2) {
            rows[1] = "1.5 1.5 updated";
        }
        EXPECT_EQ(SummaryRows(run.out, SerialOf(unit)), rows) << run.out;
    }
    // Each arrival seen, each departure noticed; the tally after each end.
    EXPECT_EQ(Occurrences(run.err, SerialOf(1) + "  seen\n"), 2u) << run.err;
    EXPECT_GE(Occurrences(run.err, SerialOf(1) + "  gone\n"), 1u) << run.err;
    EXPECT_NE(run.err.find("Updated 5, failed 0, in progress 0, "), std::string::npos) << run.err;
    // Side by side: a unit started before the one before it had ended.
    const size_t secondStarted = run.err.find(SerialOf(1) + "  started\n");
    const size_t firstEnded = run.err.find(SerialOf(0) + "  updated: unplug it\n");
    EXPECT_LT(secondStarted, firstEnded) << run.err;

    // The history of the run: its five updates, and how many tries each unit took.
    const std::string runId = RunIdOf(run.err);
    ASSERT_FALSE(runId.empty()) << run.err;
    const BenchRun shown = bench.Run({}, "", {"--history", "--run", runId});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(Occurrences(shown.out, " updated "), 5u) << shown.out;
    EXPECT_NE(shown.out.find("\nSERIAL      TRIES  LAST OUTCOME\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\n" + SerialOf(1) + "      2  updated\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\n" + SerialOf(3) + "      1  updated\n"), std::string::npos) << shown.out;
    const BenchRun other = bench.Run({}, "", {"--history", "--run", "19990101-000000"});
    EXPECT_EQ(other.exitStatus, 0);
    EXPECT_NE(other.out.find("No update in "), std::string::npos) << other.out;
}

// A chip whose serial number was never programmed is listed without one, as a bridge being added
// may be for a moment: it is started once all the same, named by its index, and updated.
TEST_P(StationTest, ABridgeWithNoSerialNumberIsStartedOnceAndUpdated) {
    UnitBench bench(LauncherFor(GetParam()));
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run(With(Line(2, "0.5"), {{"PAVO7_EMU_SERIAL_1", ""}}), "", {"--station=2"});
    const std::string all = run.out + run.err;
    EXPECT_EQ(run.exitStatus, 0) << all;
    EXPECT_EQ(StationTries(run.err), 2u) << run.err;
    EXPECT_EQ(Occurrences(run.err, "  updated: unplug it\n"), 2u) << run.err;
    EXPECT_EQ(StationTries(run.err, SerialOf(0)), 1u) << run.err;
    for (int unit = 0; unit < 2; ++unit) {
        EXPECT_TRUE(bench.UnitFiles(unit).flash == FlashAfter(kOneBlock)) << "unit " << unit << "'s flash differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Fronts, StationTest, testing::Values(Front::kStandIn, Front::kHidraw),
                         [](const testing::TestParamInfo<Front> &info) { return NameOf(info.param); });

// A fault on the second unit of a line of three: the others are updated all the same; the faulted
// one is named with its step and what to do, and, plugged in again, it is finished.
class StationFaultTest : public testing::TestWithParam<std::tuple<Front, StationFault>> {};

TEST_P(StationFaultTest, TheOthersCarryOnAndTheFaultedUnitIsFinishedWhenPluggedInAgain) {
    const auto &[front, c] = GetParam();
    UnitBench bench(LauncherFor(front));
    bench.PutImage(kOneBlock);
    const bool otherProduct = c.message.empty();
    const Settings line = With(With(Line(3, "0.5"), {{"PAVO7_EMU_COME_BACK_1", "1.5"}}), c.settings);
    // Another product's bridge is never started: the three ends are the two PAVO-7s and ... none.
    const std::string limit = otherProduct ? "--station=2" : "--station=4";
    const BenchRun run = bench.Run(line, "", {limit});
    const std::string all = run.out + run.err;
    for (const int unit : {0, 2}) {
        EXPECT_EQ(SummaryRows(run.out, SerialOf(unit)), std::vector<std::string>{"1.4 1.5 updated"}) << all;
        EXPECT_TRUE(bench.UnitFiles(unit).flash == FlashAfter(kOneBlock)) << "unit " << unit << "'s flash differs";
    }
    const BenchRun faulted = bench.UnitFiles(1);
    if (otherProduct) {
        EXPECT_EQ(run.exitStatus, 0) << all;
        EXPECT_EQ(Occurrences(run.err, "Skipped bridge "), 1u) << run.err;
        EXPECT_NE(run.err.find(" " + SerialOf(1) + ": \"ACME-3 Sensor\" is not a PAVO-7.\n"), std::string::npos)
            << run.err;
        EXPECT_TRUE(SummaryRows(run.out, SerialOf(1)).empty()) << "another product's bridge was updated";
        if (front == Front::kHidraw) {
            // The testbed writes each unit's files at its end, opened or not: this one as it was.
            EXPECT_FALSE(faulted.flash == FlashAfter(kOneBlock)) << "another product's bridge was updated";
            EXPECT_EQ(faulted.unit.at("mode"), "application");
        } else {
            EXPECT_TRUE(faulted.flash.empty()) << "another product's bridge was opened";
        }
        return;
    }
    // The fault, its step and what to do; then the unit plugged in again, found in its
    // bootloader and finished: every unit's last try updated it, and none is named as waiting.
    EXPECT_EQ(run.exitStatus, 0) << all;
    EXPECT_EQ(run.err.find("Not updated: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Waiting in their bootloader: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(SerialOf(1) + "  not updated: " + c.message + " (" + c.step + ")\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(SerialOf(1) + "  waits in its bootloader: plug it in again to finish it, or run "
                                         "pavo7-update --serial " +
                           SerialOf(1) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(SummaryRows(run.out, SerialOf(1)),
              (std::vector<std::string>{"1.4 1.5 " + c.message, "bootloader 1.5 updated"}))
        << all;
    EXPECT_TRUE(faulted.flash == FlashAfter(kOneBlock)) << "the faulted unit's flash differs from the image";
    EXPECT_EQ(faulted.unit.at("version"), "1.5");
    // The run's last word on the unit is its update; the history has both tries.
    const std::vector<std::string> history = HistoryOf(bench, SerialOf(1));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_NE(history[0].find("\"failed\": \"" + c.step + "\""), std::string::npos) << history[0];
    EXPECT_NE(history[1].find("\"outcome\": \"updated\""), std::string::npos) << history[1];
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StationFaultTest,
    testing::Combine(
        testing::Values(Front::kStandIn, Front::kHidraw),
        testing::ValuesIn(StationFaults())),
    [](const testing::TestParamInfo<std::tuple<Front, StationFault>> &info) {
        return NameOf(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// A bridge just plugged in whose node cannot be opened yet (as on Linux until udev has given it its
// permissions): the station tries it again, unseen in the tally, and updates it once it opens; one
// that stays refused is named as failed, its open the step, once the station has tried for a while.
// The setting is the drop-in hidapi's alone.
TEST(StationOpenTest, ABridgeNotToBeOpenedAtFirstIsTriedAgainAndOneNeverOpenedFails) {
    struct Case {
        std::string open;
        bool updated;
    };
    // Refused for 1.5 s after it is plugged in: the first try (about half a second after, later on
    // a loaded machine) fails, and one within the station's 2 s of tries opens it.
    for (const Case &c : {Case{"permission-denied-for:1.5", true}, Case{"permission-denied", false}}) {
        SCOPED_TRACE(c.open);
        UnitBench bench;
        bench.PutImage(kOneBlock);
        const BenchRun run = bench.Run(With(Line(2, "0.3"), {{"PAVO7_EMU_OPEN_1", c.open}}), "", {"--station=2"});
        const std::string all = run.out + run.err;
        EXPECT_NE(run.err.find(SerialOf(1) + "  could not be opened yet: trying again\n"), std::string::npos) << all;
        EXPECT_EQ(Occurrences(run.err, SerialOf(1) + "  seen\n"), 1u) << run.err;
        EXPECT_EQ(SummaryRows(run.out, SerialOf(0)), std::vector<std::string>{"1.4 1.5 updated"}) << all;
        const BenchRun files = bench.UnitFiles(1);
        if (c.updated) {
            EXPECT_EQ(run.exitStatus, 0) << all;
            EXPECT_EQ(SummaryRows(run.out, SerialOf(1)), std::vector<std::string>{"1.4 1.5 updated"}) << all;
            EXPECT_TRUE(files.flash == FlashAfter(kOneBlock)) << "unit 1's flash differs from the image";
            EXPECT_NE(run.err.find("Updated 2, failed 0, in progress 0, "), std::string::npos) << run.err;
            EXPECT_EQ(HistoryOf(bench, SerialOf(1)).size(), 1u) << ReadFile(bench.HistoryPath());
            continue;
        }
        EXPECT_EQ(run.exitStatus, 255) << all;
        EXPECT_NE(run.err.find(SerialOf(1) + "  not updated: ERROR: Could not open device. Make sure unit is powered on and USB cable "
                                             "is connected (OpenDevice)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(SerialOf(1) + "  plug it in again to try again\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Updated 1, failed 1, in progress 0, "), std::string::npos) << run.err;
        EXPECT_TRUE(files.flash.empty()) << "a bridge refused to every open was opened";
        // Tried for a while, each try half a second or more after the last failed: never more
        // often than 2 s allow.
        EXPECT_LE(Occurrences(run.err, SerialOf(1) + "  could not be opened yet: trying again\n"), 4u) << run.err;
    }
}

// The processes descended from `ancestor` whose command line holds `part`.
std::vector<pid_t> DescendantsWith(pid_t ancestor, const std::string &part) {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> commands;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return {};
    }
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "PID (NAME) STATE PPID ...": the name may hold blanks, the fields after it do not.
        const size_t close = text.rfind(')');
        std::istringstream fields(close == std::string::npos ? "" : text.substr(close + 1));
        std::string state;
        pid_t ppid = -1;
        fields >> state >> ppid;
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::replace(arguments.begin(), arguments.end(), '\0', ' ');
        parents[pid] = ppid;
        commands[pid] = arguments;
    }
    closedir(proc);
    std::vector<pid_t> found;
    for (const auto &[pid, command] : commands) {
        bool descends = false;
        for (pid_t up = parents[pid]; up > 1 && !descends; up = parents.count(up) != 0 ? parents[up] : 0) {
            descends = up == ancestor;
        }
        if (descends && command.find(part) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

// A stop in the middle of two units' transfers: both stop at their next safe point, and the
// summary says so. One of them is held (SIGSTOP) until a third unit has been plugged in while the
// station stops: that unit is named, and not started.
class StationStopTest : public testing::TestWithParam<Front> {};

TEST_P(StationStopTest, UnitsInProgressStopAtTheirSafePointAndAUnitPluggedInMeanwhileIsNotStarted) {
    const std::vector<uint8_t> image = Image(3000, 9);  // six blocks
    UnitBench bench(LauncherFor(GetParam()));
    bench.PutImage(image);
    const Settings line = {{"PAVO7_EMU_UNITS", "3"},
                           {"PAVO7_EMU_ARRIVE_1", "0.3"},
                           // Long after the stop: the held worker keeps the station stopping.
                           {"PAVO7_EMU_ARRIVE_2", "6"}};
    RunningOnBench run(bench, line, RunningProgram::Input::kPipe, {"--station"});
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    const auto underWay = [&] {
        return run.Out().find(SerialOf(0) + "  Progress: ") != std::string::npos &&
               run.Out().find(SerialOf(1) + "  Progress: ") != std::string::npos;
    };
    while (!underWay() && !run.HasExited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(underWay()) << run.Out() << run.Err();
    // Either worker: each keeps the station stopping while it is held.
    const std::vector<pid_t> held = DescendantsWith(run.Pid(), "--bench-channel");
    ASSERT_EQ(held.size(), 2u) << "the two workers not found";
    kill(held[0], SIGSTOP);
    run.Signal(SIGTERM);
    const bool seen = run.WaitForOutput(SerialOf(2) + "  seen: not started, the station is ending\n", kHangGuard);
    kill(held[0], SIGCONT);
    EXPECT_TRUE(seen) << run.Err();
    const std::optional<int> status = run.WaitForExit(kHangGuard);
    const std::string all = run.Out() + run.Err();
    ASSERT_EQ(status, 255) << all;
    for (int unit = 0; unit < 2; ++unit) {
        EXPECT_EQ(SummaryRows(run.Out(), SerialOf(unit)), std::vector<std::string>{"1.4 1.9 stopped"}) << all;
        const BenchRun files = bench.UnitFiles(unit);
        ASSERT_EQ(files.unit.count("mode"), 1u) << "unit " << unit << " wrote no summary";
        EXPECT_EQ(files.unit.at("mode"), "bootloader");
        EXPECT_EQ(files.Count("lost_commands"), 0u) << "a command to unit " << unit << " was cut off";
        const std::vector<std::string> history = HistoryOf(bench, SerialOf(unit));
        ASSERT_EQ(history.size(), 1u);
        EXPECT_NE(history[0].find("\"outcome\": \"stopped\""), std::string::npos) << history[0];
    }
    EXPECT_TRUE(SummaryRows(run.Out(), SerialOf(2)).empty()) << all;
    const BenchRun third = bench.UnitFiles(2);
    if (GetParam() == Front::kHidraw) {
        // The testbed writes each unit's files at its end, opened or not: this one as it was.
        EXPECT_EQ(third.unit.at("mode"), "application");
        EXPECT_EQ(third.unit.at("version"), "1.4");
    } else {
        EXPECT_TRUE(third.unit.empty()) << "the unit plugged in while the station stopped was opened";
    }
    EXPECT_EQ(run.Err().find(SerialOf(2) + "  started"), std::string::npos) << all;
    EXPECT_NE(run.Err().find("Waiting in their bootloader: " + SerialOf(0) + ", " + SerialOf(1) + ". "),
              std::string::npos)
        << all;
    // A stopped station, as a stopped update, ends without a key wait.
    EXPECT_EQ(all.find(kPrompt), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Fronts, StationStopTest, testing::Values(Front::kStandIn, Front::kHidraw),
                         [](const testing::TestParamInfo<Front> &info) { return NameOf(info.param); });

// On a terminal: live lines, a line per end, the tally, then the summary of every try. At the end,
// what a unit's last failed try wrote beyond its message follows (a node without permission);
// a try that a later one superseded says nothing more (the unit finished when plugged in again).
TEST(StationTerminalTest, TheLastTryOfAUnitSaysWhatElseWentWrongAndASupersededOneIsSilent) {
    UnitBench bench;
    bench.PutImage(kOneBlock);
    const Settings line = With(Line(3, "0.5"), {{"PAVO7_EMU_NACK_WRITE_1", "6"},
                                                {"PAVO7_EMU_COME_BACK_1", "1"},
                                                {"PAVO7_EMU_OPEN_2", "permission-denied"}});
    RunningOnBench run(bench, line, RunningProgram::Input::kTerminalForAll, {"--station=4"});
    std::string shown = TerminalOutputUntil(run, kPrompt, kHangGuard);
    run.PressKey('x');
    ASSERT_EQ(run.WaitForExit(kHangGuard), 255) << shown;
    shown += run.TerminalOutput();

    EXPECT_NE(shown.find(SerialOf(1) + "  not updated: ERROR: Could not ISP_Update. (ISP_Update)"), std::string::npos)
        << shown;
    EXPECT_EQ(Occurrences(shown, SerialOf(1) + "  updated: unplug it"), 1u) << shown;
    // The summary's heading, after the live lines' own.
    const size_t summary = shown.rfind("\nSERIAL ");
    ASSERT_NE(summary, std::string::npos) << shown;
    const size_t tally = shown.rfind("Updated 2, failed 2, in progress 0, ", summary);
    ASSERT_NE(tally, std::string::npos) << shown;
    const std::string after = shown.substr(tally, summary - tally);
    EXPECT_NE(after.find(SerialOf(2) + "  No permission to open the bridge at emulated-cp2112-2 "), std::string::npos)
        << after;
    EXPECT_EQ(after.find(SerialOf(1) + "  "), std::string::npos) << "a superseded try spoke at the end:\n" << after;
    EXPECT_EQ(SummaryRows(shown, SerialOf(1)),
              (std::vector<std::string>{"1.4 1.5 ERROR: Could not ISP_Update.", "bootloader 1.5 updated"}))
        << shown;
}

// A unit left in its bootloader by a single update is named with the command that finishes that
// unit: a plain run opens the first bridge found, which may be another unit's.
TEST(FinishCommandTest, TheAdviceNamesTheCommandThatChoosesTheUnitAgain) {
    struct Case {
        std::vector<std::string> arguments;
        std::string advice;
    };
    const std::string waits = "The unit waits in its bootloader: run ";
    const std::vector<Case> cases = {
        {{}, waits + "pavo7-update again to finish the update.\n"},
        {{"--serial", SerialOf(1)}, waits + "pavo7-update --serial " + SerialOf(1) + " to finish the update.\n"},
        {{"--path", "emulated-cp2112-1"}, waits + "pavo7-update --path emulated-cp2112-1 to finish the update.\n"},
        // An image that is not the default is named, quoted for the shell.
        {{"--serial", SerialOf(1), "my image's.bin"},
         waits + "pavo7-update --serial " + SerialOf(1) + " 'my image'\\''s.bin' to finish the update.\n"},
    };
    for (const Case &c : cases) {
        UnitBench bench;
        bench.PutImage(kOneBlock);
        WriteFile(bench.Folder() / "my image's.bin", std::string(kOneBlock.begin(), kOneBlock.end()));
        const int unit = c.arguments.empty() ? 0 : 1;
        const BenchRun run = bench.Run({{"PAVO7_EMU_UNITS", "2"}, {"PAVO7_EMU_NACK_WRITE_" + std::to_string(unit), "6"}},
                                       "\n", c.arguments);
        EXPECT_EQ(run.exitStatus, 255) << run.err;
        EXPECT_NE(run.err.find(kPacketFailed + c.advice), std::string::npos) << run.err;
    }
}

}  // namespace
