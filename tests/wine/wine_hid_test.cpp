// The Windows build through wine's own HID stack: pavo7-update.exe with no DLL beside it, under
// wine inside hidraw-testbed, reaching the emulated units through Windows' HID interfaces as
// wine implements them (SetupDi enumeration, hid.dll, the HID class driver's reads and writes,
// its input buffer) over wine's HID bus driver reading the testbed's hidraw nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/launch.h"
#include "tests/support/operator_lines.h"
#include "tests/support/bench_lines.h"
#include "tests/support/trace_checks.h"
#include "tests/support/trace_file.h"
#include "tests/support/unit_bench.h"
#include "tests/wine/wine_hid.h"
#include "tests/wine/wine_run.h"

namespace {

namespace fs = std::filesystem;

// A bench whose program is a Windows program of the build, copied into the bench's folder (the
// operator's folder: pavo7-update.exe and PAVO7.bin, nothing else), run under wine inside the
// testbed in the test's own prefix.
class WineHidBench : public UnitBench {
public:
    WineHidBench(const WineHidPrefix &prefix, const fs::path &program = WindowsExe())
        : UnitBench(prefix.Launcher()) {
        const fs::path copy = Folder() / program.filename();
        fs::copy_file(program, copy);
        UseProgram(copy);
    }
};

// Each test has a prefix of its own.
class WineHidTest : public testing::Test {
protected:
    WineHidPrefix prefix_;
};

template <typename Case>
class WineHidTableTest : public testing::TestWithParam<Case> {
protected:
    WineHidPrefix prefix_;
};

// Windows ends a process that returns -1 from main with exit code 0xFFFFFFFF; wine hands its
// low byte to Linux.
constexpr int kFailedExitStatus = 255;

// What the operator sees of a complete update of `image` (of `blocks` blocks) that found
// `found`, in the C runtime's text mode.
std::string UpdatedOut(const std::string &found, const std::string &progress) {
    return TextMode(kBanner + found + Updating(5) + progress + Updated(5) + kPrompt);
}

// A complete update of `image`: what the operator saw, the exit status, the image in flash,
// nothing lost, and the unit running 1.5.
void ExpectInstalled(const BenchRun &run, const std::vector<uint8_t> &image, const std::string &found,
                     const std::string &progress) {
    EXPECT_EQ(run.out, UpdatedOut(found, progress));
    EXPECT_EQ(run.err, TextMode(kConnected));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.announced);
    EXPECT_TRUE(run.flash == FlashAfter(image)) << "the flash differs from the image";
    ExpectNothingLost(run);
    EXPECT_EQ(run.unit.at("mode"), "application");
    EXPECT_EQ(run.unit.at("version"), "1.5");
}

TEST_F(WineHidTest, CompleteUpdateLeavesTheImageInFlashAndLosesNothing) {
    WineHidBench bench(prefix_);
    bench.PutImage(kThreeBlocks);
    ExpectInstalled(bench.Run({{"PAVO7_EMU_START", "application:1.4"}}), kThreeBlocks, kCurrent14,
                    kProgressOfThree);
}

// ---- The exit paths that involve the bridge, and the run that finishes the unit ----

struct ExitPathCase {
    const char *name;
    Settings fault;
    std::vector<uint8_t> image;
    std::string out;  // as written; compared in text mode
    std::string err;
    const char *modeAfter;
    // The progress lines of the next run without the fault, which finishes the update from the
    // bootloader; none where the unit was left as it was.
    std::optional<std::string> rerunProgress = std::nullopt;
};

void PrintTo(const ExitPathCase &c, std::ostream *os) { *os << c.name; }

using WineHidExitPathTest = WineHidTableTest<ExitPathCase>;

