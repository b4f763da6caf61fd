// Faults one level below the host library: the unchanged pavo7-update and our host library over
// the emulated unit, with the USB cable pulled at every transfer of a 2-block update and each kind
// of bad answer from the chip at each step that reads one. Every run must end with the message of
// the step that met the fault, after waiting out no more response time-outs than that step can
// wait for (counted in the run's trace, not on the clock), without hanging, and leave the unit as
// far as the fault let the update come.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hidsmbus/status.h"
#include "tests/support/operator_lines.h"
#include "tests/support/unit_bench.h"

namespace {

using namespace std::chrono_literals;

// The response time-out that the updater sets; each wait for an answer that never comes ends after it.
constexpr std::chrono::milliseconds kResponseTimeout = 1000ms;
// Beyond a clean run and the time-outs of the path, a run that has not ended hangs: far more than
// a loaded machine's delays (a sanitized run on a busy machine takes seconds more than a clean
// run on an idle one).
constexpr std::chrono::milliseconds kNoHangMargin = 30000ms;
// How the trace ends the line of a host-library call that waited out the response time-out.
const std::string kTimedOut = "\"status\": " + std::to_string(HIDSMBUS_READ_TIMED_OUT) + "}";

// Two blocks of version 6.
const std::vector<uint8_t> kImage = Image(1024, 6);

// The transfers of the update, counted from 1 as the emulated unit counts them: 1 the version
// read, 2 EnterBootloader, 3 SetBlockIndex 0, 4..35 its packets, 36 SetBlockIndex 1, 37..68 its
// packets, 69 ExitBootloader.
enum class Step { kVersionRead, kEnterBootloader, kSetBlockIndex0, kPacketOfBlock0, kSetBlockIndex1, kPacketOfBlock1, kExitBootloader };
constexpr int kTransfers = 69;

Step StepOf(int transfer) {
    if (transfer == 1) {
        return Step::kVersionRead;
    }
    if (transfer == 2) {
        return Step::kEnterBootloader;
    }
    if (transfer == 3) {
        return Step::kSetBlockIndex0;
    }
    if (transfer <= 35) {
        return Step::kPacketOfBlock0;
    }
    if (transfer == 36) {
        return Step::kSetBlockIndex1;
    }
    if (transfer <= 68) {
        return Step::kPacketOfBlock1;
    }
    return Step::kExitBootloader;
}

// Packets in flash once the transfers before `transfer` have all been carried out.
size_t PacketsBefore(int transfer) {
    if (transfer <= 4) {
        return 0;
    }
    if (transfer <= 36) {
        return static_cast<size_t>(transfer - 4);
    }
    return static_cast<size_t>(std::min(transfer, kTransfers) - 5);
}

struct SweepCase {
    std::string name;
    Settings settings;
    int transfer;                  // the transfer whose step meets the fault
    size_t packetsInFlash;         // packets programmed when the run ends
    const char *modeAfter;         // where the controller is left
    int timeouts;                  // response time-outs that the path waits out
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

// What the operator sees when the fault stops the update at `step`: the design's message of the
// step that failed, on its path.
struct Shown {
    std::string out;
    std::string err;
};

Shown ShownFor(Step step) {
    switch (step) {
    case Step::kVersionRead:  // then the probe fails as well: nothing answers
        return {kBanner + kPrompt, kConnected + kUnreachable};
    case Step::kEnterBootloader:
        return {kBanner + kCurrent14 + kPrompt, kConnected + kEnterBootloaderFailed};
    case Step::kSetBlockIndex0:
        return {kBanner + kCurrent14 + Updating(6) + kPrompt, kConnected + kBlockIndexFailed + kWaitsInBootloader};
    case Step::kPacketOfBlock0:
        return {kBanner + kCurrent14 + Updating(6) + kPrompt, kConnected + kPacketFailed + kWaitsInBootloader};
    case Step::kSetBlockIndex1:
        return {kBanner + kCurrent14 + Updating(6) + kProgressOfOne + kPrompt,
                kConnected + kBlockIndexFailed + kWaitsInBootloader};
    case Step::kPacketOfBlock1:
        return {kBanner + kCurrent14 + Updating(6) + kProgressOfOne + kPrompt,
                kConnected + kPacketFailed + kWaitsInBootloader};
    case Step::kExitBootloader:
        return {kBanner + kCurrent14 + Updating(6) + kProgressOfTwo + kPrompt,
                kConnected + kExitBootloaderFailed + kWaitsInBootloader};
    }
    return {};
}

std::vector<SweepCase> Cases() {
    std::vector<SweepCase> cases;
    // The cable pulled as each transfer request arrives: it never reaches the bus.
    for (int transfer = 1; transfer <= kTransfers; ++transfer) {
        cases.push_back({"UnplugAtTransfer" + std::to_string(transfer),
                         {{"PAVO7_EMU_UNPLUG_AT", "transfer:" + std::to_string(transfer)}},
                         transfer,
                         PacketsBefore(transfer),
                         transfer <= 2 ? "application" : "bootloader",
                         0});
    }
    // The version read's two answers: its transfer status (report 1) and its data (report 2).
    // A report that never comes, or that is dropped for its ID, is waited for until the response
    // time-out; one that cannot be decoded fails at once. The bootloader probe then waits out a
    // time-out of its own for data that nobody sends.
    struct Answer {
        const char *name;
        const char *setting;
        int timeouts;
    };
    for (const Answer &answer : {Answer{"WrongIdOfTheVersionStatus", "wrong-id:1", 2},
                                 Answer{"ShortVersionStatus", "short:1", 1},
                                 Answer{"NoVersionStatus", "none:1", 2},
                                 Answer{"WrongIdOfTheVersionData", "wrong-id:2", 2},
                                 Answer{"ShortVersionData", "short:2", 1},
                                 Answer{"NoVersionData", "none:2", 2},
                                 Answer{"LongVersionData", "long:1", 1}}) {
        cases.push_back({answer.name, {{"PAVO7_EMU_BAD_REPORT", answer.setting}}, 1, 0, "application", answer.timeouts});
    }
    // The version handed over one byte short (the read waits for the second) or one byte long.
    cases.push_back({"VersionReplyShort", {{"PAVO7_EMU_VERSION_REPLY", "short"}}, 1, 0, "application", 2});
    cases.push_back({"VersionReplyLong", {{"PAVO7_EMU_VERSION_REPLY", "long"}}, 1, 0, "application", 1});
    // The transfer status that confirms a bootloader write: the write itself reached the
    // controller, so its packet is in flash (and ExitBootloader has restarted the application),
    // but the updater cannot know and stops with that command's message.
    for (const int transfer : {3, 4, 20, 35, 36, 37, 68, 69}) {
        for (const auto &[kind, timeouts] : std::vector<std::pair<std::string, int>>{{"wrong-id", 1}, {"short", 0}, {"none", 1}}) {
            std::string name = kind == "wrong-id" ? "WrongId" : kind == "short" ? "Short" : "No";
            cases.push_back({name + "AnswerToTransfer" + std::to_string(transfer),
                             {{"PAVO7_EMU_BAD_REPORT", kind + ":transfer:" + std::to_string(transfer)}},
                             transfer,
                             PacketsBefore(transfer + 1),
                             transfer == kTransfers ? "application" : "bootloader",
                             timeouts});
        }
    }
    return cases;
}

// A complete update's time on this machine now, measured once: the base of every bound.
std::chrono::milliseconds CleanRunTime() {
    static const std::chrono::milliseconds measured = [] {
        UnitBench bench;
        bench.PutImage(kImage);
        const BenchRun run = bench.Run({});
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_EQ(run.out, kBanner + kCurrent14 + Updating(6) + kProgressOfTwo + Updated(6) + kPrompt);
        return run.elapsed;
    }();
    return measured;
}

// The host-library calls of a trace that waited out the response time-out, one line each.
std::vector<std::string> TimedOutCalls(const std::filesystem::path &trace) {
    std::vector<std::string> calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"call\": ") != std::string::npos && line.find(kTimedOut) != std::string::npos) {
            calls.push_back(line);
        }
    }
    return calls;
}

class FaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EndsWithTheMessageOfTheStepInTimeAndLeavesTheUnitAsFarAsItCame) {
    const SweepCase &c = GetParam();
    const std::chrono::milliseconds bound = CleanRunTime() + kResponseTimeout * c.timeouts + kNoHangMargin;
    UnitBench bench;
    bench.PutImage(kImage);
    const BenchRun run = bench.Run(c.settings, "\n", {"--trace", "sweep-trace.jsonl"});

    const Shown shown = ShownFor(StepOf(c.transfer));
    EXPECT_EQ(run.out, shown.out);
    EXPECT_EQ(run.err, shown.err);
    EXPECT_EQ(run.exitStatus, 255);
    const std::vector<std::string> timedOut = TimedOutCalls(bench.Folder() / "sweep-trace.jsonl");
    EXPECT_EQ(timedOut.size(), static_cast<size_t>(c.timeouts)) << testing::PrintToString(timedOut);
    EXPECT_LE(run.elapsed.count(), bound.count()) << "a clean run took " << CleanRunTime().count() << " ms";

    ASSERT_EQ(run.unit.count("mode"), 1u) << "the unit's summary is missing";
    EXPECT_EQ(run.unit.at("mode"), c.modeAfter);
    std::vector<uint8_t> expected(kImage.begin(), kImage.begin() + static_cast<std::ptrdiff_t>(16 * c.packetsInFlash));
    expected.resize(130560, 0xFF);
    EXPECT_TRUE(run.flash == expected) << "the flash does not hold exactly the first " << c.packetsInFlash
                                       << " packets";
    EXPECT_EQ(run.Count("lost_commands"), 0u) << run.log;
}

INSTANTIATE_TEST_SUITE_P(EveryTransferAndAnswer, FaultSweep, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SweepCase> &info) { return info.param.name; });

}  // namespace
