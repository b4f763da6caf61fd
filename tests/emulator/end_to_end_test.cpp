// pavo7-update, unchanged, through our host library and the emulated hidapi to the emulated
// bridge and controller: what the operator sees, and what the unit holds afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "tests/emulator/unit_bench.h"

namespace {

const std::string kBanner = "VELMORAND PAVO-7 FW UPDATE\n";
const std::string kPrompt = "Press any key to exit.\n";
const std::string kConnected = "PAVO-7 Connected\r\n";
const std::string kCurrent14 = "Current FW version 1.4\n";  // the emulated unit's own firmware
const std::string kOpenFailed =
    "ERROR: Could not open device. Make sure unit is powered on and USB cable is connected\r\n";

std::string Updating(unsigned minor) {
    return "Updating to FW version 1." + std::to_string(minor) +
           "\nDo not unplug USB cable or power cable during update!\n";
}

std::string Updated(unsigned minor) {
    return "Updated succesfully to FW version 1." + std::to_string(minor) +
           "\n\nRemove the USB cable and then unplug/replug power cable to reboot the system\n\n";
}

std::vector<uint8_t> Image(size_t size, uint8_t version, uint8_t seed = 3) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    }
    image[0] = version;
    return image;
}

// Three blocks, the last one partly filled: 1100 = 2 * 512 + 76.
const std::vector<uint8_t> kThreeBlocks = Image(1100, 5);
const std::string kProgressOfThree = "Progress: 00 %\rProgress: 33 %\rProgress: 67 %\r";

void ExpectNothingLost(const BenchRun &run) {
    EXPECT_EQ(run.Count("lost_commands"), 0u) << run.log;
    EXPECT_EQ(run.Count("ignored_requests"), 0u) << run.log;
    EXPECT_EQ(run.Count("rejected_commands"), 0u) << run.log;
}