TEST_P(WineHidExitPathTest, ShowsItsMessagesAndTheNextRunFinishesTheUnit) {
    const ExitPathCase &c = GetParam();
    WineHidBench bench(prefix_);
    bench.PutImage(c.image);
    const BenchRun run = bench.Run(c.fault);
    EXPECT_EQ(run.out, TextMode(c.out));
    EXPECT_EQ(run.err, TextMode(c.err));
    EXPECT_EQ(run.exitStatus, kFailedExitStatus);
    ASSERT_EQ(run.unit.count("mode"), 1u) << "the emulated unit wrote no summary";
    EXPECT_EQ(run.unit.at("mode"), c.modeAfter);
    if (c.rerunProgress) {
        ExpectInstalled(bench.Run({}), c.image, kAlreadyInBootloader, *c.rerunProgress);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WineHidExitPathTest,
    testing::Values(
        ExitPathCase{"NoBridge", {{"PAVO7_EMU_START", "no-bridge"}}, kOneBlock, kBanner + kPrompt, kOpenFailed,
                     "application"},
        // The product check reads the chip's own product string report: wine's
        // HidD_GetProductString would put the manufacturer's name in front.
        ExitPathCase{"NotAPavo7", {{"PAVO7_EMU_PRODUCT", "CP2112 HID USB-to-SMBus Bridge"}}, kOneBlock, kBanner,
                     kNotConnected, "application"},
        ExitPathCase{"UnitAbsent", {{"PAVO7_EMU_START", "absent"}}, kOneBlock, kBanner + kPrompt,
                     kConnected + kUnreachable, "application"},
        // Data write 40 is packet 4 of block 1 (1 enters the bootloader, 33 a block).
        ExitPathCase{"PacketRefused", {{"PAVO7_EMU_REFUSE_WRITE", "40"}}, kTwoBlocks,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, "bootloader", kProgressOfTwo},
        ExitPathCase{"ControllerHungMidBlock", {{"PAVO7_EMU_HANG_AT", "1:5"}}, kTwoBlocks,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, "bootloader", kProgressOfTwo},
        // With one block: write 35 exits the bootloader.
        ExitPathCase{"ExitBootloaderRefused", {{"PAVO7_EMU_REFUSE_WRITE", "35"}}, kOneBlock,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kExitBootloaderFailed + kWaitsInBootloader, "bootloader", kProgressOfOne},
        // The cable pulled as packet 3 of block 1 arrives: Windows fails that write and every
        // call after it (ERROR_DEVICE_NOT_CONNECTED), and the next run finds the bridge again.
        ExitPathCase{"CablePulledMidBlock", {{"PAVO7_EMU_UNPLUG_AT", "1:3"}}, kTwoBlocks,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, "bootloader", kProgressOfTwo}),
    [](const testing::TestParamInfo<ExitPathCase> &info) { return info.param.name; });

// ---- Choosing a unit: --list, --serial, --path ----

// One line of --list about a PAVO-7 bridge: its index, serial number and controller.
struct ListedBridge {
    std::string serial;
    std::string controller;
};

// The bridges that --list showed by index, and the paths it showed for --path by index (each
// as printed, quoted).
void ParseListing(const std::string &out, std::map<int, ListedBridge> *bridges, std::map<int, std::string> *paths) {
    const std::regex bridge(R"(^(\d+)  (\S*)  "PAVO-7 Control Unit"  PAVO-7, controller: (.*)\r$)");
    const std::regex path(R"(^(\d+)  ("\\\\\?\\hid#[^"]*")\r$)");
    std::istringstream lines(out);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, bridge)) {
            (*bridges)[std::stoi(match[1])] = {match[2], match[3]};
        } else if (std::regex_match(line, match, path)) {
            (*paths)[std::stoi(match[1])] = match[2];
        }
    }
}

