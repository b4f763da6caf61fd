// pavo7-update, unchanged, with our host library and the system's hidapi (hidraw backend, libudev)
// against the emulated unit behind emulated hidraw nodes: what runs on an operator's Linux machine,
// from enumeration through sysfs to feature-report ioctls, read time-outs and an unplug.
// Nothing here is skipped: a machine where umockdev's preload cannot work fails these tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "hidsmbus/status.h"
#include "tests/support/files.h"
#include "tests/support/launch.h"
#include "tests/support/operator_lines.h"
#include "tests/support/unit_bench.h"

namespace {

const std::string kTestbed = HIDRAW_TESTBED_PATH;
const std::string kProbe = HIDRAW_PROBE_PATH;
const std::string kUpdater = PAVO7_UPDATE_PATH;
const std::string kHostLibrary = HIDSMBUS_LIBRARY_PATH;
const std::string kEmulatedHidapi = EMULATED_HIDAPI_DIR;
// Far longer than any run here; a run that hangs is ended by the testbed with status 124.
const std::string kTimeLimitS = "60";

const std::vector<std::string> kTestbedLaunch = {kTestbed, "--time-limit", kTimeLimitS};

struct ProbeRun {
    std::string out;
    int exitStatus = -1;
};

// The host library's probe (the build's, or `probe`) under the testbed with these arguments, with
// the unit's settings in `settings` only.
ProbeRun Probe(const std::vector<std::string> &arguments, const Settings &settings = {},
               const std::string &probe = kProbe) {
    const TempFolder folder;
    Launch launch;
    launch.command = kTestbedLaunch;
    launch.command.push_back(probe);
    launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
    launch.out = folder.path() / "probe.out";
    launch.err.clear();  // the testbed's and the probe's complaints, where the test's own go
    launch.clearedPrefixes = {"PAVO7_EMU_"};
    launch.environment = {{"LD_LIBRARY_PATH", std::nullopt}};
    for (const auto &[name, value] : settings) {
        launch.environment.emplace_back(name, value);
    }
    ProbeRun run;
    run.exitStatus = RunProgram(launch);
    run.out = ReadFile(launch.out);
    return run;
}

TEST(HidrawUpdateTest, CompleteUpdateLeavesTheImageInFlashAndLosesNothing) {
    UnitBench bench(kTestbedLaunch);
    bench.PutImage(kThreeBlocks);
    ExpectThreeBlocksInstalled(bench.Run({{"PAVO7_EMU_START", "application:1.4"}}));
}

// With two bridges on USB the updater opens the first, behind which the controller sits.
TEST(HidrawUpdateTest, TwoBridgesTheFirstIsUpdated) {
    const ProbeRun probe = Probe({"open"}, {{"PAVO7_EMU_BRIDGES", "2"}});
    EXPECT_EQ(probe.out, "devices 2\npath /dev/hidraw0\nopen 0x00\n");

    UnitBench bench(kTestbedLaunch);
    bench.PutImage(kThreeBlocks);
    const BenchRun run = bench.Run({{"PAVO7_EMU_BRIDGES", "2"}});
    EXPECT_EQ(run.out, kBanner + kCurrent14 + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.flash == FlashAfter(kThreeBlocks)) << "the flash differs from the image";
    ExpectNothingLost(run);
}

// A bench of four units, one node each, two of them sharing a serial number and one without: the
// host library lists each with its own path. Two programs update units 1 and 3 at the same time
// through one testbed; each unit ends with the image, and the units beside them are left.
TEST(HidrawUnitsTest, TwoProgramsUpdateTwoNodesSideBySide) {
    const Settings units = {{"PAVO7_EMU_UNITS", "4"}, {"PAVO7_EMU_SERIAL_0", "00ABCDEF"}, {"PAVO7_EMU_SERIAL_2", ""},
                            {"PAVO7_EMU_SERIAL_3", "00ABCDEF"}, {"PAVO7_EMU_START_3", "application:1.2"}};
    const ProbeRun probe = Probe({"list"}, units);
    EXPECT_EQ(probe.out,
              "devices 4\n0 /dev/hidraw0 \"00ABCDEF\"\n1 /dev/hidraw1 \"0057463B-1\"\n2 /dev/hidraw2 \"\"\n"
              "3 /dev/hidraw3 \"00ABCDEF\"\n");

    UnitBench bench(kTestbedLaunch);
    bench.PutImage(kThreeBlocks);
    const Settings updated = {{"PAVO7_EMU_UNITS", "4"}, {"PAVO7_EMU_START_3", "application:1.2"}};
    const std::vector<BenchRun> runs =
        bench.RunSideBySide(updated, {{1, {"--serial", "0057463B-1"}}, {3, {"--serial", "0057463B-3"}}});
    ASSERT_EQ(runs.size(), 2u);
    ExpectThreeBlocksInstalled(runs[0]);
    ExpectThreeBlocksInstalled(runs[1], Current(1, 2));
    for (const int left : {0, 2}) {
        const BenchRun unit = bench.UnitFiles(left);
        EXPECT_EQ(unit.unit.at("version"), "1.4") << "unit " << left;
        EXPECT_TRUE(unit.flash == FlashAfter({})) << "unit " << left << "'s flash was written";
    }
}

struct ExitPathCase {
    const char *name;
    Settings settings;
    std::string out;
    std::string err;
    const char *modeAfter;
};

void PrintTo(const ExitPathCase &c, std::ostream *os) { *os << c.name; }

class HidrawExitPathTest : public testing::TestWithParam<ExitPathCase> {};

// An unplug must end in the updater's message, not in a read that waits for ever: the testbed
// would end a hung run with status 124.
TEST_P(HidrawExitPathTest, ShowsItsMessagesAndLeavesTheUnit) {
    const ExitPathCase &c = GetParam();
    UnitBench bench(kTestbedLaunch);
    bench.PutImage(kThreeBlocks);
    const BenchRun run = bench.Run(c.settings);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitStatus, 255);
    ASSERT_EQ(run.unit.count("mode"), 1u) << "the emulated unit wrote no summary";
    EXPECT_EQ(run.unit.at("mode"), c.modeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HidrawExitPathTest,
    testing::Values(
        ExitPathCase{"NoBridge", {{"PAVO7_EMU_START", "no-bridge"}}, kBanner + kPrompt, kOpenFailed, "application"},
        ExitPathCase{"OtherProduct",
                     {{"PAVO7_EMU_PRODUCT", "CP2112 HID USB-to-SMBus Bridge"}},
                     kBanner,
                     kNotConnected,
                     "application"},
        ExitPathCase{"UnitAbsent", {{"PAVO7_EMU_START", "absent"}}, kBanner + kPrompt,
                     kConnected + kUnreachable,
                     "application"},
        ExitPathCase{"UnpluggedAtBlockIndex", {{"PAVO7_EMU_UNPLUG_AT", "1:index"}},
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kBlockIndexFailed + kWaitsInBootloader, "bootloader"},
        ExitPathCase{"UnpluggedMidBlock", {{"PAVO7_EMU_UNPLUG_AT", "1:3"}},
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, "bootloader"}),
    [](const testing::TestParamInfo<ExitPathCase> &info) { return info.param.name; });

// A node that the user may not open (its permissions taken away): enumeration through sysfs
// still finds the bridge, opening it fails as an access error, and the operator is told which
// node and why, then the open-failure message. Root may open anything, so a testbed run by root
// runs the programs as nobody, from copies that nobody may read: the checkout may lie in a
// folder that only its owner may enter. Run by another user, the programs run as that user on
// nodes that user may not open.
TEST(HidrawAccessTest, NodeThatMayNotBeOpenedIsNamed) {
    std::cout << (geteuid() == 0 ? "[ as root ] the programs run as nobody, from copies in a folder open to every user\n"
                                 : "[ not root ] the programs run as this user (only root can run them as nobody)\n");
    const FilesForAnotherUser programs{kUpdater, kHostLibrary, kProbe};
    const Settings denied = {{"PAVO7_EMU_OPEN", "permission-denied"}};
    Settings probeSettings = denied;
    probeSettings.push_back({"LD_LIBRARY_PATH", programs.Folder().string()});
    const ProbeRun probe = Probe({"open"}, probeSettings, programs[kProbe]);
    std::ostringstream expected;
    expected << "devices 1\npath /dev/hidraw0\nopen 0x" << std::hex << std::uppercase
             << HIDSMBUS_DEVICE_ACCESS_ERROR << "\n";
    EXPECT_EQ(probe.out, expected.str());
    EXPECT_EQ(probe.exitStatus, 1);

    UnitBench bench(kTestbedLaunch);
    bench.UseProgram(programs[kUpdater]);
    bench.PutImage(kThreeBlocks);
    // The updater may run as another user: it must reach its folder and the image.
    ASSERT_EQ(chmod(bench.Folder().c_str(), 0755), 0);
    const BenchRun run = bench.Run(denied);
    EXPECT_EQ(run.out, kBanner + kPrompt);
    EXPECT_EQ(run.err,
              "No permission to open the bridge at /dev/hidraw0 (Failed to open a device with path "
              "'/dev/hidraw0': Permission denied): see \"ACCESS TO THE BRIDGE\" in man pavo7-update.\n" +
                  kOpenFailed);
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_TRUE(run.announced);
    EXPECT_EQ(run.unit.at("transfers"), "0");

    // On a bench, the permission is the node's: unit 0's is taken away, unit 1's is updated (as
    // nobody, the history cannot be written in the bench's folder: the update's end is checked).
    const BenchRun beside =
        bench.Run({{"PAVO7_EMU_UNITS", "2"}, {"PAVO7_EMU_OPEN_0", "permission-denied"}}, "\n", {"--serial", "0057463B-1"});
    EXPECT_EQ(beside.out, kBanner + kCurrent14 + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    const BenchRun unit = bench.UnitFiles(1);
    EXPECT_TRUE(unit.flash == FlashAfter(kThreeBlocks)) << "unit 1's flash differs from the image";
    EXPECT_EQ(unit.unit.at("version"), "1.5");
    EXPECT_EQ(bench.UnitFiles(0).unit.at("transfers"), "0");
}

// A cable pulled as a write arrives: that write fails, and so does all I/O after it, at once:
// poll() on the node reports the hang-up, so a read does not wait out its response time-out.
TEST(HidrawUnplugTest, IoFailsAtOnceAfterAnUnplug) {
    const ProbeRun probe = Probe({"unplug"}, {{"PAVO7_EMU_UNPLUG_AT", "0:index"}});
    ASSERT_EQ(probe.exitStatus, 0) << probe.out;
    char expected[96];
    std::snprintf(expected, sizeof expected, "open 0x00\nwrite 0x%02X\nrequest 0x%02X\nelapsed_ms",
                  HIDSMBUS_DEVICE_IO_FAILED, HIDSMBUS_DEVICE_IO_FAILED);
    const size_t found = probe.out.find(expected);
    ASSERT_NE(found, std::string::npos) << probe.out;
    std::istringstream read(probe.out.substr(found + std::strlen(expected)));
    double elapsedMs = 0;
    std::string word, status;
    ASSERT_TRUE(read >> elapsedMs >> word >> status) << probe.out;
    char readError[8];
    std::snprintf(readError, sizeof readError, "0x%02X", HIDSMBUS_READ_ERROR);
    EXPECT_EQ(status, readError);
    EXPECT_LT(elapsedMs, 500.0) << "the read waited for its time-out (1000 ms) on a node that is gone";
}

// A read with nothing to come returns after the response time-out, not before it and not long
// after: real hidapi waits in poll() on the node.
class HidrawReadTimeoutTest : public testing::TestWithParam<int> {};

TEST_P(HidrawReadTimeoutTest, ReadWithNothingToComeWaitsTheResponseTimeOut) {
    const int timeoutMs = GetParam();
    // Generous: the machine is shared, and a read that waits twice is caught all the same.
    const double latestMs = timeoutMs + 500.0;
    const ProbeRun probe = Probe({"read-timeout", std::to_string(timeoutMs)});
    ASSERT_EQ(probe.exitStatus, 0) << probe.out;
    std::istringstream lines(probe.out.substr(probe.out.find("elapsed_ms")));
    std::string word, status;
    double elapsedMs = 0;
    int reads = 0;
    char hexStatus[8];
    std::snprintf(hexStatus, sizeof hexStatus, "0x%02X", HIDSMBUS_READ_TIMED_OUT);
    while (lines >> word >> elapsedMs >> word >> status) {
        ++reads;
        EXPECT_EQ(status, hexStatus);
        EXPECT_GE(elapsedMs, timeoutMs);
        EXPECT_LT(elapsedMs, latestMs);
    }
    EXPECT_EQ(reads, 3) << probe.out;
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, HidrawReadTimeoutTest, testing::Values(100, 1000));

}  // namespace

namespace {

// The bench mode through the system's hidapi: four units behind four nodes (/dev/hidraw0 to 3),
// each updated by a worker that opens its own node by its path; a refused packet on one of them
// leaves the other three updated.
TEST(HidrawAllUnitsTest, FourUnitsAreUpdatedSideBySideEachThroughItsOwnNode) {
    UnitBench bench(kTestbedLaunch);
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run({{"PAVO7_EMU_UNITS", "4"}, {"PAVO7_EMU_NACK_WRITE_2", "6"}}, "", {"--all"});
    EXPECT_EQ(run.exitStatus, 255) << run.out << run.err;
    for (int unit = 0; unit < 4; ++unit) {
        const std::string serial = unit == 0 ? "0057463B" : "0057463B-" + std::to_string(unit);
        EXPECT_NE(run.out.find(serial + "  Current FW version 1.4\n"), std::string::npos) << run.out;
        const BenchRun files = bench.UnitFiles(unit);
        if (unit == 2) {
            EXPECT_NE(run.err.find(serial + "  " + kPacketFailed.substr(0, kPacketFailed.size() - 2) + "\n"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(files.unit.at("mode"), "bootloader");
            continue;
        }
        EXPECT_NE(run.out.find(serial + "  Updated succesfully to FW version 1.5\n"), std::string::npos) << run.out;
        EXPECT_TRUE(files.flash == FlashAfter(kOneBlock)) << "unit " << unit << "'s flash differs from the image";
        ExpectNothingLost(files);
    }
    EXPECT_NE(run.err.find("Not updated: 0057463B-2.\n"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// A line of two units, through the system's hidapi under the testbed (nodes added and removed
// while the program runs) and through the stand-in hidapi: unit 1 arrives 1 s after unit 0, each
// is taken away 0.5 s after the host has served it and closed it, and plugged in again 1.5 s
// later. The probe serves every bridge that appears, once; it sees each unit come, go, come back
// and go again, in that order, and no other bridge.
struct LineFront {
    const char *name;
    bool testbed;
};

class HidrawLineTest : public testing::TestWithParam<LineFront> {};

TEST_P(HidrawLineTest, UnitsComeGoAndComeBackEachServedOnceEachTime) {
    constexpr int kDepartures = 4;
    const TempFolder folder;
    Launch launch;
    if (GetParam().testbed) {
        launch.command = kTestbedLaunch;
        launch.environment = {{"LD_LIBRARY_PATH", std::nullopt}};
    } else {
        launch.environment = {{"LD_LIBRARY_PATH", kEmulatedHidapi}};
    }
    // Far longer than the line takes (about 4 s): the probe ends at the fourth departure.
    launch.command.insert(launch.command.end(), {kProbe, "line", "50000", std::to_string(kDepartures)});
    launch.out = folder.path() / "probe.out";
    launch.err.clear();
    launch.clearedPrefixes = {"PAVO7_EMU_"};
    for (const auto &[name, value] : Settings{{"PAVO7_EMU_UNITS", "2"},
                                              {"PAVO7_EMU_ARRIVE_1", "1"},
                                              {"PAVO7_EMU_LEAVE", "0.5"},
                                              {"PAVO7_EMU_COME_BACK", "1.5"}}) {
        launch.environment.emplace_back(name, value);
    }
    EXPECT_EQ(RunProgram(launch), 0);
    const std::string out = ReadFile(launch.out);

    std::map<std::string, std::vector<std::string>> events;  // by serial number
    std::istringstream lines(out);
    for (std::string event, serial, rest; lines >> event >> serial;) {
        std::getline(lines, rest);
        events[serial].push_back(event + rest);
    }
    const std::vector<std::string> twice = {"seen", "served 0x00", "gone", "seen", "served 0x00", "gone"};
    EXPECT_EQ(events.size(), 2u) << out;
    EXPECT_EQ(events["0057463B"], twice) << out;
    EXPECT_EQ(events["0057463B-1"], twice) << out;
}

INSTANTIATE_TEST_SUITE_P(Fronts, HidrawLineTest,
                         testing::Values(LineFront{"Testbed", true}, LineFront{"StandIn", false}),
                         [](const testing::TestParamInfo<LineFront> &info) { return std::string(info.param.name); });

}  // namespace
