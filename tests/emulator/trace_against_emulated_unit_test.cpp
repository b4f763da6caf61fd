// pavo7-update --trace FILE over our host library and the emulated unit: the same run as without
// the trace (output, flash, nothing lost), with our library's HID reports in the trace, inside
// the calls that made them, on the same time line; a pulled cable and a killed run.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>

#include "tests/support/operator_lines.h"
#include "tests/support/trace_checks.h"
#include "tests/support/unit_bench.h"
#include "tests/support/trace_file.h"

namespace {

const std::vector<std::string> kTraceArguments = {"--trace", "trace.jsonl"};

Trace ReadTrace(const UnitBench &bench) {
    return ParseTrace(ReadFile(bench.Folder() / "trace.jsonl"));
}

TEST(EmulatedTraceTest, CompleteUpdateIsTheSameAndItsReportsSitInsideTheirCalls) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun run = bench.Run({{"PAVO7_EMU_START", "application:1.4"}}, "\n", kTraceArguments);
    EXPECT_EQ(run.out, kBanner + kCurrent14 + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    EXPECT_EQ(run.err, kConnected);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.flash == FlashAfter(kThreeBlocks)) << "the flash differs from the image";
    EXPECT_EQ(run.Count("lost_commands"), 0u) << run.log;

    const Trace trace = ReadTrace(bench);
    EXPECT_TRUE(trace.broken.empty()) << testing::PrintToString(trace.broken);
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_EQ(trace.Written("stdout"), run.out);
    EXPECT_EQ(trace.Written("stderr"), run.err);
    EXPECT_EQ(trace.lines.back()["exit"], 0);
    // The bridge's serial number is there, as the technician is told.
    EXPECT_NE(ReadFile(bench.Folder() / "trace.jsonl").find(R"("text": "0057463B")"), std::string::npos);

    EXPECT_GT(ExpectReportsInsideTheirCalls(trace), 0u);
    // The reports that open and configure the bridge, as our library exchanges them.
    std::vector<std::string> features;
    for (const TraceLine &line : trace.With("report")) {
        if (line["report"] != "write" && line["report"] != "read") {
            features.push_back(line["report"].get<std::string>() + " " + line["bytes"].get<std::string>());
        }
    }
    ASSERT_GE(features.size(), 4u);
    EXPECT_EQ(features[0].rfind("get_feature 05", 0), 0u) << features[0];  // version information
    EXPECT_EQ(features[1], "set_feature 060000c350020003e803e8010002");  // 50 kHz, address 0x02, 1000 ms ...
    EXPECT_EQ(features[2], "get_feature 060000c350020003e803e8010002");  // ... read back
    EXPECT_EQ(features[3].rfind("get_feature 23", 0), 0u) << features[3];  // the product string
}

// The cable pulled at a packet: the write that found it gone is a write report with hidapi's -1,
// and the trace ends with the failure's lines and -1.
TEST(EmulatedTraceTest, PulledCableShowsInTheReportsAndTheEnd) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);
    const BenchRun run = bench.Run({{"PAVO7_EMU_UNPLUG_AT", "1:5"}}, "\n", kTraceArguments);
    EXPECT_EQ(run.exitStatus, 255);
    const Trace trace = ReadTrace(bench);
    EXPECT_TRUE(trace.broken.empty());
    ExpectReportsInsideTheirCalls(trace);
    std::vector<TraceLine> failedWrites;
    for (const TraceLine &line : trace.With("report")) {
        if (line["report"] == "write" && line["result"] == -1) {
            failedWrites.push_back(line);
        }
    }
    ASSERT_FALSE(failedWrites.empty());
    EXPECT_EQ(failedWrites.front()["bytes"].get<std::string>().substr(0, 6), "145012");  // an ISP_Update
    EXPECT_EQ(trace.Written("stderr"), run.err);
    EXPECT_EQ(trace.Written("stdout"), run.out);
    EXPECT_EQ(trace.lines.back()["exit"], -1);
}

// SIGKILL during the transfer: every line until then is whole. The program is killed as soon as
// its trace shows block 0 chosen (SetBlockIndex 0), with more than 1.5 s of the 8 blocks to come,
// however slowly a loaded machine brought it there.
TEST(EmulatedTraceTest, KilledRunLeavesWholeLines) {
    UnitBench bench;
    bench.PutImage(Image(8 * 512, 5));
    const std::string blockZeroChosen = R"("bytes": "0100")";
    const std::filesystem::path tracePath = bench.Folder() / "trace.jsonl";
    std::optional<int> exitStatus;
    {
        RunningOnBench run(bench, {}, RunningOnBench::Input::kPipe, kTraceArguments);
        exitStatus = run.KillOnceTrue([&] { return ReadFile(tracePath).find(blockZeroChosen) != std::string::npos; });
    }
    EXPECT_EQ(exitStatus, 128 + SIGKILL) << "ended before it was killed";
    const std::string text = ReadFile(tracePath);
    const Trace trace = ParseTrace(text);
    EXPECT_TRUE(trace.broken.empty()) << testing::PrintToString(trace.broken);
    EXPECT_TRUE(trace.With("exit").empty());
    EXPECT_NE(text.find(blockZeroChosen), std::string::npos) << "killed before the transfer";
    ExpectReportsInsideTheirCalls(trace, false);
}

}  // namespace
