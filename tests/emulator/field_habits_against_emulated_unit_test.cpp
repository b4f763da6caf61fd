// pavo7-update, unchanged, against an emulated unit that plays what real chips and hosts are
// reported to do in the field: each habit, alone and together, must leave a complete update with
// nothing lost and the operator's output byte for byte that of a clean run, or, where it cannot be
// survived, end with the message of the step it stopped; through the stand-in build of hidapi,
// and through the system's hidapi over emulated hidraw nodes.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/operator_lines.h"
#include "tests/support/unit_bench.h"

namespace {

// What the operator sees of a clean update of one block from the unit's own 1.4 to 1.5.
const std::string kCleanOut = kBanner + kCurrent14 + Updating(5) + kProgressOfOne + Updated(5) + kPrompt;
const std::string kCleanErr = kConnected;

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

enum class Front { kStandIn, kHidraw };

class FieldHabitTest : public testing::TestWithParam<std::tuple<Front, HabitCase>> {};

TEST_P(FieldHabitTest, EndsAsACleanRunOrWithItsStepsMessage) {
    const auto &[front, c] = GetParam();
    UnitBench bench(front == Front::kHidraw ? std::vector<std::string>{HIDRAW_TESTBED_PATH, "--time-limit", "60"}
                                            : std::vector<std::string>{});
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run(c.settings);
    EXPECT_NE(run.log.find(c.shown), std::string::npos) << "the habit never showed:\n" << run.log;
    ExpectNothingLost(run);
    EXPECT_EQ(run.Count("unanswered_addresses"), 0u);
    if (c.packetFailure) {
        EXPECT_EQ(run.exitStatus, 255);
        EXPECT_EQ(run.out, kBanner + kCurrent14 + Updating(5) + kPrompt);
        EXPECT_EQ(run.err, kConnected + *c.packetFailure + kWaitsInBootloader);
        EXPECT_EQ(run.unit.at("mode"), "bootloader");
        return;
    }
    EXPECT_EQ(run.exitStatus, 0) << run.err << run.log;
    EXPECT_EQ(run.out, kCleanOut);
    EXPECT_EQ(run.err, kCleanErr);
    EXPECT_TRUE(run.flash == FlashAfter(kOneBlock)) << "the flash differs from the image";
    EXPECT_EQ(run.unit.at("mode"), "application");
    EXPECT_EQ(run.unit.at("version"), "1.5");
}

const Settings kEveryReportHabit = {{"PAVO7_EMU_READ_STATUS", "once"},
                                    {"PAVO7_EMU_EMPTY_RESPONSE", "after-read"},
                                    {"PAVO7_EMU_SETUP_REPORTS", "on"}};

Settings With(Settings settings, const Settings &more) {
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

const auto kHabits = testing::Values(
        // The read's complete status is handed over once: the updater asks once.
        HabitCase{"ReadStatusOnce", {{"PAVO7_EMU_READ_STATUS", "once"}}, "transfer status complete"},
        // An empty read response after the version's data, left for the next exchange to drop.
        HabitCase{"EmptyResponseAfterRead", {{"PAVO7_EMU_EMPTY_RESPONSE", "after-read"}}, "after the read's data"},
        // ... or arriving just before the next status answer (SetBlockIndex's).
        HabitCase{"EmptyResponseBeforeStatus",
                  {{"PAVO7_EMU_EMPTY_RESPONSE", "before-status"}},
                  "just before a status answer"},
        // An idle status and an empty read response unasked while the SMBus is set up.
        HabitCase{"SetupReports", {{"PAVO7_EMU_SETUP_REPORTS", "on"}}, "unasked while the SMBus is set up"},
        // ... and the version read still on a slow wire when the unasked idle status comes in
        // place of its own answer.
        HabitCase{"SetupReportsAndSlowWire",
                  {{"PAVO7_EMU_SETUP_REPORTS", "on"}, {"PAVO7_EMU_WIRE_KHZ", "5"}},
                  "unasked while the SMBus is set up"},
        // A wire at 5 kHz: the version read (9 ms) and every write (5.4 ms and more) are still on
        // the bus when their status is asked (busy, reading or writing).
        HabitCase{"SlowWire", {{"PAVO7_EMU_WIRE_KHZ", "5"}}, "transfer status busy"},
        // At 4 kHz an address tried once while the controller is busy (1 ms) is acknowledged on
        // the retry 2.25 ms later, and a status asked meanwhile says the address is not
        // acknowledged.
        HabitCase{"SlowWireAddressRetried",
                  {{"PAVO7_EMU_WIRE_KHZ", "4"}, {"PAVO7_EMU_NACK_WRITE", "2"}},
                  "the controller is busy as data write 2 arrives"},
        // At 0.1 kHz a packet (171 clocks) stays on the bus for 1.71 s: its status says busy until
        // the response time-out (1000 ms from the write) has passed, and the update stops there,
        // as it must with a bridge that never ends a transfer.
        HabitCase{"WireSlowerThanTheResponseTimeOut", {{"PAVO7_EMU_WIRE_KHZ", "0.1"}}, "transfer status busy 03",
                  kPacketFailed},
        // Input reports up to 7 frames after their request (a gap of 7 frames was captured).
        HabitCase{"UnevenPolling", {{"PAVO7_EMU_POLL_JITTER_MS", "6"}}, "readable in 6."},
        // A host queue of two reports, full already when the updater opens the device (a read's
        // complete status and its data, version 9.9, that nobody took), with every report that
        // no request asked for: the updater drops what waits there before each exchange, and
        // every answer then finds room, whenever the updater happens to read it. Only the reports
        // from before and those the chip sends unasked at its set-up can be dropped (hidraw drops
        // the new one, hidapi on Windows the oldest).
        HabitCase{"FullQueueDropsNew", With(kEveryReportHabit, {{"PAVO7_EMU_INPUT_QUEUE", "2:drop-new"}}),
                  "the host's input queue is full: 2 reports"},
        HabitCase{"FullQueueDropsOldest", With(kEveryReportHabit, {{"PAVO7_EMU_INPUT_QUEUE", "2:drop-oldest"}}),
                  "the host's input queue is full: 2 reports"},
        // Every habit at once.
        HabitCase{"AllTogether",
                  With(kEveryReportHabit, {{"PAVO7_EMU_WIRE_KHZ", "5"},
                                           {"PAVO7_EMU_POLL_JITTER_MS", "6"},
                                           {"PAVO7_EMU_INPUT_QUEUE", "2:drop-new"}}),
                  "transfer status busy"});

std::string CaseName(const testing::TestParamInfo<std::tuple<Front, HabitCase>> &info) {
    return (std::get<0>(info.param) == Front::kHidraw ? "Hidraw" : "StandIn") + std::string("_") +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Habits, FieldHabitTest, testing::Combine(testing::Values(Front::kStandIn, Front::kHidraw), kHabits),
                         CaseName);

}  // namespace
