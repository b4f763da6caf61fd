// Signals and the operator's terminal: pavo7-update against the test double of the host library,
// through a terminal (pty). A stop signal during the transfer ends it between two commands with
// the bridge closed; elsewhere it ends the program as by default, the terminal restored; a reader
// of standard output that goes away ends nothing; keys typed during the update are neither echoed
// nor taken by the last wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

#include "tests/support/operator_lines.h"
#include "tests/updater/run_updater.h"

namespace {

using namespace std::chrono_literals;

const std::string kVersion27 = "read 0x78 0x04 0207\n";
const std::string kExitBootloader = "0x50: 02 00";
constexpr auto kHangGuard = 30s;
// Long enough for a faulty key wait to have ended the program.
constexpr auto kStillWaiting = 300ms;

void ExpectSameTerminal(const termios &before, const termios &after) {
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

struct StopCase {
    const char *name;
    int signal;
    size_t writesBefore;  // the signal comes once the double has logged this many writes
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopDuringTransferTest : public testing::TestWithParam<StopCase> {};

// Write 1 enters the bootloader (the 1000 ms pause follows it); writes 2 to 34 are block 0.
TEST_P(StopDuringTransferTest, EndsBetweenTwoCommandsWithTheBridgeClosed) {
    const StopCase &c = GetParam();
    RunningUpdater run({Image(1024), kVersion27}, RunningUpdater::Input::kTerminal);
    const termios before = run.InitialTerminalSettings();
    ASSERT_TRUE(run.WaitForWrites(c.writesBefore, kHangGuard));
    if (c.writesBefore == 1) {
        // Past the write that enters the bootloader (logged as it starts) and its 5 ms, into the
        // 1000 ms pause.
        std::this_thread::sleep_for(100ms);
    }
    run.Signal(c.signal);
    // The double logs each call as it starts, on the same monotonic clock.
    const int64_t signalled =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    ASSERT_EQ(run.WaitForExit(kHangGuard), 255) << run.Err();

    const std::vector<Call> calls = run.Calls();
    const std::vector<std::string> writes = Writes(calls);
    // A write under way when the signal came is finished; nothing is sent after it. So at most
    // one write begins after the signal was sent, however late a loaded machine delivers it.
    const std::vector<Call> writeCalls = CallsOf(calls, "WriteRequest");
    EXPECT_LE(std::count_if(writeCalls.begin(), writeCalls.end(),
                            [&](const Call &call) { return call.nanoseconds > signalled; }),
              1);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), kExitBootloader), 0) << "the unit is left in its bootloader";
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().function, "Close");
    EXPECT_EQ(CallsOf(calls, "Close").size(), 1u);
    EXPECT_EQ(run.Err(), kConnected + kWaitsInBootloader);
    EXPECT_EQ(run.Out().find("Press any key"), std::string::npos) << "a stop does not wait for a key";
    ExpectSameTerminal(before, run.TerminalSettings());

    if (c.writesBefore == 1) {
        // The 1000 ms pause ends as the signal comes: the bridge is closed well before the
        // pause would have ended.
        const auto enter = CallsOf(calls, "WriteRequest").front().nanoseconds;
        EXPECT_LT(calls.back().nanoseconds - enter, 1000 * 1000000LL);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopDuringTransferTest,
    testing::Values(StopCase{"SigintInPause", SIGINT, 1}, StopCase{"SigtermInPause", SIGTERM, 1},
                    StopCase{"SighupInPause", SIGHUP, 1}, StopCase{"SigintMidBlock", SIGINT, 12},
                    StopCase{"SigtermMidBlock", SIGTERM, 40}, StopCase{"SighupMidBlock", SIGHUP, 20}),
    [](const testing::TestParamInfo<StopCase> &info) { return info.param.name; });

// After the update, in the last key wait, a stop signal ends the program by its default action,
// the terminal as it was found.
TEST(SignalTest, StopInTheLastKeyWaitEndsByTheSignalWithTheTerminalRestored) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        RunningUpdater run({Image(40), kVersion27}, RunningUpdater::Input::kTerminal);
        const termios before = run.InitialTerminalSettings();
        ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
        std::this_thread::sleep_for(100ms);  // into the wait
        run.Signal(signal);
        EXPECT_EQ(run.WaitForExit(kHangGuard), 128 + signal);
        ExpectSameTerminal(before, run.TerminalSettings());
        const std::vector<std::string> writes = Writes(run.Calls());
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), kExitBootloader) << "the update was complete";
    }
}

// Before the transfer a stop signal ends the program at once, as by default.
TEST(SignalTest, StopBeforeTheTransferEndsByTheSignal) {
    RunningUpdater run({std::nullopt, ""}, RunningUpdater::Input::kTerminal);
    const termios before = run.InitialTerminalSettings();
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitForExit(kHangGuard), 128 + SIGTERM);
    ExpectSameTerminal(before, run.TerminalSettings());
}

// `pavo7-update | head -c 150`: the reader goes away during block 1 of 4; the update goes on to
// its end and says so to whoever still listens.
TEST(SignalTest, ReaderOfStandardOutputGoingAwayEndsNothing) {
    const std::vector<uint8_t> image = Image(2048);
    const Finished run = RunUpdaterIntoShortReader({image, kVersion27}, 150);
    EXPECT_EQ(run.out.size(), 150u);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, kConnected);
    const std::vector<std::string> writes = Writes(run.calls);
    ASSERT_EQ(writes.size(), 1u + 4u * 33u + 1u);
    EXPECT_EQ(writes.back(), kExitBootloader);
    EXPECT_EQ(CallsOf(run.calls, "Close").size(), 1u);
}

// Keys typed during the update are not echoed into the progress line, and the last key wait
// takes only a key pressed after it began.
TEST(TerminalTest, KeysTypedDuringTheUpdateAreNeitherShownNorTaken) {
    RunningUpdater run({Image(1024), kVersion27}, RunningUpdater::Input::kTerminal);
    const termios before = run.InitialTerminalSettings();
    ASSERT_TRUE(before.c_lflag & ECHO);
    ASSERT_TRUE(run.WaitForWrites(5, kHangGuard));
    EXPECT_FALSE(run.TerminalSettings().c_lflag & ECHO) << "echo off during the update";
    run.TerminalOutput();
    for (const char key : std::string("typed ahead\n")) {
        run.PressKey(key);
    }
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited()) << "a key typed before the wait ended it";
    EXPECT_EQ(run.TerminalOutput(), "") << "typed keys were echoed";
    run.PressKey('k');
    EXPECT_EQ(run.WaitForExit(kHangGuard), 0);
    ExpectSameTerminal(before, run.TerminalSettings());
}

// On a pipe, input is read as it comes: a key given before the wait ends it.
TEST(TerminalTest, PipeKeepsKeysGivenBeforeTheWait) {
    RunningUpdater run({std::nullopt, ""}, RunningUpdater::Input::kPipe);
    run.PressKey('k');
    EXPECT_EQ(run.WaitForExit(kHangGuard), 255);
}

}  // namespace