// Three units: 0 and 1 share a serial number (so --serial cannot choose them, and --list shows
// their paths), unit 1 runs 1.2; unit 2 has a serial number of its own. --serial updates unit 2
// alone; the path that --list showed for the unit running 1.2, pasted after --path without its
// quotes as a shell takes them, updates unit 1 alone.
TEST_F(WineHidTest, ListShowsEachBridgeAndSerialAndPathChooseOne) {
    WineHidBench bench(prefix_);
    bench.PutImage(kOneBlock);
    const Settings units = {{"PAVO7_EMU_UNITS", "3"},
                            {"PAVO7_EMU_SERIAL_0", "00ABCDEF"},
                            {"PAVO7_EMU_SERIAL_1", "00ABCDEF"},
                            {"PAVO7_EMU_START_1", "application:1.2"}};
    const BenchRun list = bench.Run(units, "", {"--list"});
    EXPECT_EQ(list.exitStatus, 0) << list.out << list.err;
    std::map<int, ListedBridge> bridges;
    std::map<int, std::string> paths;
    ParseListing(list.out, &bridges, &paths);
    ASSERT_EQ(bridges.size(), 3u) << list.out;
    std::multiset<std::string> listed;
    int unitOne = -1;
    for (const auto &[index, bridge] : bridges) {
        listed.insert(bridge.serial + " " + bridge.controller);
        if (bridge.controller == "application 1.2") {
            unitOne = index;
        }
    }
    EXPECT_EQ(listed, (std::multiset<std::string>{"00ABCDEF application 1.4", "00ABCDEF application 1.2",
                                                  "0057463B-2 application 1.4"}))
        << list.out;
    ASSERT_EQ(paths.size(), 2u) << list.out;
    ASSERT_EQ(paths.count(unitOne), 1u) << list.out;
    EXPECT_EQ(list.err, TextMode("Bridges that share a serial number or have none cannot be chosen with --serial:\n"
                                 "choose them with --path PATH.\n"));

    const BenchRun bySerial = bench.Run(units, "\n", {"--serial", "0057463B-2"});
    EXPECT_EQ(bySerial.out, UpdatedOut(kCurrent14, kProgressOfOne)) << bySerial.err;
    EXPECT_TRUE(bench.UnitFiles(2).flash == FlashAfter(kOneBlock)) << "unit 2's flash differs from the image";

    const std::string &quoted = paths.at(unitOne);
    const BenchRun byPath = bench.Run(units, "\n", {"--path", quoted.substr(1, quoted.size() - 2)});
    EXPECT_EQ(byPath.out, UpdatedOut(Current(1, 2), kProgressOfOne)) << byPath.err;
    EXPECT_EQ(byPath.exitStatus, 0);
    EXPECT_TRUE(bench.UnitFiles(1).flash == FlashAfter(kOneBlock)) << "unit 1's flash differs from the image";
    EXPECT_EQ(bench.UnitFiles(0).unit.at("version"), "1.4");
    EXPECT_TRUE(bench.UnitFiles(0).flash == FlashAfter({})) << "unit 0's flash was written";
}

// ---- The bench mode ----

