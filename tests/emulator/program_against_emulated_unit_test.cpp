// pavo7-update, unchanged, against the emulated unit: through our host library and the emulated
// hidapi to the emulated bridge and controller. What the operator sees on every exit path, what
// the unit holds afterwards, recovery by the next run, lost commands, listing and choosing units.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/support/operator_lines.h"
#include "tests/support/unit_bench.h"

namespace {

TEST(UpdateTest, CompleteUpdateLeavesTheImageInFlashAndLosesNothing) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun run = bench.Run({{"PAVO7_EMU_START", "application:1.4"}});
    ExpectThreeBlocksInstalled(run);
    EXPECT_TRUE(run.announced);
}

TEST(UpdateTest, NextRunReadsTheNewVersionAndAnotherImageReplacesTheFirst) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    ASSERT_EQ(bench.Run({}).exitStatus, 0);

    // Flash can only be programmed from 1 to 0: every byte of the second image lands only if
    // each block was erased before its packets.
    const std::vector<uint8_t> second = Image(1100, 12, 0x5A);
    bench.PutImage(second);
    const BenchRun run = bench.Run({});
    EXPECT_EQ(run.out, kBanner + Current(1, 5) + Updating(12) + kProgressOfThree + Updated(12) + kPrompt);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.flash == FlashAfter(second)) << "the flash differs from the second image";
    ExpectNothingLost(run);
    EXPECT_EQ(run.unit.at("version"), "1.12");
}

struct ExitPathCase {
    const char *name;
    Settings settings;
    std::optional<std::vector<uint8_t>> image;
    std::string out;
    std::string err;
    int exitStatus;
    const char *modeAfter;  // where the controller is left; null when the unit is never used
};

void PrintTo(const ExitPathCase &c, std::ostream *os) { *os << c.name; }

class ExitPathTest : public testing::TestWithParam<ExitPathCase> {};

TEST_P(ExitPathTest, ShowsItsMessagesAndLeavesTheUnit) {
    const ExitPathCase &c = GetParam();
    UnitBench bench;
    if (c.image) {
        bench.PutImage(*c.image);
    }
    const BenchRun run = bench.Run(c.settings);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.announced, c.modeAfter != nullptr) << "the notice comes with every use of the emulated unit";
    if (c.modeAfter == nullptr) {
        EXPECT_TRUE(run.unit.empty()) << "the emulated unit was used";
    } else {
        ASSERT_EQ(run.unit.count("mode"), 1u) << "the emulated unit was never used";
        EXPECT_EQ(run.unit.at("mode"), c.modeAfter);
    }
}

