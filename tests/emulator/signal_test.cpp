// A stop signal during the transfer, through the whole stack to the emulated unit on a
// terminal: the run ends between two commands, the unit is left in its bootloader with part of
// the image, the terminal as it was, and the next run finishes the update.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/emulator/unit_bench.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHangGuard = 60s;

std::vector<uint8_t> Image(size_t size, uint8_t version) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    image[0] = version;
    return image;
}

class StopAndRerunTest : public testing::TestWithParam<int> {};

TEST_P(StopAndRerunTest, StopLeavesTheUnitInItsBootloaderAndTheNextRunFinishes) {
    const int signal = GetParam();
    const std::vector<uint8_t> image = Image(1100, 9);  // three blocks
    UnitBench bench;
    bench.PutImage(image);
    {
        RunningOnBench run(bench, {{"PAVO7_EMU_START", "application:1.4"}}, RunningOnBench::Input::kTerminal);
        // Block 0 has been sent: the transfer is under way.
        ASSERT_TRUE(run.WaitForOutput("Progress: 00 %\r", kHangGuard)) << run.Err();
        run.Signal(signal);
        const std::optional<int> status = run.WaitForExit(kHangGuard);
        ASSERT_EQ(status, 255) << run.Err();
        const termios before = run.InitialTerminalSettings();
        const termios after = run.TerminalSettings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);

        const BenchRun stopped = bench.Result(*status);
        EXPECT_EQ(stopped.err,
                  "PAVO-7 Connected\r\n"
                  "The unit waits in its bootloader: run pavo7-update again to finish the update.\n");
        EXPECT_EQ(stopped.out.find("Updated"), std::string::npos);
        ASSERT_EQ(stopped.unit.count("mode"), 1u) << "the emulated unit wrote no summary";
        EXPECT_EQ(stopped.unit.at("mode"), "bootloader");
        EXPECT_FALSE(stopped.flash == FlashAfter(image)) << "the whole image was sent";
        EXPECT_EQ(stopped.Count("lost_commands"), 0u) << "a command was cut off";
    }

    const BenchRun rerun = bench.Run({});
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_NE(rerun.out.find("Already in bootloader\r\n"), std::string::npos) << rerun.out;
    EXPECT_TRUE(rerun.flash == FlashAfter(image)) << "the flash differs from the image";
    EXPECT_EQ(rerun.unit.at("mode"), "application");
    EXPECT_EQ(rerun.unit.at("version"), "1.9");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAndRerunTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGINT    ? "Sigint"
                                                : info.param == SIGTERM ? "Sigterm"
                                                                        : "Sighup");
                         });

// After a complete update, in the last key wait, a stop signal ends the program by its default
// action: the unit (its files kept current while it runs) holds the whole image and runs it.
TEST(StopInLastKeyWaitTest, UnitHoldsTheUpdateAndTheTerminalIsRestored) {
    const std::vector<uint8_t> image = Image(1100, 9);
    UnitBench bench;
    bench.PutImage(image);
    RunningOnBench run(bench, {{"PAVO7_EMU_START", "application:1.4"}}, RunningOnBench::Input::kTerminal);
    ASSERT_TRUE(run.WaitForOutput("Press any key to exit.\n", kHangGuard)) << run.Err();
    run.Signal(SIGHUP);
    const std::optional<int> status = run.WaitForExit(kHangGuard);
    ASSERT_EQ(status, 128 + SIGHUP);
    EXPECT_EQ(run.TerminalSettings().c_lflag, run.InitialTerminalSettings().c_lflag);
    const BenchRun killed = bench.Result(*status);
    ASSERT_EQ(killed.unit.count("mode"), 1u) << "the emulated unit's files were not kept current";
    EXPECT_EQ(killed.unit.at("mode"), "application");
    EXPECT_EQ(killed.unit.at("version"), "1.9");
    EXPECT_TRUE(killed.flash == FlashAfter(image)) << "the flash differs from the image";
}

}  // namespace