// Four units, each updated by a worker that opens its own interface by its path; a packet of
// unit 2 not acknowledged leaves the other three updated.
TEST_F(WineHidTest, AllUpdatesFourUnitsSideBySideAndNamesTheOneThatFailed) {
    WineHidBench bench(prefix_);
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run({{"PAVO7_EMU_UNITS", "4"}, {"PAVO7_EMU_NACK_WRITE_2", "6"}}, "", {"--all"});
    EXPECT_EQ(run.exitStatus, kFailedExitStatus) << run.out << run.err;
    for (int unit = 0; unit < 4; ++unit) {
        const std::string serial = unit == 0 ? "0057463B" : "0057463B-" + std::to_string(unit);
        EXPECT_NE(run.out.find(serial + "  Current FW version 1.4\r\n"), std::string::npos) << run.out;
        const BenchRun files = bench.UnitFiles(unit);
        if (unit == 2) {
            EXPECT_NE(run.err.find(serial + "  " + kPacketFailed.substr(0, kPacketFailed.size() - 2) + "\r\n"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(files.unit.at("mode"), "bootloader");
            continue;
        }
        EXPECT_NE(run.out.find(serial + "  Updated succesfully to FW version 1.5\r\n"), std::string::npos) << run.out;
        EXPECT_TRUE(files.flash == FlashAfter(kOneBlock)) << "unit " << unit << "'s flash differs from the image";
        ExpectNothingLost(files);
    }
    EXPECT_NE(run.err.find("Not updated: 0057463B-2.\r\n"), std::string::npos) << run.err;
}

// ---- The station ----

// The station's lines with the C runtime's text mode undone, so that they read as on Linux.
std::string Unix(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A line through wine's HID stack: units plugged in one after another, none taken away. Wine's
// bus driver holds every node open, so the program's closes never reach a unit and an operator
// of the emulated line never takes one away there (emulator/README.md).
Settings WineLine(int count, const std::string &every) {
    return With(Line(count, every), {{"PAVO7_EMU_LEAVE", "never"}});
}

// Each unit of the line is started once and updated while it stays.
TEST_F(WineHidTest, StationUpdatesEachUnitOfALineOnce) {
    WineHidBench bench(prefix_);
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run(WineLine(3, "1"), "", {"--station=3"});
    const std::string out = Unix(run.out), err = Unix(run.err);
    EXPECT_EQ(run.exitStatus, 0) << out << err;
    for (int unit = 0; unit < 3; ++unit) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(StationTries(err, SerialOf(unit)), 1u) << err;
        EXPECT_EQ(Occurrences(err, SerialOf(unit) + "  updated: unplug it\n"), 1u) << err;
        EXPECT_EQ(SummaryRows(out, SerialOf(unit)), std::vector<std::string>{"1.4 1.5 updated"}) << out;
        const BenchRun files = bench.UnitFiles(unit);
        EXPECT_TRUE(files.flash == FlashAfter(kOneBlock)) << "unit " << unit << "'s flash differs from the image";
        ExpectNothingLost(files);
    }
    EXPECT_NE(err.find("Updated 3, failed 0, in progress 0, "), std::string::npos) << err;
}

using WineHidStationFaultTest = WineHidTableTest<StationFault>;

// A fault on the second unit of a line of three: the others are updated all the same, and the
// faulted one is named with its step and the command that finishes it, which then finishes it.
TEST_P(WineHidStationFaultTest, TheOthersCarryOnAndTheAdvisedCommandFinishesTheFaultedUnit) {
    const StationFault &c = GetParam();
    WineHidBench bench(prefix_);
    bench.PutImage(kOneBlock);
    // Another product's bridge is never started: the station ends with the two PAVO-7s.
    const bool otherProduct = c.message.empty();
    const BenchRun run = bench.Run(With(WineLine(3, "1"), c.settings), "", {otherProduct ? "--station=2" : "--station=3"});
    const std::string out = Unix(run.out), err = Unix(run.err), all = out + err;
    for (const int unit : {0, 2}) {
        EXPECT_EQ(SummaryRows(out, SerialOf(unit)), std::vector<std::string>{"1.4 1.5 updated"}) << all;
        EXPECT_TRUE(bench.UnitFiles(unit).flash == FlashAfter(kOneBlock)) << "unit " << unit << "'s flash differs";
    }
    if (otherProduct) {
        EXPECT_EQ(run.exitStatus, 0) << all;
        EXPECT_EQ(Occurrences(err, "Skipped bridge "), 1u) << err;
        EXPECT_NE(err.find(" " + SerialOf(1) + ": \"ACME-3 Sensor\" is not a PAVO-7.\n"), std::string::npos) << err;
        EXPECT_TRUE(SummaryRows(out, SerialOf(1)).empty()) << "another product's bridge was updated";
        EXPECT_EQ(bench.UnitFiles(1).unit.at("mode"), "application");
        return;
    }
    EXPECT_EQ(run.exitStatus, kFailedExitStatus) << all;
    EXPECT_NE(err.find(SerialOf(1) + "  not updated: " + c.message + " (" + c.step + ")\n"), std::string::npos) << err;
    const std::string command = "pavo7-update --serial " + SerialOf(1);
    EXPECT_NE(err.find(SerialOf(1) + "  waits in its bootloader: plug it in again to finish it, or run " + command +
                       "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(SummaryRows(out, SerialOf(1)), std::vector<std::string>{"1.4 1.5 " + c.message}) << all;
    EXPECT_EQ(bench.UnitFiles(1).unit.at("mode"), "bootloader");
    // The command the station named, run with the unit as it was left (plugged in again, a
    // unit's faults are gone), finishes it.
    const BenchRun finished = bench.Run({{"PAVO7_EMU_UNITS", "3"}}, "\n", {"--serial", SerialOf(1)});
    EXPECT_EQ(finished.exitStatus, 0) << finished.out << finished.err;
    const BenchRun faulted = bench.UnitFiles(1);
    EXPECT_TRUE(faulted.flash == FlashAfter(kOneBlock)) << "the faulted unit's flash differs from the image";
    EXPECT_EQ(faulted.unit.at("version"), "1.5");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WineHidStationFaultTest,
    testing::ValuesIn(StationFaults()),
    [](const testing::TestParamInfo<StationFault> &info) { return info.param.name; });

// ---- The trace ----

// A script of the build's (scripts/NAME) with the build named in `buildVariable`, to its end;
// its exit status, its output in *output.
int RunScript(const std::string &name, const std::vector<std::string> &arguments, const std::string &buildVariable,
              std::string *output) {
    const TempFolder folder;
    Launch launch;
    launch.command = {"/bin/bash", (fs::path(PAVO7_SOURCE_DIR) / "scripts" / name).string()};
    launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
    launch.out = folder.path() / "output";
    launch.err = folder.path() / "output.err";
    launch.clearedPrefixes = {"PAVO7_"};
    launch.environment.emplace_back(buildVariable, PAVO7_LINUX_BUILD_DIR);
    const int status = RunProgram(launch);
    *output = ReadFile(launch.out) + ReadFile(launch.err);
    return status;
}

// pavo7-update.exe --trace with our library records the reports that Windows' HID class driver
// hands over, as on Linux; the trace replays with the Linux build (scripts/replay.sh) and the
// emulated unit's model holds against it (scripts/check-trace.sh).
TEST_F(WineHidTest, TraceRecordsTheReportsAndReplaysAndChecks) {
    WineHidBench bench(prefix_);
    bench.PutImage(kTwoBlocks);
    const BenchRun run = bench.Run({}, "\n", {"--trace", "trace.jsonl"});
    EXPECT_EQ(run.out, UpdatedOut(kCurrent14, kProgressOfTwo));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.flash == FlashAfter(kTwoBlocks)) << "the flash differs from the image";

    const fs::path tracePath = bench.Folder() / "trace.jsonl";
    const Trace trace = ParseTrace(ReadFile(tracePath));
    EXPECT_TRUE(trace.broken.empty()) << testing::PrintToString(trace.broken);
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_EQ(TextMode(trace.Written("stdout")), run.out);
    EXPECT_EQ(trace.lines.back()["exit"], 0);
    EXPECT_GT(ExpectReportsInsideTheirCalls(trace), 0u);
    // The HID class driver hands over a transfer status response whole: 64 bytes, ID 0x16.
    size_t statusReports = 0;
    for (const TraceLine &line : trace.With("report")) {
        if (line["report"] == "read" && line["result"] == 64 &&
            line["bytes"].get<std::string>().rfind("16", 0) == 0) {
            ++statusReports;
        }
    }
    EXPECT_GE(statusReports, 2u * 33u) << "a status report for every confirmed write";

    std::string replayed;
    EXPECT_EQ(RunScript("replay.sh", {tracePath.string(), bench.ImagePath().string()}, "PAVO7_REPLAY_BUILD_DIR",
                        &replayed),
              0)
        << replayed;
    std::string checked;
    EXPECT_EQ(RunScript("check-trace.sh", {tracePath.string()}, "PAVO7_CHECK_BUILD_DIR", &checked), 0) << checked;
    EXPECT_NE(checked.find("0 differences"), std::string::npos) << checked;
}

// ---- Field habits that wine's HID stack passes on ----

struct HabitCase {
    std::string name;
    Settings settings;
    // The log line that shows the habit was played: a case whose habit never shows cannot fail.
    std::string shown;
    // The message of the first packet's step, where the habit cannot be survived; none: the
    // update completes.
    std::optional<std::string> packetFailure = std::nullopt;
};

void PrintTo(const HabitCase &c, std::ostream *os) { *os << c.name; }

using WineHidFieldHabitTest = WineHidTableTest<HabitCase>;

TEST_P(WineHidFieldHabitTest, EndsAsACleanRunOrWithItsStepsMessage) {
    const HabitCase &c = GetParam();
    WineHidBench bench(prefix_);
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run(c.settings);
    EXPECT_NE(run.log.find(c.shown), std::string::npos) << "the habit never showed:\n" << run.log;
    ExpectNothingLost(run);
    EXPECT_EQ(run.Count("unanswered_addresses"), 0u);
    if (c.packetFailure) {
        EXPECT_EQ(run.exitStatus, kFailedExitStatus);
        EXPECT_EQ(run.out, TextMode(kBanner + kCurrent14 + Updating(5) + kPrompt));
        EXPECT_EQ(run.err, TextMode(kConnected + *c.packetFailure + kWaitsInBootloader));
        EXPECT_EQ(run.unit.at("mode"), "bootloader");
        return;
    }
    EXPECT_EQ(run.exitStatus, 0) << run.err << run.log;
    EXPECT_EQ(run.out, UpdatedOut(kCurrent14, kProgressOfOne));
    EXPECT_EQ(run.err, TextMode(kConnected));
    EXPECT_TRUE(run.flash == FlashAfter(kOneBlock)) << "the flash differs from the image";
    EXPECT_EQ(run.unit.at("version"), "1.5");
}

const Settings kEveryReportHabit = {{"PAVO7_EMU_READ_STATUS", "once"},
                                    {"PAVO7_EMU_EMPTY_RESPONSE", "after-read"},
                                    {"PAVO7_EMU_SETUP_REPORTS", "on"}};

Settings With(Settings settings, const Settings &more) {
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Habits, WineHidFieldHabitTest,
    testing::Values(
        // An empty read response held until the next status request (SetBlockIndex's) and sent
        // just before its answer.
        HabitCase{"EmptyResponseBeforeStatus", {{"PAVO7_EMU_EMPTY_RESPONSE", "before-status"}},
                  "just before a status answer"},
        // The unasked idle status of the set-up comes in place of the version read's own answer,
        // still on a slow wire.
        HabitCase{"SetupReportsAndSlowWire", {{"PAVO7_EMU_SETUP_REPORTS", "on"}, {"PAVO7_EMU_WIRE_KHZ", "5"}},
                  "unasked while the SMBus is set up"},
        // A wire at 5 kHz: busy answers while each transfer is still on the bus.
        HabitCase{"SlowWire", {{"PAVO7_EMU_WIRE_KHZ", "5"}}, "transfer status busy"},
        // A packet on the bus for 1.71 s: busy until the response time-out, and the update stops.
        HabitCase{"WireSlowerThanTheResponseTimeOut", {{"PAVO7_EMU_WIRE_KHZ", "0.1"}}, "transfer status busy 03",
                  kPacketFailed},
        // Input reports up to 7 frames after their request.
        HabitCase{"UnevenPolling", {{"PAVO7_EMU_POLL_JITTER_MS", "6"}}, "readable in 6."},
        // Every habit at once but the full queue (its own table, below).
        HabitCase{"AllTogether",
                  With(kEveryReportHabit, {{"PAVO7_EMU_WIRE_KHZ", "5"}, {"PAVO7_EMU_POLL_JITTER_MS", "6"}}),
                  "transfer status busy"}),
    [](const testing::TestParamInfo<HabitCase> &info) { return info.param.name; });

// Without the updater: Windows' enumeration (SetupDi, the HID class's interfaces) shows each
// emulated bridge with the IDs and serial number of its unit, and none where the bridge is off
// USB. A fault here lies in the stack or the testbed, not in the updater.
TEST_F(WineHidTest, WindowsEnumerationShowsEveryBridgeOnUsb) {
    WineHidBench bench(prefix_, WineTestFolder() / "hid_list_probe.exe");
    const BenchRun run = bench.Run({{"PAVO7_EMU_UNITS", "3"},
                                    {"PAVO7_EMU_SERIAL_0", "00ABCDEF"},
                                    {"PAVO7_EMU_START_1", "no-bridge"}});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::regex bridge(R"(10C4:1B23 (\S+) (\\\\\?\\hid#vid_10c4&pid_1b23[^\r\n]*)\r?\n)");
    std::vector<std::string> serials;
    for (auto found = std::sregex_iterator(run.out.begin(), run.out.end(), bridge); found != std::sregex_iterator();
         ++found) {
        serials.push_back((*found)[1]);
    }
    // In no order that Windows promises (wine lists the later node first).
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"0057463B-2", "00ABCDEF"})) << run.out;
}

// Reports that nobody asked for wait when the updater first turns to the chip (a read's complete
// status and its data, version 9.9), with every report unasked at the set-up: on Linux the updater
// drops them before each exchange. Two of them, as in the Linux suites; and 64, as many as the
// HID class driver's input buffer holds (the transport sets it so).
//
// Through wine the queue is the hidraw node's, which wine's HID bus driver reads in processes of
// its own: the reports reach the program's input buffer once those have run, before the updater's
// look for reports waiting (they once came about 95 ms late, while the node's readiness went
// through its terminal and the kernel's work queue).
INSTANTIATE_TEST_SUITE_P(
    FullQueue, WineHidFieldHabitTest,
    testing::Values(HabitCase{"FullQueueOfTwo", With(kEveryReportHabit, {{"PAVO7_EMU_INPUT_QUEUE", "2:drop-oldest"}}),
                              "the host's input queue is full: 2 reports"},
                    HabitCase{"FullQueueOf64", With(kEveryReportHabit, {{"PAVO7_EMU_INPUT_QUEUE", "64:drop-oldest"}}),
                              "the host's input queue is full: 64 reports"}),
    [](const testing::TestParamInfo<HabitCase> &info) { return info.param.name; });

}  // namespace
