// The bench mode (--all) against emulated units: every PAVO-7 attached updated side by side, each
// by a worker of its own, whatever happens to the others; the summary, the exit status, the
// history and the traces say what happened to each.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/bench_lines.h"
#include "tests/support/files.h"
#include "tests/support/operator_lines.h"
#include "tests/support/unit_bench.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHangGuard = 60s;

// The summary's row of the unit named `name`; empty when there is none.
std::string SummaryRow(const std::string &out, const std::string &name) {
    const std::vector<std::string> rows = SummaryRows(out, name);
    return rows.empty() ? std::string() : rows.front();
}

// Four complete units, each with its own bridge, controller running 1.4, and files.
Settings Units(int count) {
    return {{"PAVO7_EMU_UNITS", std::to_string(count)}};
}
const Settings kFourUnits = Units(4);

// A live line as the bench draws it: the unit's name, the firmware found, the image's version
// and the step or outcome, in columns.
std::string Columns(const std::string &name, const std::string &found, const std::string &image,
                    const std::string &what) {
    char text[256];
    std::snprintf(text, sizeof text, "%-12s %-11s %-6s %s", name.c_str(), found.c_str(), image.c_str(), what.c_str());
    return text;
}

// What every line of a bench's output to a pipe or a file is: its own line, or a unit's line
// that begins with the unit's name; never a progress report left open or two units in one line.
void ExpectWholeNamedLines(const std::string &text, const std::vector<std::string> &names) {
    for (const std::string &line : Lines(text)) {
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        size_t named = 0;
        for (const std::string &name : names) {
            named += line.rfind(name + "  ", 0) == 0 ? 1 : 0;
            // A name inside another unit's line: two units' text in one line.
            if (line.rfind(name + "  ", 0) != 0) {
                EXPECT_EQ(line.find(name + "  "), std::string::npos) << line;
            }
        }
        EXPECT_LE(named, 1u) << line;
    }
}

