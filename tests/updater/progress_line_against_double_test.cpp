// The progress line on the operator's terminal: pavo7-update against the test double, with its
// standard input, output and error on one terminal (pty), as in a shell. A failure or a stop after
// a progress line writes below it, so that "Progress: 40 %" stays readable; a completed update
// writes its success line over the last one, as it always has. With standard output going to a
// file, the bytes are the same as ever.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/support/operator_lines.h"
#include "tests/updater/run_updater.h"

namespace {

using namespace std::chrono_literals;

const std::string kVersion27 = "read 0x78 0x04 0207\n";
constexpr auto kHangGuard = 30s;

// Five blocks: progress lines 00, 20, 40, 60 and 80. Write 1 enters the bootloader, block b is
// writes 2 + 33b (SetBlockIndex) to 34 + 33b, write 167 exits the bootloader.
const std::vector<uint8_t> kFiveBlocks = Image(5 * 512);
const std::string kProgressTo40 = "Progress: 00 %\rProgress: 20 %\rProgress: 40 %\r";
const std::string kProgressTo80 = kProgressTo40 + "Progress: 60 %\rProgress: 80 %\r";
const std::string kBefore = kBanner + kConnected + Current(2, 7) + Updating(5);

struct ProgressCase {
    const char *name;
    std::string script;        // the test double's, after the version read
    std::string onTerminal;    // standard output and standard error as the terminal shows them
    std::string out;           // standard output into a file
    std::string err;           // standard error into a file
    int exitStatus;
};

void PrintTo(const ProgressCase &c, std::ostream *os) { *os << c.name; }

class ProgressLineTest : public testing::TestWithParam<ProgressCase> {};

// What the terminal has shown once the program has ended, a key pressed at its prompt.
std::string ShownToTheEnd(RunningUpdater &run, std::optional<int> *exitStatus) {
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    bool keyPressed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool ended = run.HasExited();
        shown += run.TerminalOutput();
        if (ended) {
            break;
        }
        if (!keyPressed && shown.find(kPrompt) != std::string::npos) {
            run.PressKey('k');
            keyPressed = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    *exitStatus = run.WaitForExit(kHangGuard);
    return shown;
}

TEST_P(ProgressLineTest, OnATerminalAFailureWritesBelowTheProgressLine) {
    const ProgressCase &c = GetParam();
    RunningUpdater run({kFiveBlocks, kVersion27 + c.script}, RunningUpdater::Input::kTerminalForAll);
    std::optional<int> exitStatus;
    const std::string shown = ShownToTheEnd(run, &exitStatus);
    EXPECT_EQ(shown, c.onTerminal);
    EXPECT_EQ(exitStatus, c.exitStatus);
}

TEST_P(ProgressLineTest, IntoAFileTheBytesAreAsEver) {
    const ProgressCase &c = GetParam();
    const Finished run = RunUpdater({kFiveBlocks, kVersion27 + c.script});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProgressLineTest,
    testing::Values(
        // Packet 2 of block 3 refused: the last progress line shows 40 %.
        ProgressCase{"PacketRefused", "fail WriteRequest 104",
                     kBefore + kProgressTo40 + "\n" + kPacketFailed + kWaitsInBootloader + kPrompt,
                     kBanner + Current(2, 7) + Updating(5) + kProgressTo40 + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, 255},
        ProgressCase{"ExitBootloaderRefused", "fail WriteRequest 167",
                     kBefore + kProgressTo80 + "\n" + kExitBootloaderFailed + kWaitsInBootloader + kPrompt,
                     kBanner + Current(2, 7) + Updating(5) + kProgressTo80 + kPrompt,
                     kConnected + kExitBootloaderFailed + kWaitsInBootloader, 255},
        // The success line takes the place of the last progress report, on a terminal too.
        ProgressCase{"Updated", "", kBefore + kProgressTo80 + Updated(5) + kPrompt,
                     kBanner + Current(2, 7) + Updating(5) + kProgressTo80 + Updated(5) + kPrompt, kConnected, 0}),
    [](const testing::TestParamInfo<ProgressCase> &info) { return info.param.name; });

// A stop signal after a progress line: the line that says the unit waits in its bootloader goes
// below it.
TEST(ProgressLineStopTest, OnATerminalTheStopIsToldBelowTheProgressLine) {
    RunningUpdater run({kFiveBlocks, kVersion27}, RunningUpdater::Input::kTerminalForAll);
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (shown.find("Progress: 40 %\r") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !run.HasExited()) {
        shown += run.TerminalOutput();
        std::this_thread::sleep_for(2ms);
    }
    run.Signal(SIGTERM);
    ASSERT_EQ(run.WaitForExit(kHangGuard), 255);
    shown += run.TerminalOutput();
    // The stop ends the transfer before the next command: at 40 %, or a block or two later on a
    // slow machine.
    const std::string ending = " %\r\n" + kWaitsInBootloader;
    EXPECT_EQ(shown.substr(0, (kBefore + kProgressTo40).size()), kBefore + kProgressTo40) << shown;
    ASSERT_GE(shown.size(), ending.size());
    EXPECT_EQ(shown.substr(shown.size() - ending.size()), ending) << shown;
}

}  // namespace
