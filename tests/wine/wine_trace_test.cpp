// pavo7-update.exe --trace FILE under wine, over the test SLABHIDtoSMBus.dll: the trace of the
// Windows build holds its calls and what it wrote (before the C runtime's text mode), the image's
// SHA-256 from Windows' own cryptography, and no HID reports, as over the chip maker's library,
// which offers none.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/operator_lines.h"
#include "tests/support/trace_file.h"
#include "tests/wine/wine_run.h"

namespace {

const Variables kApplication27 = {{"PAVO7_EMU_START", "application:2.7"}};


TEST(WineTraceTest, TraceHoldsCallsAndConsoleWritesButNoReports) {
    WineFolder folder;
    // The standard's own example of SHA-256, "abc", is a one-block image.
    PutImage(folder, std::vector<uint8_t>{'a', 'b', 'c'});
    ASSERT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), "--trace", "trace.jsonl"},
                       {std::nullopt, kApplication27}, "updater"),
              0);
    const std::string text = ReadFile(folder.path() / "trace.jsonl");
    const Trace trace = ParseTrace(text);
    EXPECT_TRUE(trace.broken.empty()) << testing::PrintToString(trace.broken);
    ASSERT_FALSE(trace.lines.empty());
    // Written in binary: each line ends in "\n" alone, and a carriage return is only ever escaped.
    EXPECT_EQ(text.find('\r'), std::string::npos);

    const TraceLine &first = trace.lines.front();
    EXPECT_EQ(first["platform"], "windows");
    EXPECT_EQ(first["host_library"], "SLABHIDtoSMBus.dll") << "the test library lies beside the program";
    EXPECT_EQ(first["args"].get<std::vector<std::string>>(), (std::vector<std::string>{"--trace", "trace.jsonl"}));
    const std::vector<TraceLine> images = trace.With("image");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["image"]["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    EXPECT_TRUE(trace.With("report").empty());
    const std::vector<std::string> calls = trace.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "GetNumDevices");
    EXPECT_EQ(calls.back(), "Close");
    // 1 block: SetBlockIndex and 32 packets, then ExitBootloader, plus EnterBootloader.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "WriteRequest"), 35);

    EXPECT_EQ(TextMode(trace.Written("stdout")), ReadFile(folder.path() / "updater.out"));
    const std::string err = ReadFile(folder.path() / "updater.err");
    const std::string notice = TextMode(kEmulatedNotice);
    ASSERT_EQ(err.rfind(notice, 0), 0u) << err;
    EXPECT_EQ(TextMode(trace.Written("stderr")), err.substr(notice.size()));
    EXPECT_EQ(trace.lines.back()["exit"], 0);
}

// The trace's file and the image are named outside ASCII: both open by their wide names, and the
// trace holds the arguments and the image's path as UTF-8.
TEST(WineTraceTest, TraceAndImageNamedOutsideAscii) {
    WineFolder folder;
    std::filesystem::create_directories(folder.path() / "Прошивка");
    WriteFile(folder.path() / "Прошивка" / "固件.bin", "abc");
    const std::vector<std::string> arguments = {"--trace", "Журнал 日志.jsonl", "Прошивка\\固件.bin"};
    std::vector<std::string> command = {WindowsExe().filename().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(RunToEnd(folder, command, {std::nullopt, kApplication27}, "updater"), 0)
        << ReadFile(folder.path() / "updater.err");
    const Trace trace = ParseTrace(ReadFile(folder.path() / "Журнал 日志.jsonl"));
    EXPECT_TRUE(trace.broken.empty()) << testing::PrintToString(trace.broken);
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_EQ(trace.lines.front()["args"].get<std::vector<std::string>>(), arguments);
    const std::vector<TraceLine> images = trace.With("image");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["image"]["path"], "Прошивка\\固件.bin");
    EXPECT_EQ(images[0]["image"]["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A trace named as the image, both outside ASCII and under two spellings, would replace the
// image: the run is refused and the image kept.
TEST(WineTraceTest, TraceOverAnImageNamedOutsideAsciiIsRefused) {
    WineFolder folder;
    std::filesystem::create_directories(folder.path() / "Прошивка");
    WriteFile(folder.path() / "Прошивка" / "固件.bin", "abc");
    const std::string trace = "Прошивка\\..\\Прошивка\\固件.bin";
    EXPECT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), "--trace", trace, "Прошивка\\固件.bin"},
                       {std::nullopt, kApplication27}, "updater"),
              2);
    EXPECT_EQ(ReadFile(folder.path() / "updater.err"),
              TextMode("pavo7-update: cannot write the trace " + trace + ": it is the image to install\n"));
    EXPECT_EQ(ReadFile(folder.path() / "Прошивка" / "固件.bin"), "abc");
}

// Before the library is loaded: a trace that cannot be written ends the run with 2.
TEST(WineTraceTest, UnwritableTraceEndsTheRunWithTwo) {
    WineFolder folder;
    PutImage(folder, std::vector<uint8_t>{'a', 'b', 'c'});
    EXPECT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), "--trace", "missing\\trace.jsonl"},
                       {std::nullopt, kApplication27}, "updater"),
              2);
    EXPECT_EQ(ReadFile(folder.path() / "updater.out"), "");
    EXPECT_EQ(ReadFile(folder.path() / "updater.err"),
              TextMode("pavo7-update: cannot write the trace missing\\trace.jsonl: No such file or directory\n"));
}

}  // namespace