TEST(UpdateTest, CompleteUpdateLeavesTheImageInFlashAndLosesNothing) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun run = bench.Run({{"PAVO7_EMU_START", "application:1.4"}});
    EXPECT_EQ(run.out, kBanner + kCurrent14 + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    EXPECT_EQ(run.err, kConnected);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.flash == FlashAfter(kThreeBlocks)) << "the flash differs from the image";
    ExpectNothingLost(run);
    EXPECT_EQ(run.unit.at("mode"), "application");
    EXPECT_EQ(run.unit.at("version"), "1.5");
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
    EXPECT_EQ(run.out, kBanner + "Current FW version 1.5\n" + Updating(12) + kProgressOfThree + Updated(12) + kPrompt);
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
        ExitPathCase{"ImageMissing", {}, std::nullopt, kBanner + kPrompt, "ERROR: Update file not found.\n", 255,
                     nullptr},
        ExitPathCase{"NoBridge", {{"PAVO7_EMU_START", "no-bridge"}}, kThreeBlocks, kBanner + kPrompt, kOpenFailed,
                     255, "application"},
        ExitPathCase{"OtherProduct",
                     {{"PAVO7_EMU_PRODUCT", "CP2112 HID USB-to-SMBus Bridge"}},
                     kThreeBlocks,
                     kBanner,
                     "PAVO-7 Not Connected\r\n",
                     255,
                     "application"},
        ExitPathCase{"UnitAbsent", {{"PAVO7_EMU_START", "absent"}}, kThreeBlocks, kBanner + kPrompt,
                     kConnected + "Cannot connect to the PAVO-7. Make sure to connect power cable and USB cable\n",
                     255, "application"},
        ExitPathCase{"EnterBootloaderRefused", {{"PAVO7_EMU_REFUSE_WRITE", "1"}}, kThreeBlocks,
                     kBanner + kCurrent14 + kPrompt, kConnected + "ERROR: Could not enter the bootload mode.\r\n",
                     255, "application"},
        ExitPathCase{"ImageVanished", {{"PAVO7_EMU_VANISH", "PAVO7.bin"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + kPrompt, kConnected + "ERROR: Input file not found.\r\n",
                     255, "bootloader"},
        ExitPathCase{"UnpluggedAtBlockIndex", {{"PAVO7_EMU_UNPLUG_AT", "1:index"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + "Progress: 00 %\r" + kPrompt,
                     kConnected + "ERROR: Could not perform SetBlockIndex.\r\n", 255, "bootloader"},
        ExitPathCase{"UnpluggedMidBlock", {{"PAVO7_EMU_UNPLUG_AT", "1:3"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + "Progress: 00 %\r" + kPrompt,
                     kConnected + "ERROR: Could not ISP_Update.\r\n", 255, "bootloader"},
        ExitPathCase{"PacketRefused", {{"PAVO7_EMU_REFUSE_WRITE", "40"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + "Progress: 00 %\r" + kPrompt,
                     kConnected + "ERROR: Could not ISP_Update.\r\n", 255, "bootloader"},
        // No prompt and no key wait.
        ExitPathCase{"ExitBootloaderRefused", {{"PAVO7_EMU_REFUSE_WRITE", "101"}}, kThreeBlocks,
                     kBanner + kCurrent14 + Updating(5) + kProgressOfThree,
                     kConnected + "ERROR: Could not exit the bootloader mode.\r\n", 255, "bootloader"},
        ExitPathCase{"AlreadyInBootloader", {{"PAVO7_EMU_START", "bootloader"}}, kThreeBlocks,
                     kBanner + "Already in bootloader\r\n" + Updating(5) + kProgressOfThree + Updated(5) + kPrompt,
                     kConnected, 0, "application"}),
    [](const testing::TestParamInfo<ExitPathCase> &info) { return info.param.name; });

TEST(RecoveryTest, InterruptedUpdateIsFinishedByTheNextRun) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun interrupted = bench.Run({{"PAVO7_EMU_UNPLUG_AT", "1:3"}});
    ASSERT_EQ(interrupted.exitStatus, 255);
    ASSERT_EQ(interrupted.unit.at("mode"), "bootloader");
    ASSERT_FALSE(interrupted.flash == FlashAfter(kThreeBlocks));

    const BenchRun recovered = bench.Run({});
    EXPECT_EQ(recovered.out,
              kBanner + "Already in bootloader\r\n" + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    EXPECT_EQ(recovered.err, kConnected);
    EXPECT_EQ(recovered.exitStatus, 0);
    EXPECT_TRUE(recovered.flash == FlashAfter(kThreeBlocks)) << "the flash differs from the image";
    ExpectNothingLost(recovered);
    EXPECT_EQ(recovered.unit.at("mode"), "application");

    EXPECT_EQ(bench.Run({}).out.rfind(kBanner + "Current FW version 1.5\n", 0), 0u);
}

// What the unit holds is in its files at every instant: an updater killed at any moment leaves
// a flash that holds the image up to some packet and is erased after it, the state file agrees,
// and the next run finishes the update. The instants fall before, in and between the blocks.
TEST(RecoveryTest, UpdaterKilledAtAnyInstantLeavesTheUnitsStateInItsFiles) {
    const std::vector<uint8_t> image = Image(1024, 9);
    const std::vector<uint8_t> after = FlashAfter(image);
    for (const int killAfterMs : {300, 1150, 1250, 1350}) {
        SCOPED_TRACE("killed after " + std::to_string(killAfterMs) + " ms");
        UnitBench bench;
        bench.PutImage(image);
        const BenchRun killed = bench.Run({}, "\n", std::chrono::milliseconds(killAfterMs));
        ASSERT_EQ(killed.exitStatus, 128 + SIGKILL) << "ended before it was killed: " << killed.out;
        ASSERT_EQ(killed.flash.size(), after.size());
        // The image up to a packet's end, erased bytes after it.
        const size_t programmed = static_cast<size_t>(
            std::mismatch(killed.flash.begin(), killed.flash.end(), after.begin()).first - killed.flash.begin());
        const size_t packetEnd = programmed / 16 * 16;
        EXPECT_TRUE(std::all_of(killed.flash.begin() + static_cast<std::ptrdiff_t>(packetEnd), killed.flash.end(),
                                [](uint8_t byte) { return byte == 0xFF; }))
            << "programmed up to " << programmed;
        const std::string state = ReadFile(bench.StatePath());
        ASSERT_GE(state.size(), after.size());
        EXPECT_TRUE(state.compare(state.size() - after.size(), after.size(),
                                  std::string(killed.flash.begin(), killed.flash.end())) == 0)
            << "the state file's flash differs from the flash file";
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
    EXPECT_EQ(failed.err, kConnected + c.err);
    EXPECT_EQ(failed.exitStatus, 255);
    EXPECT_EQ(failed.Count("lost_commands"), 1u) << failed.log;
    EXPECT_EQ(failed.unit.at("mode"), "bootloader");
    const std::vector<std::string> transfers = BusTransfers(failed.log);
    ASSERT_FALSE(transfers.empty());
    EXPECT_NE(transfers.back().find(std::string("[") + c.lostWrite), std::string::npos)
        << "the lost write is the last on the bus: " << transfers.back();
    EXPECT_NE(transfers.back().find("address not acknowledged"), std::string::npos) << transfers.back();

    const BenchRun recovered = bench.Run({});
    EXPECT_EQ(recovered.out,
              kBanner + "Already in bootloader\r\n" + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    EXPECT_EQ(recovered.err, kConnected);
    EXPECT_EQ(recovered.exitStatus, 0);
    EXPECT_TRUE(recovered.flash == FlashAfter(kThreeBlocks)) << "the flash differs from the image";
    ExpectNothingLost(recovered);
    EXPECT_EQ(recovered.unit.at("mode"), "application");
    EXPECT_EQ(recovered.unit.at("version"), "1.5");
}

const std::string kBlockIndexFailed = "ERROR: Could not perform SetBlockIndex.\r\n";
const std::string kPacketFailed = "ERROR: Could not ISP_Update.\r\n";
const std::string kExitFailed = "ERROR: Could not exit the bootloader mode.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, LostCommandTest,
    testing::Values(
        // Every controller time tripled: the 1500 ms restart outlasts the 1055 ms before the
        // first block.
        LostCommandCase{"TimeScaleThree", {{"PAVO7_EMU_TIME_SCALE", "3"}}, "", kBlockIndexFailed, true, "01 00]"},
        // An 8 ms erase runs past the first packet, 6 ms after its SetBlockIndex.
        LostCommandCase{"SlowErase", {{"PAVO7_EMU_ERASE_MS", "8"}}, "", kPacketFailed, true, "41 10"},
        LostCommandCase{"HangAfterEnterBootloader", {{"PAVO7_EMU_HANG_AT", "0:index"}}, "", kBlockIndexFailed, true,
                        "01 00]"},
        LostCommandCase{"HangMidBlock", {{"PAVO7_EMU_HANG_AT", "1:5"}}, "Progress: 00 %\r", kPacketFailed, true,
                        "41 10"},
        LostCommandCase{"HangAtBlockIndex", {{"PAVO7_EMU_HANG_AT", "2:index"}}, "Progress: 00 %\rProgress: 33 %\r",
                        kBlockIndexFailed, true, "01 02]"},
        // No prompt and no key wait.
        LostCommandCase{"HangBeforeExitBootloader", {{"PAVO7_EMU_HANG_AT", "3:index"}}, kProgressOfThree, kExitFailed,
                        false, "02 00]"},
        // Data write 40 is packet 4 of block 1 (1 enters the bootloader, 33 a block).
        LostCommandCase{"OnePacketLost", {{"PAVO7_EMU_NACK_WRITE", "40"}}, "Progress: 00 %\r", kPacketFailed, true,
                        "41 10"},
        LostCommandCase{"ExitBootloaderLost", {{"PAVO7_EMU_NACK_WRITE", "101"}}, kProgressOfThree, kExitFailed, false,
                        "02 00]"}),
    [](const testing::TestParamInfo<LostCommandCase> &info) { return info.param.name; });

// A controller too slow for the updater's pacing fails every run, and never as a success: the
// next run finds it in its bootloader and stops at the first packet, which comes during the
// tripled erase of its block.
TEST(LostCommandTest, TooSlowAControllerIsNeverReportedUpdated) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const Settings slow = {{"PAVO7_EMU_TIME_SCALE", "3"}};
    ASSERT_EQ(bench.Run(slow).exitStatus, 255);
    const BenchRun again = bench.Run(slow);
    EXPECT_EQ(again.out, kBanner + "Already in bootloader\r\n" + Updating(5) + kPrompt);
    EXPECT_EQ(again.err, kConnected + kPacketFailed);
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

}  // namespace
