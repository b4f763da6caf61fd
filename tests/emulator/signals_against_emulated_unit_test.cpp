// Stop signals: pavo7-update against the emulated unit, through the whole stack, on a terminal.
// A stop during the transfer ends the run between two commands, the unit left in its bootloader
// with part of the image and the terminal as it was, and the next run finishes the update; a stop
// in the last key wait leaves the whole update in the unit.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/operator_lines.h"
#include "tests/support/unit_bench.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHangGuard = 60s;

class StopAndRerunTest : public testing::TestWithParam<int> {};

TEST_P(StopAndRerunTest, StopLeavesTheUnitInItsBootloaderAndTheNextRunFinishes) {
    const int signal = GetParam();
    const std::vector<uint8_t> image = Image(1100, 9);  // three blocks
    UnitBench bench;
    bench.PutImage(image);
    {
        RunningOnBench run(bench, {{"PAVO7_EMU_START", "application:1.4"}}, RunningOnBench::Input::kTerminal);
        // Block 0 has been sent: the transfer is under way.
        ASSERT_TRUE(run.WaitForOutput(kProgressOfOne, kHangGuard)) << run.Err();
        run.Signal(signal);
        const std::optional<int> status = run.WaitForExit(kHangGuard);
        ASSERT_EQ(status, 255) << run.Err();
        const termios before = run.InitialTerminalSettings();
        const termios after = run.TerminalSettings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);

        const BenchRun stopped = bench.Result(*status);
        EXPECT_EQ(stopped.err, kConnected + kWaitsInBootloader);
        EXPECT_EQ(stopped.out.find("Updated"), std::string::npos);
        ASSERT_EQ(stopped.unit.count("mode"), 1u) << "the emulated unit wrote no summary";
        EXPECT_EQ(stopped.unit.at("mode"), "bootloader");
        EXPECT_FALSE(stopped.flash == FlashAfter(image)) << "the whole image was sent";
        EXPECT_EQ(stopped.Count("lost_commands"), 0u) << "a command was cut off";
    }

    const BenchRun rerun = bench.Run({});
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_NE(rerun.out.find(kAlreadyInBootloader), std::string::npos) << rerun.out;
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
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard)) << run.Err();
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