// Data writes: 1 enters the bootloader, each block takes 33 (SetBlockIndex and 32 packets), so
// the three blocks end with write 100 and write 101 leaves the bootloader.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExitPathTest,
    testing::Values(
        ExitPathCase{"ImageMissing", {}, std::nullopt, kBanner + kPrompt, kImageNotFound, 255,
                     nullptr},
        ExitPathCase{"NoBridge", {{"PAVO7_EMU_START", "no-bridge"}}, kThreeBlocks, kBanner + kPrompt, kOpenFailed,
                     255, "application"},
        ExitPathCase{"OtherProduct",
                     {{"PAVO7_EMU_PRODUCT", "CP2112 HID USB-to-SMBus Bridge"}},
                     kThreeBlocks,
                     kBanner,
                     kNotConnected,
                     255,
                     "application"},
        ExitPathCase{"UnitAbsent", {{"PAVO7_EMU_START", "absent"}}, kThreeBlocks, kBanner + kPrompt,
                     kConnected + kUnreachable,
                     255, "application"},
        ExitPathCase{"EnterBootloaderRefused", {{"PAVO7_EMU_REFUSE_WRITE", "1"}}, kThreeBlocks,
                     kBanner + kCurrent14 + kPrompt, kConnected + kEnterBootloaderFailed,
                     255, "application"},
        ExitPathCase{"ImageVanished", {{"PAVO7_EMU_VANISH", "PAVO7.bin"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + kPrompt, kConnected + kInputNotFound + kWaitsInBootloader,
                     255, "bootloader"},
        ExitPathCase{"UnpluggedAtBlockIndex", {{"PAVO7_EMU_UNPLUG_AT", "1:index"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kBlockIndexFailed + kWaitsInBootloader, 255,
                     "bootloader"},
        ExitPathCase{"UnpluggedMidBlock", {{"PAVO7_EMU_UNPLUG_AT", "1:3"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, 255, "bootloader"},
        ExitPathCase{"PacketRefused", {{"PAVO7_EMU_REFUSE_WRITE", "40"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, 255, "bootloader"},
        ExitPathCase{"ExitBootloaderRefused", {{"PAVO7_EMU_REFUSE_WRITE", "101"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfThree + kPrompt,
                     kConnected + kExitBootloaderFailed + kWaitsInBootloader, 255,
                     "bootloader"},
        // The system refuses the node: the technician learns which node and where to look.
        ExitPathCase{"PermissionDenied", {{"PAVO7_EMU_OPEN", "permission-denied"}}, kThreeBlocks,
                     kBanner + kPrompt,
                     "No permission to open the bridge at emulated-cp2112-0 (Failed to open a device with path "
                     "'emulated-cp2112-0': Permission denied): see \"ACCESS TO THE BRIDGE\" in man pavo7-update.\n" +
                         kOpenFailed,
                     255, "application"},
        ExitPathCase{"AlreadyInBootloader", {{"PAVO7_EMU_START", "bootloader"}}, kThreeBlocks,
                     kBanner + kAlreadyInBootloader + Updating(5) + kProgressOfThree + Updated(5) + kPrompt,
                     kConnected, 0, "application"}),
    [](const testing::TestParamInfo<ExitPathCase> &info) { return info.param.name; });

TEST(RecoveryTest, InterruptedUpdateIsFinishedByTheNextRun) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun interrupted = bench.Run({{"PAVO7_EMU_UNPLUG_AT", "1:3"}});
    ASSERT_EQ(interrupted.exitStatus, 255);
    ASSERT_EQ(interrupted.err, kConnected + kPacketFailed + kWaitsInBootloader);
    ASSERT_EQ(interrupted.unit.at("mode"), "bootloader");
    ASSERT_FALSE(interrupted.flash == FlashAfter(kThreeBlocks));

    ExpectThreeBlocksInstalled(bench.Run({}), kAlreadyInBootloader);

    EXPECT_EQ(bench.Run({}).out.rfind(kBanner + Current(1, 5), 0), 0u);
}

// What the unit holds is in its files at every instant: an updater killed at any moment leaves
// a flash that holds the image up to some packet and is erased after it, a state file that holds
// the same or the packet being written as well, and the next run finishes the update. The
// instants are counted from the moment the unit has entered its bootloader, which a slow start on
// a loaded machine does not move: in the pause before the first block (1055 ms), in block 0 and
// about its end (each block takes some 215 ms).
TEST(RecoveryTest, UpdaterKilledAtAnyInstantLeavesTheUnitsStateInItsFiles) {
    const std::vector<uint8_t> image = Image(1024, 9);
    const std::vector<uint8_t> after = FlashAfter(image);
    for (const int killAfterMs : {0, 200, 1150, 1250}) {
        SCOPED_TRACE("killed " + std::to_string(killAfterMs) + " ms after the unit entered its bootloader");
        UnitBench bench;
        bench.PutImage(image);
        std::optional<int> exitStatus;
        {
            RunningOnBench run(bench, {}, RunningOnBench::Input::kPipe);
            exitStatus = run.KillOnceTrue([&] { return bench.UnitMode() == "bootloader"; },
                                          std::chrono::milliseconds(killAfterMs));
        }
        const BenchRun killed = bench.Result(exitStatus.value_or(-1));
        ASSERT_EQ(killed.exitStatus, 128 + SIGKILL) << "ended before it was killed: " << killed.out << killed.err;
        ASSERT_EQ(killed.flash.size(), after.size());
        // The image up to a packet's end, erased bytes after it.
        const size_t programmed = static_cast<size_t>(
            std::mismatch(killed.flash.begin(), killed.flash.end(), after.begin()).first - killed.flash.begin());
        const size_t packetEnd = programmed / 16 * 16;
        EXPECT_TRUE(std::all_of(killed.flash.begin() + static_cast<std::ptrdiff_t>(packetEnd), killed.flash.end(),
                                [](uint8_t byte) { return byte == 0xFF; }))
            << "programmed up to " << programmed;
        // The unit writes each change to its state file first, then to its flash file: killed
        // between the two writes, the state file holds one packet more.
        const std::string state = ReadFile(bench.StatePath());
        ASSERT_GE(state.size(), after.size());
        const std::string stateFlash = state.substr(state.size() - after.size());
        const auto programmedUpTo = [&](size_t end) {
            std::string flash(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(std::min(end, after.size())));
            flash.resize(after.size(), '\xFF');
            return flash;
        };
        EXPECT_TRUE(stateFlash == programmedUpTo(packetEnd) || stateFlash == programmedUpTo(packetEnd + 16))
            << "the state file's flash is neither the flash file's nor one packet more";
        EXPECT_EQ(killed.unit.at("mode"), programmed > 0 ? "bootloader" : killed.unit.at("mode"));

        const BenchRun next = bench.Run({});
        EXPECT_EQ(next.exitStatus, 0) << next.out << next.err;
        EXPECT_TRUE(next.flash == after) << "the next run did not finish the update";
    }
}

// The bridge's log lines of the transfers that reached the bus, in order.
std::vector<std::string> BusTransfers(const std::string &log) {
    std::vector<std::string> transfers;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("bridge: write to") != std::string::npos ||
            line.find("bridge: address read") != std::string::npos) {
            transfers.push_back(line);
        }
    }
    return transfers;
}

// Faults of the controller that lose a command: the updater stops at the first lost command
// with that command's message, and sends nothing after it. The controller stays in its
// bootloader, and the next run, with the fault gone, installs the whole image.
struct LostCommandCase {
    const char *name;
    Settings fault;
    std::string progress;  // the progress lines written before the failure
    std::string err;       // the failed command's message
    bool prompt;           // its exit path waits for a key
    const char *lostWrite;  // the bytes of the write that the controller did not acknowledge
};

void PrintTo(const LostCommandCase &c, std::ostream *os) { *os << c.name; }

class LostCommandTest : public testing::TestWithParam<LostCommandCase> {};

TEST_P(LostCommandTest, StopsTheUpdateAndTheNextRunRecovers) {
    const LostCommandCase &c = GetParam();
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun failed = bench.Run(c.fault);
    EXPECT_EQ(failed.out, kBanner + kCurrent14 + Updating(5) + c.progress + (c.prompt ? kPrompt : ""));
    // Every one of these failures comes after EnterBootloader.
    EXPECT_EQ(failed.err, kConnected + c.err + kWaitsInBootloader);
    EXPECT_EQ(failed.exitStatus, 255);
    EXPECT_EQ(failed.Count("lost_commands"), 1u) << failed.log;
    EXPECT_EQ(failed.unit.at("mode"), "bootloader");
    const std::vector<std::string> transfers = BusTransfers(failed.log);
    ASSERT_FALSE(transfers.empty());
    EXPECT_NE(transfers.back().find(std::string("[") + c.lostWrite), std::string::npos)
        << "the lost write is the last on the bus: " << transfers.back();
    EXPECT_NE(transfers.back().find("address not acknowledged"), std::string::npos) << transfers.back();

    ExpectThreeBlocksInstalled(bench.Run({}), kAlreadyInBootloader);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LostCommandTest,
    testing::Values(
        // Every controller time a hundredfold: the 50 s restart outlasts the 1055 ms before the
        // first block by far. (Where exactly a restart becomes too long is for the model's
        // tests, on instants of their choosing; a run in real time decides only by wide margins.)
        LostCommandCase{"SlowController", {{"PAVO7_EMU_TIME_SCALE", "100"}}, "", kBlockIndexFailed, true, "01 00]"},
        // A 200 ms erase runs far past the first packet, 5 to 6 ms after its SetBlockIndex.
        LostCommandCase{"SlowErase", {{"PAVO7_EMU_ERASE_MS", "200"}}, "", kPacketFailed, true, "41 10"},
        LostCommandCase{"HangAfterEnterBootloader", {{"PAVO7_EMU_HANG_AT", "0:index"}}, "", kBlockIndexFailed, true,
                        "01 00]"},
        LostCommandCase{"HangMidBlock", {{"PAVO7_EMU_HANG_AT", "1:5"}}, kProgressOfOne, kPacketFailed, true,
                        "41 10"},
        LostCommandCase{"HangAtBlockIndex", {{"PAVO7_EMU_HANG_AT", "2:index"}}, "Progress: 00 %\rProgress: 33 %\r",
                        kBlockIndexFailed, true, "01 02]"},
        LostCommandCase{"HangBeforeExitBootloader", {{"PAVO7_EMU_HANG_AT", "3:index"}}, kProgressOfThree, kExitBootloaderFailed,
                        true, "02 00]"},
        // Data write 40 is packet 4 of block 1 (1 enters the bootloader, 33 a block).
        LostCommandCase{"OnePacketLost", {{"PAVO7_EMU_NACK_WRITE", "40"}}, kProgressOfOne, kPacketFailed, true,
                        "41 10"},
        LostCommandCase{"ExitBootloaderLost", {{"PAVO7_EMU_NACK_WRITE", "101"}}, kProgressOfThree, kExitBootloaderFailed, true,
                        "02 00]"}),
    [](const testing::TestParamInfo<LostCommandCase> &info) { return info.param.name; });

// A controller too slow for the updater's pacing fails every run, and never as a success: the
// first run loses the first SetBlockIndex to the 50 s restart; the next run finds the controller
// in its bootloader and stops at the first packet, which comes 5 to 6 ms into the 300 ms erase
// of its block.
TEST(LostCommandTest, TooSlowAControllerIsNeverReportedUpdated) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const Settings slow = {{"PAVO7_EMU_TIME_SCALE", "100"}};
    ASSERT_EQ(bench.Run(slow).exitStatus, 255);
    const BenchRun again = bench.Run(slow);
    EXPECT_EQ(again.out, kBanner + kAlreadyInBootloader + Updating(5) + kPrompt);
    EXPECT_EQ(again.err, kConnected + kPacketFailed + kWaitsInBootloader);
    EXPECT_EQ(again.exitStatus, 255);
    EXPECT_EQ(again.Count("lost_commands"), 1u);
}

TEST(BenchTest, MistypedSettingIsReportedAndTheDefaultKept) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun run = bench.Run({{"PAVO7_EMU_START", "no-bridge"}, {"PAVO7_EMU_TIME_SCALE", "fast"}});
    EXPECT_NE(run.err.find("PAVO7_EMU_TIME_SCALE=fast"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(kOpenFailed), std::string::npos);
}

// Units attached beside the first: a bridge that is not a PAVO-7, a PAVO-7 in its bootloader,
// and one whose controller does not answer.
const Settings kFourBridges = {{"PAVO7_EMU_BRIDGES", "4"},
                               {"PAVO7_EMU_PRODUCT_1", "CP2112 HID USB-to-SMBus Bridge"},
                               {"PAVO7_EMU_START_2", "bootloader"},
                               {"PAVO7_EMU_START_3", "absent"}};

// The SMBus writes that the bridges' log shows.
size_t BusWrites(const BenchRun &run) {
    size_t writes = 0;
    for (size_t at = run.log.find("bridge: write to "); at != std::string::npos;
         at = run.log.find("bridge: write to ", at + 1)) {
        ++writes;
    }
    return writes;
}

TEST(ListTest, ListsEveryBridgeWithItsControllerAndWritesNothing) {
    UnitBench bench;
    Settings settings = kFourBridges;
    settings.push_back({"PAVO7_EMU_START", "application:1.9"});
    const BenchRun run = bench.Run(settings, "", {"--list"});
    EXPECT_EQ(run.out,
              "0  0057463B  \"PAVO-7 Control Unit\"  PAVO-7, controller: application 1.9\n"
              "1  0057463B-1  \"CP2112 HID USB-to-SMBus Bridge\"  not a PAVO-7\n"
              "2  0057463B-2  \"PAVO-7 Control Unit\"  PAVO-7, controller: bootloader\n"
              "3  0057463B-3  \"PAVO-7 Control Unit\"  PAVO-7, controller: no answer\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.unit.at("mode"), "application");
    EXPECT_EQ(run.unit.at("version"), "1.9");
    EXPECT_EQ(BusWrites(run), 0u) << run.log;
    EXPECT_NE(run.log.find("bridge: address read"), std::string::npos) << "the log shows reads";
}

TEST(ListTest, WithoutAPavo7EndsWithStatusOne) {
    struct Case {
        Settings settings;
        std::string out;
        std::string err;
    };
    for (const Case &c :
         {Case{{{"PAVO7_EMU_START", "no-bridge"}}, "", "No bridge with the USB IDs of a PAVO-7 is attached.\n"},
          Case{{{"PAVO7_EMU_PRODUCT", "CP2112"}}, "0  0057463B  \"CP2112\"  not a PAVO-7\n", ""}}) {
        UnitBench bench;
        const BenchRun run = bench.Run(c.settings, "", {"--list"});
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitStatus, 1);
    }
}

TEST(ListTest, NodeWithoutPermissionIsNamed) {
    UnitBench bench;
    const BenchRun run = bench.Run({{"PAVO7_EMU_OPEN", "permission-denied"}}, "", {"--list"});
    EXPECT_EQ(run.out, "0  0057463B  cannot be opened\n");
    EXPECT_NE(run.err.find("No permission to open the bridge at emulated-cp2112-0"), std::string::npos) << run.err;
    EXPECT_EQ(run.exitStatus, 1);
}

TEST(SerialTest, UpdatesTheUnitOfThatSerialNumberOnly) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun run =
        bench.Run({{"PAVO7_EMU_BRIDGES", "2"}, {"PAVO7_EMU_START_1", "application:1.2"}}, "\n",
                  {"--serial", "0057463B-1"});
    EXPECT_EQ(run.out, kBanner + Current(1, 2) + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    EXPECT_EQ(run.exitStatus, 0);
    // The first unit is left as it was.
    EXPECT_EQ(run.unit.at("mode"), "application");
    EXPECT_EQ(run.unit.at("version"), "1.4");
    EXPECT_TRUE(run.flash == FlashAfter({})) << "the first unit's flash was written";
    EXPECT_EQ(BusWrites(run), 1u + 3u * 33u + 1u);
}

// A bench of three units: two programs update units 1 and 2 at the same time, each with its own
// unit's controller, flash and files; unit 0, which neither opened, gets no files. A later
// program finds each unit as they left it.
TEST(UnitsTest, TwoProgramsUpdateTwoUnitsSideBySide) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const Settings units = {{"PAVO7_EMU_UNITS", "3"}, {"PAVO7_EMU_START_2", "application:1.2"}};
    const std::vector<BenchRun> runs =
        bench.RunSideBySide(units, {{1, {"--serial", "0057463B-1"}}, {2, {"--serial", "0057463B-2"}}});
    ASSERT_EQ(runs.size(), 2u);
    ExpectThreeBlocksInstalled(runs[0]);
    ExpectThreeBlocksInstalled(runs[1], Current(1, 2));
    EXPECT_TRUE(runs[0].announced);
    EXPECT_EQ(BusWrites(runs[1]), 1u + 3u * 33u + 1u) << "the unit's log holds another unit's writes";
    EXPECT_FALSE(std::filesystem::exists(bench.Folder() / "unit.summary")) << "unit 0 was taken up";
    EXPECT_FALSE(std::filesystem::exists(bench.Folder() / "unit.state")) << "unit 0 was taken up";

    const BenchRun list = bench.Run(units, "", {"--list"});
    EXPECT_EQ(list.out,
              "0  0057463B  \"PAVO-7 Control Unit\"  PAVO-7, controller: application 1.4\n"
              "1  0057463B-1  \"PAVO-7 Control Unit\"  PAVO-7, controller: application 1.5\n"
              "2  0057463B-2  \"PAVO-7 Control Unit\"  PAVO-7, controller: application 1.5\n");
    EXPECT_EQ(list.exitStatus, 0);
}

// A fault set for one unit stays with it: unit 1's cable is pulled in the middle of its update,
// while unit 0 beside it is updated.
TEST(UnitsTest, OneUnitsFaultLeavesTheOtherUnitsUpdate) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const Settings units = {{"PAVO7_EMU_UNITS", "2"}, {"PAVO7_EMU_UNPLUG_AT_1", "1:3"}};
    const std::vector<BenchRun> runs =
        bench.RunSideBySide(units, {{0, {"--serial", "0057463B"}}, {1, {"--serial", "0057463B-1"}}});
    ASSERT_EQ(runs.size(), 2u);
    ExpectThreeBlocksInstalled(runs[0]);
    EXPECT_EQ(runs[1].exitStatus, 255);
    EXPECT_EQ(runs[1].unit.at("mode"), "bootloader");
    EXPECT_NE(runs[1].log.find("unit: USB cable pulled"), std::string::npos) << runs[1].log;
}

TEST(SerialTest, AbsentSerialNumberIsNamedBeforeTheOpenFailure) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun run = bench.Run({}, "\n", {"--serial", "NOSUCH"});
    EXPECT_EQ(run.out, kBanner + kPrompt);
    EXPECT_EQ(run.err, "No bridge with serial number NOSUCH is attached.\n" + kOpenFailed);
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.unit.at("mode"), "application");
}

TEST(ArgumentsTest, HelpVersionAndMisuseNeverUseTheUnit) {
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        bool onStdout;
    };
    for (const Case &c : {Case{{"--help"}, 0, true}, Case{{"--version"}, 0, true}, Case{{"--bogus"}, 2, false}}) {
        UnitBench bench;
        bench.PutImage(kThreeBlocks);
        const BenchRun run = bench.Run({}, "", c.arguments);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.arguments[0];
        EXPECT_FALSE(run.announced) << c.arguments[0];
        EXPECT_TRUE(run.unit.empty()) << c.arguments[0] << ": the emulated unit was used";
        EXPECT_EQ((c.onStdout ? run.out : run.err).empty(), false) << c.arguments[0];
    }
}

TEST(ImagePathTest, NamedImageIsInstalledAndReloadedFromThatPath) {
    UnitBench bench;
    // A PAVO7.bin of another version lies in the working folder as well.
    bench.PutImage(Image(40, 9));
    const std::vector<uint8_t> named = Image(700, 11);
    std::filesystem::create_directories(bench.Folder() / "images");
    WriteFile(bench.Folder() / "images" / "new firmware.bin", std::string(named.begin(), named.end()));
    for (const std::string &path : {std::string("images/new firmware.bin"),
                                    (bench.Folder() / "images" / "new firmware.bin").string()}) {
        const BenchRun run = bench.Run({}, "\n", {path});
        EXPECT_EQ(run.exitStatus, 0) << path;
        EXPECT_NE(run.out.find(Updated(11)), std::string::npos) << path;
        EXPECT_TRUE(run.flash == FlashAfter(named)) << path;
    }
}

}  // namespace
