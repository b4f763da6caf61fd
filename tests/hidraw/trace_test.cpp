// pavo7-update --trace FILE through the system's hidapi (hidraw backend) to the emulated unit
// behind emulated hidraw nodes: the HID reports our library exchanges with a hidraw node, as an
// operator's Linux machine would record them.
#include <gtest/gtest.h>

#include "tests/emulator/operator_lines.h"
#include "tests/emulator/trace_checks.h"
#include "tests/emulator/unit_bench.h"
#include "tests/support/trace_file.h"

namespace {

// Far longer than the run; a run that hangs is ended by the testbed with status 124.
const std::vector<std::string> kTestbedLaunch = {HIDRAW_TESTBED_PATH, "--time-limit", "60"};

TEST(HidrawTraceTest, CompleteUpdateRecordsTheReportsOfTheHidrawNode) {
    UnitBench bench(kTestbedLaunch);
    bench.PutImage(kThreeBlocks);
    const BenchRun run =
        bench.Run({{"PAVO7_EMU_START", "application:1.4"}}, "\n", {"--trace", "trace.jsonl"});
    EXPECT_EQ(run.out, kBanner + kCurrent14 + Updating(5) + kProgressOfThree + Updated(5) + kPrompt);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.flash == FlashAfter(kThreeBlocks)) << "the flash differs from the image";

    const Trace trace = ParseTrace(ReadFile(bench.Folder() / "trace.jsonl"));
    EXPECT_TRUE(trace.broken.empty()) << testing::PrintToString(trace.broken);
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_EQ(trace.Written("stdout"), run.out);
    EXPECT_EQ(trace.Written("stderr"), run.err);
    EXPECT_EQ(trace.lines.back()["exit"], 0);
    EXPECT_GT(ExpectReportsInsideTheirCalls(trace), 0u);
    // hidraw hands over a transfer status response as the chip sends it: 64 bytes, ID 0x16.
    size_t statusReports = 0;
    for (const TraceLine &line : trace.With("report")) {
        if (line["report"] == "read" && line["result"] == 64 &&
            line["bytes"].get<std::string>().rfind("16", 0) == 0) {
            ++statusReports;
        }
    }
    EXPECT_GE(statusReports, 3u * 33u) << "a status report for every confirmed write";
}

}  // namespace