TEST(AllUnitsTest, OneUnitIsUpdatedAsByASingleRun) {
    UnitBench bench;
    bench.PutImage(kTwoBlocks);
    const BenchRun run = bench.Run({}, "", {"--all"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(run.flash == FlashAfter(kTwoBlocks)) << "the flash differs from the image";
    ExpectNothingLost(run);
    EXPECT_EQ(run.unit.at("version"), "1.5");
    // The bench's banner and prompt, once; the worker's lines under the unit's name.
    EXPECT_EQ(run.out.rfind(kBanner, 0), 0u) << run.out;
    EXPECT_EQ(Occurrences(run.out, kBanner), 1u) << run.out;
    EXPECT_EQ(Occurrences(run.out, kPrompt), 1u) << run.out;
    EXPECT_NE(run.out.find(kFirst + "  Current FW version 1.4\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(kFirst + "  Progress: 50 %\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(kFirst + "  Updated succesfully to FW version 1.5\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(kFirst + "  PAVO-7 Connected\n"), std::string::npos) << run.err;
    EXPECT_EQ(SummaryRow(run.out, kFirst), "1.4 1.5 updated") << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - kPrompt.size()), kPrompt);
    ExpectWholeNamedLines(run.out, {kFirst});
    // One history line, the worker's.
    EXPECT_EQ(Lines(ReadFile(bench.HistoryPath())).size(), 1u);
}

TEST(AllUnitsTest, ThreeUnitsAreUpdatedSideBySideInAboutTheTimeOfOne) {
    UnitBench bench;
    bench.PutImage(kTwoBlocks);
    const BenchRun run = bench.Run(
        With(Units(3), {{"PAVO7_EMU_START_1", "application:1.3"}, {"PAVO7_EMU_START_2", "bootloader"}}), "",
        {"--all"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(SummaryRow(run.out, SerialOf(0)), "1.4 1.5 updated") << run.out;
    EXPECT_EQ(SummaryRow(run.out, SerialOf(1)), "1.3 1.5 updated") << run.out;
    EXPECT_EQ(SummaryRow(run.out, SerialOf(2)), "bootloader 1.5 updated") << run.out;
    EXPECT_EQ(run.err.find("Not updated"), std::string::npos) << run.err;
    for (int unit = 0; unit < 3; ++unit) {
        const BenchRun files = bench.UnitFiles(unit);
        EXPECT_TRUE(files.flash == FlashAfter(kTwoBlocks)) << "unit " << unit << "'s flash differs from the image";
        ExpectNothingLost(files);
        EXPECT_EQ(files.unit.at("version"), "1.5");
    }
    ExpectWholeNamedLines(run.out, {SerialOf(0), SerialOf(1), SerialOf(2)});
    ExpectWholeNamedLines(run.err, {SerialOf(0), SerialOf(1), SerialOf(2)});
    // Each unit has the history line of its own update.
    const std::string history = ReadFile(bench.HistoryPath());
    EXPECT_EQ(Lines(history).size(), 3u) << history;
    for (int unit = 0; unit < 3; ++unit) {
        EXPECT_NE(history.find("\"serial\": \"" + SerialOf(unit) + "\""), std::string::npos) << history;
    }
    // Side by side: every unit's update began before any had ended (each history line holds its
    // update's start, to the millisecond, and its length).
    std::vector<double> starts;
    std::vector<double> ends;
    for (const std::string &line : Lines(history)) {
        const size_t time = line.find("\"time\": \"");
        const size_t seconds = line.find("\"seconds\": ");
        ASSERT_TRUE(time != std::string::npos && seconds != std::string::npos) << line;
        // "2026-12-13T23:21:21.540Z": the second of the day.
        const std::string stamp = line.substr(time + 9, 24);
        const double start =
            std::stod(stamp.substr(11, 2)) * 3600 + std::stod(stamp.substr(14, 2)) * 60 + std::stod(stamp.substr(17, 6));
        starts.push_back(start);
        ends.push_back(start + std::stod(line.substr(seconds + 11)));
    }
    ASSERT_EQ(starts.size(), 3u);
    // A bench that began before midnight and went on after it: the day's turn undone.
    constexpr double kDaySeconds = 86400;
    const double latest = *std::max_element(starts.begin(), starts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        if (latest - starts[i] > kDaySeconds / 2) {
            starts[i] += kDaySeconds;
            ends[i] += kDaySeconds;
        }
    }
    const double lastStart = *std::max_element(starts.begin(), starts.end());
    const double firstEnd = *std::min_element(ends.begin(), ends.end());
    EXPECT_LT(lastStart, firstEnd) << history;
}

// The bench's one key wait ended, and what the run left.
BenchRun Finish(RunningOnBench &run, const UnitBench &bench) {
    run.WaitForOutput(kPrompt, kHangGuard);
    run.PressKey('\n');
    const std::optional<int> status = run.WaitForExit(kHangGuard);
    BenchRun result = bench.Result(status.value_or(-1));
    result.out = run.Out();
    result.err = run.Err();
    return result;
}

// A fault on the first of four units; the other three are updated all the same.
struct FaultCase {
    std::string name;
    Settings settings;
    std::string outcome;       // the first unit's summary row
    bool waitsInBootloader;    // the first unit is left in its bootloader
    bool firstIsSkipped;       // the first bridge is another product's
};

TEST(AllUnitsFaultTest, AFaultOnOneUnitLeavesTheOthersUpdated) {
    const std::string found = "1.4 1.5 ";
    const std::vector<FaultCase> cases = {
        {"cable pulled", {{"PAVO7_EMU_UNPLUG_AT", "0:5"}}, found + "ERROR: Could not ISP_Update.", true, false},
        {"hung controller", {{"PAVO7_EMU_HANG_AT", "0:3"}}, found + "ERROR: Could not ISP_Update.", true, false},
        {"refused packet", {{"PAVO7_EMU_NACK_WRITE", "6"}}, found + "ERROR: Could not ISP_Update.", true, false},
        // Data writes of one block: EnterBootloader, SetBlockIndex, 32 packets, ExitBootloader.
        {"refused ExitBootloader",
         {{"PAVO7_EMU_NACK_WRITE", "35"}},
         found + "ERROR: Could not exit the bootloader mode.",
         true,
         false},
        {"no controller",
         {{"PAVO7_EMU_START", "absent"}},
         "- 1.5 Cannot connect to the PAVO-7. Make sure to connect power cable and USB cable",
         false,
         false},
        {"another product",
         {{"PAVO7_EMU_PRODUCT_0", "ACME-3 Sensor"}},
         "",
         false,
         true},
    };
    // Every case's bench at once, each in its own folder: they are independent as the units are.
    std::vector<std::unique_ptr<UnitBench>> benches;
    std::vector<std::unique_ptr<RunningOnBench>> runs;
    for (const FaultCase &c : cases) {
        benches.push_back(std::make_unique<UnitBench>());
        benches.back()->PutImage(kOneBlock);
        runs.push_back(std::make_unique<RunningOnBench>(*benches.back(), With(kFourUnits, c.settings),
                                                        RunningProgram::Input::kPipe,
                                                        std::vector<std::string>{"--all"}));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const FaultCase &c = cases[i];
        SCOPED_TRACE(c.name);
        const BenchRun run = Finish(*runs[i], *benches[i]);
        const std::string all = run.out + run.err;
        for (int unit = 1; unit < 4; ++unit) {
            EXPECT_EQ(SummaryRow(run.out, SerialOf(unit)), "1.4 1.5 updated") << all;
            const BenchRun files = benches[i]->UnitFiles(unit);
            EXPECT_TRUE(files.flash == FlashAfter(kOneBlock)) << "unit " << unit << "'s flash differs from the image";
            ExpectNothingLost(files);
        }
        const BenchRun first = benches[i]->UnitFiles(0);
        if (c.firstIsSkipped) {
            EXPECT_EQ(run.exitStatus, 0) << all;
            EXPECT_NE(run.err.find("Skipped bridge 0 " + kFirst + ": \"ACME-3 Sensor\" is not a PAVO-7.\n"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(SummaryRow(run.out, kFirst), "") << "another product's bridge was updated";
            EXPECT_TRUE(first.flash.empty()) << "another product's bridge was opened";
            continue;
        }
        EXPECT_EQ(run.exitStatus, 255) << all;
        EXPECT_EQ(SummaryRow(run.out, kFirst), c.outcome) << all;
        EXPECT_NE(run.err.find("Not updated: " + kFirst + ".\n"), std::string::npos) << run.err;
        // The unit left in its bootloader is named with the command that finishes it alone.
        EXPECT_EQ(run.err.find("Waiting in their bootloader: " + kFirst + ". Run pavo7-update --all again to "
                               "finish them, or one at a time:\n  pavo7-update --serial " + kFirst + "\n") !=
                      std::string::npos,
                  c.waitsInBootloader)
            << run.err;
        ASSERT_EQ(first.unit.count("mode"), 1u) << "the first unit wrote no summary";
        EXPECT_EQ(first.unit.at("mode"), c.waitsInBootloader ? "bootloader" : "application");
        EXPECT_EQ(Occurrences(run.out, kPrompt), 1u) << run.out;
    }

    // A second bench run, without the faults, completes the unit left in its bootloader.
    runs.clear();
    for (size_t i = 0; i < cases.size(); ++i) {
        runs.push_back(std::make_unique<RunningOnBench>(*benches[i], kFourUnits, RunningProgram::Input::kPipe,
                                                        std::vector<std::string>{"--all"}));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const FaultCase &c = cases[i];
        SCOPED_TRACE(c.name);
        const BenchRun rerun = Finish(*runs[i], *benches[i]);
        EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
        EXPECT_EQ(SummaryRow(rerun.out, kFirst), c.waitsInBootloader ? "bootloader 1.5 updated" : "1.4 1.5 updated")
            << rerun.out;
        EXPECT_TRUE(rerun.flash == FlashAfter(kOneBlock)) << "the flash differs from the image";
        EXPECT_EQ(rerun.unit.at("mode"), "application");
    }
}

// A stop in the middle of the transfer: sent to the bench alone (kill), which passes it on to
// every worker, or typed on the terminal (Ctrl+C), which reaches every worker itself. Each unit
// stops at its next safe point, and a second bench run finishes them.
struct StopCase {
    std::string name;
    bool typed;  // Ctrl+C on the bench's terminal; otherwise `signal` sent to the bench alone
    int signal;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class AllUnitsStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(AllUnitsStopTest, EveryUnitStopsAtItsSafePointAndTheNextBenchFinishes) {
    const StopCase &c = GetParam();
    const std::vector<uint8_t> image = Image(3000, 9);  // six blocks
    UnitBench bench;
    bench.PutImage(image);
    // The units whose update had completed when the stop came (a loaded machine may start one
    // unit's worker late and let another finish first): those are updated, the others stopped.
    std::vector<bool> doneBefore(4, false);
    {
        RunningOnBench run(bench, kFourUnits,
                           c.typed ? RunningProgram::Input::kTerminalForAll : RunningProgram::Input::kPipe, {"--all"},
                           c.typed);
        // Every unit has had a block: the transfers are under way.
        std::string shown;
        const auto underWay = [&] {
            shown += c.typed ? run.TerminalOutput() : "";
            const std::string &text = c.typed ? shown : run.Out();
            for (int unit = 0; unit < 4; ++unit) {
                const std::string step = c.typed ? "\r\x1b[2K" + Columns(SerialOf(unit), "1.4", "1.9", "Progress: ")
                                                 : SerialOf(unit) + "  Progress: ";
                if (text.find(step) == std::string::npos) {
                    return false;
                }
            }
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (!underWay() && !run.HasExited() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(underWay()) << run.Out() << shown;
        const std::string before = c.typed ? shown + run.TerminalOutput() : run.Out();
        shown = before;
        for (int unit = 0; unit < 4; ++unit) {
            doneBefore[unit] = before.find(c.typed ? "\r\x1b[2K" + Columns(SerialOf(unit), "1.4", "1.9", "updated")
                                                   : SerialOf(unit) + "  Updated succesfully") != std::string::npos;
        }
        ASSERT_FALSE(doneBefore[0] && doneBefore[1] && doneBefore[2] && doneBefore[3]) << "no unit left to stop";
        if (c.typed) {
            run.PressKey('\x03');
        } else {
            run.Signal(c.signal);
        }
        const std::optional<int> status = run.WaitForExit(kHangGuard);
        shown = c.typed ? shown + run.TerminalOutput() : run.Out() + run.Err();
        ASSERT_EQ(status, 255) << shown;
        std::string waiting;
        for (int unit = 0; unit < 4; ++unit) {
            EXPECT_EQ(SummaryRow(shown, SerialOf(unit)), doneBefore[unit] ? "1.4 1.9 updated" : "1.4 1.9 stopped")
                << shown;
            if (!doneBefore[unit]) {
                waiting += (waiting.empty() ? "" : ", ") + SerialOf(unit);
            }
        }
        EXPECT_NE(shown.find("Waiting in their bootloader: " + waiting + ". Run pavo7-update --all again"),
                  std::string::npos)
            << shown;
        // A stopped bench, as a stopped update, ends without a key wait.
        EXPECT_EQ(shown.find(kPrompt), std::string::npos) << shown;
        int stopped = 0;
        for (int unit = 0; unit < 4; ++unit) {
            const BenchRun files = bench.UnitFiles(unit);
            ASSERT_EQ(files.unit.count("mode"), 1u) << "unit " << unit << " wrote no summary";
            EXPECT_EQ(files.unit.at("mode"), doneBefore[unit] ? "application" : "bootloader") << unit;
            EXPECT_EQ(files.flash == FlashAfter(image), doneBefore[unit]) << "unit " << unit << "'s flash";
            EXPECT_EQ(files.Count("lost_commands"), 0u) << "a command to unit " << unit << " was cut off";
            stopped += doneBefore[unit] ? 0 : 1;
        }
        // Each stopped unit's worker wrote a history line that says so.
        const std::string history = ReadFile(bench.HistoryPath());
        EXPECT_EQ(Occurrences(history, "\"outcome\": \"stopped\""), static_cast<size_t>(stopped)) << history;
    }
    const BenchRun rerun = bench.Run(kFourUnits, "", {"--all"});
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.out << rerun.err;
    for (int unit = 0; unit < 4; ++unit) {
        EXPECT_EQ(SummaryRow(rerun.out, SerialOf(unit)), doneBefore[unit] ? "1.9 1.9 updated" : "bootloader 1.9 updated")
            << rerun.out;
        EXPECT_TRUE(bench.UnitFiles(unit).flash == FlashAfter(image)) << "unit " << unit << "'s flash differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, AllUnitsStopTest,
                         testing::Values(StopCase{"SigtermToTheBench", false, SIGTERM},
                                         StopCase{"CtrlCOnTheTerminal", true, SIGINT}),
                         [](const testing::TestParamInfo<StopCase> &info) { return info.param.name; });

TEST(AllUnitsTest, WithoutAPavo7TheBenchSaysWhatASingleUpdateSays) {
    UnitBench bench;
    bench.PutImage(kOneBlock);
    const BenchRun none = bench.Run({{"PAVO7_EMU_START", "no-bridge"}}, "", {"--all"});
    EXPECT_EQ(none.exitStatus, 255);
    EXPECT_EQ(none.out, kBanner + kPrompt);
    EXPECT_EQ(none.err, kOpenFailed);

    const BenchRun other = bench.Run({{"PAVO7_EMU_PRODUCT", "ACME-3 Sensor"}}, "", {"--all"});
    EXPECT_EQ(other.exitStatus, 255);
    EXPECT_EQ(other.out, kBanner + kPrompt);
    EXPECT_EQ(other.err, "Skipped bridge 0 " + kFirst + ": \"ACME-3 Sensor\" is not a PAVO-7.\n" + kOpenFailed);
    EXPECT_FALSE(std::filesystem::exists(bench.HistoryPath())) << "a bench that touched no unit wrote history";

    // The image is checked once, before any unit is touched, as by a single update.
    std::filesystem::remove(bench.ImagePath());
    const BenchRun missing = bench.Run({}, "", {"--all"});
    EXPECT_EQ(missing.exitStatus, 255);
    EXPECT_EQ(missing.out, kBanner + kPrompt);
    EXPECT_EQ(missing.err, kImageNotFound);
}

TEST(AllUnitsTest, UnitsWithASharedSerialNumberOrNoneAreUpdatedAndNamedByTheirIndex) {
    UnitBench bench;
    bench.PutImage(kOneBlock);
    const Settings shared = With(Units(3), {{"PAVO7_EMU_SERIAL_1", kFirst}, {"PAVO7_EMU_SERIAL_2", ""}});
    const BenchRun run = bench.Run(shared, "", {"--all"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::vector<std::string> names = {kFirst + "#0", kFirst + "#1", "#2"};
    for (int unit = 0; unit < 3; ++unit) {
        EXPECT_EQ(SummaryRow(run.out, names[unit]), "1.4 1.5 updated") << run.out;
        EXPECT_TRUE(bench.UnitFiles(unit).flash == FlashAfter(kOneBlock)) << "unit " << unit << "'s flash differs";
    }
    ExpectWholeNamedLines(run.out, names);
    EXPECT_EQ(Occurrences(run.err, "cannot be chosen with --serial"), 1u) << run.err;
    // Each worker's history line names its unit by the bridge's serial number, empty for none.
    const std::string history = ReadFile(bench.HistoryPath());
    EXPECT_EQ(Occurrences(history, "\"serial\": \"" + kFirst + "\""), 2u) << history;
    EXPECT_EQ(Occurrences(history, "\"serial\": \"\""), 1u) << history;

    // --list shows their paths, by which --path chooses one.
    const BenchRun list = bench.Run(shared, "", {"--list"});
    EXPECT_NE(list.out.find("0  " + kFirst + "  \"PAVO-7 Control Unit\"  PAVO-7, controller: application 1.5\n"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("\nDevice paths, for --path:\n0  emulated-cp2112-0\n1  emulated-cp2112-1\n"
                            "2  emulated-cp2112-2\n"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.err.find("cannot be chosen with --serial"), std::string::npos) << list.err;
    bench.PutImage(Image(40, 7));
    const BenchRun chosen = bench.Run(shared, "", {"--path", "emulated-cp2112-2"});
    EXPECT_EQ(chosen.exitStatus, 0) << chosen.err;
    EXPECT_EQ(bench.UnitFiles(2).unit.at("version"), "1.7");
    EXPECT_EQ(bench.UnitFiles(1).unit.count("version"), 0u) << "another unit was opened";
}

TEST(AllUnitsTest, EachUnitWritesItsOwnTraceNamedByItsSerialNumber) {
    UnitBench bench;
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run(Units(2), "", {"--all", "--trace", "pavo7-trace.jsonl"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(bench.Folder() / "pavo7-trace.jsonl"));
    for (const std::string &serial : {SerialOf(0), SerialOf(1)}) {
        const std::string trace = ReadFile(bench.Folder() / ("pavo7-trace-" + serial + ".jsonl"));
        const std::vector<std::string> lines = Lines(trace);
        ASSERT_GE(lines.size(), 2u) << serial;
        // The worker: the bench's host library, then the unit's path.
        EXPECT_NE(lines.front().find("\"--host-library\", \"built-in\", "), std::string::npos)
            << lines.front();
        EXPECT_NE(lines.front().find("\"--path\", \"emulated-cp2112-"), std::string::npos) << lines.front();
        EXPECT_NE(trace.find("Updated succesfully"), std::string::npos) << serial;
        EXPECT_EQ(lines.back().find("\"exit\": 0}"), lines.back().size() - 10) << lines.back();
    }

    // A trace that cannot be created stops the bench before any unit is touched.
    std::filesystem::remove(bench.Folder() / ("pavo7-trace-" + SerialOf(1) + ".jsonl"));
    std::filesystem::create_directory(bench.Folder() / ("pavo7-trace-" + SerialOf(1) + ".jsonl"));
    const BenchRun refused = bench.Run(Units(2), "", {"--all", "--trace", "pavo7-trace.jsonl"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("pavo7-update: cannot write the trace pavo7-trace-" + SerialOf(1) + ".jsonl: "),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(bench.UnitFiles(0).unit.empty() && bench.UnitFiles(1).unit.empty()) << "a unit was touched";
    EXPECT_FALSE(std::filesystem::exists(bench.Folder() / ("pavo7-trace-" + SerialOf(0) + ".jsonl")))
        << "the trace created by the check was left behind";
}

}  // namespace

namespace {

// On a terminal the bench draws one line per unit and redraws them in place (the cursor moved
// up over them, each line erased and written again); the summary follows the last drawing.
TEST(AllUnitsTerminalTest, LiveLinesAreRedrawnInPlaceAndTheSummaryFollows) {
    UnitBench bench;
    bench.PutImage(kTwoBlocks);
    RunningOnBench run(bench, With(kFourUnits, {{"PAVO7_EMU_NACK_WRITE_2", "6"}}),
                       RunningProgram::Input::kTerminalForAll, {"--all"});
    std::string shown = TerminalOutputUntil(run, kPrompt, kHangGuard);
    run.PressKey('x');
    ASSERT_EQ(run.WaitForExit(kHangGuard), 255) << shown;
    shown += run.TerminalOutput();

    const std::string redraw = "\x1b[4A";
    const size_t lastRedraw = shown.rfind(redraw);
    ASSERT_NE(lastRedraw, std::string::npos) << "the live lines were never redrawn:\n" << shown;
    // Drawn once, then only redrawn: every drawing after the first begins by going back up.
    const size_t firstDrawing = shown.find("\r\x1b[2K" + kFirst + " ");
    EXPECT_EQ(Occurrences(shown, "\r\x1b[2K" + kFirst + " "), Occurrences(shown, redraw) + 1) << shown;
    EXPECT_LT(firstDrawing, lastRedraw);
    // The last drawing shows each unit's outcome, and the summary comes after it.
    const std::string last = shown.substr(lastRedraw);
    for (int unit = 0; unit < 4; ++unit) {
        const std::string outcome = unit == 2 ? "ERROR: Could not ISP_Update." : "updated";
        EXPECT_NE(last.find("\r\x1b[2K" + Columns(SerialOf(unit), "1.4", "1.5", outcome) + "\n"), std::string::npos)
            << last;
    }
    const size_t summary = last.find("\nSERIAL ");
    ASSERT_NE(summary, std::string::npos) << last;
    EXPECT_EQ(SummaryRow(last, SerialOf(2)), "1.4 1.5 ERROR: Could not ISP_Update.") << last;
    EXPECT_EQ(last.find("\x1b[", summary), std::string::npos) << "the summary was drawn over";
    // The workers' own lines never reach the terminal but through the live lines.
    EXPECT_EQ(shown.find("Progress: 50 %\r"), std::string::npos) << shown;
    EXPECT_EQ(Occurrences(shown, kPrompt), 1u);
}

}  // namespace
