// pavo7-update --trace FILE against the test double of the host library: the lines of a complete
// update and of a failure in their order, each a JSON object with its keys in order, every call
// that reached the library with its inputs and outputs, the console's writes byte for byte, the
// exit status; a FILE that cannot be written; a run killed in the middle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/trace_file.h"
#include "tests/double/expected_writes.h"
#include "tests/updater/run_updater.h"

namespace {

using namespace std::chrono_literals;

const std::string kBanner = "VELMORAND PAVO-7 FW UPDATE\n";
const std::string kPrompt = "Press any key to exit.\n";
const std::string kVersion27 = "read 0x78 0x04 0207\n";
// The functions of a confirmed write: the handle checked, the write, its transfer status.
const std::vector<std::string> kConfirmedWrite = {"IsOpened", "WriteRequest", "TransferStatusRequest",
                                                  "GetTransferStatusResponse"};

std::vector<uint8_t> Image(size_t size, uint8_t version = 0x05) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    image[0] = version;
    return image;
}

// A run of pavo7-update with --trace into a folder of the test's own, and the trace it left.
struct TracedRun {
    std::string path;  // of the trace file
    Finished finished;
    std::string text;  // the trace file, as written
    Trace trace;
};

TracedRun RunTraced(Scenario scenario) {
    TempFolder folder;
    const std::string path = (folder.path() / "trace.jsonl").string();
    // Created or replaced: whatever the file held is gone.
    WriteFile(path, std::string(5000, 'x') + "\n");
    scenario.arguments.insert(scenario.arguments.begin(), {"--trace", path});
    TracedRun run;
    run.path = path;
    run.finished = RunUpdater(scenario);
    run.text = ReadFile(path);
    run.trace = ParseTrace(run.text);
    return run;
}

// One line, shortly: the called function, "stdout:"/"stderr:" with the text, or the key of
// any other line ("trace", "image", "exit N").
std::string Summary(const TraceLine &line) {
    if (line.contains("call")) {
        return line["call"].get<std::string>().substr(std::string("HidSmbus_").size());
    }
    if (line.contains("stream")) {
        return line["stream"].get<std::string>() + ":" + line["text"].get<std::string>();
    }
    if (line.contains("exit")) {
        return "exit " + line["exit"].dump();
    }
    return KeysOf(line).empty() ? "" : KeysOf(line).front() == "t" ? KeysOf(line).at(1) : KeysOf(line).front();
}

std::vector<std::string> Summaries(const Trace &trace) {
    std::vector<std::string> summaries;
    for (const TraceLine &line : trace.lines) {
        summaries.push_back(Summary(line));
    }
    return summaries;
}

void Append(std::vector<std::string> *to, const std::vector<std::string> &more) {
    to->insert(to->end(), more.begin(), more.end());
}

// A time of the trace in whole microseconds.
int64_t Microseconds(const TraceLine &value) {
    return std::llround(value.get<double>() * 1000);
}

// The double logs every call as it enters it, on the same monotonic clock as the trace: one
// moment since the trace's start must put each logged entry inside its traced call.
void ExpectTimesMatchTheLog(const Trace &trace, const std::vector<Call> &log) {
    const std::vector<TraceLine> calls = trace.With("call");
    ASSERT_EQ(calls.size(), log.size());
    int64_t latestStart = INT64_MIN;   // of the trace's time 0, in the log's microseconds
    int64_t earliestStart = INT64_MAX;
    int64_t previousEnd = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const int64_t start = Microseconds(calls[i]["t"]);
        const int64_t duration = Microseconds(calls[i]["ms"]);
        const int64_t entered = log[i].nanoseconds / 1000;
        EXPECT_GE(duration, 0) << calls[i].dump();
        EXPECT_GE(start, previousEnd) << "call " << i << " starts before the one before it ended";
        previousEnd = start + duration;
        // entered - 1 us (the trace's clock reads whole microseconds) <= origin + start <= entered
        earliestStart = std::min(earliestStart, entered - start);
        latestStart = std::max(latestStart, entered - start - duration - 1);
    }
    EXPECT_LE(latestStart, earliestStart) << "no single start of the trace puts every call around its log entry";
}

// The first line: what was run, where and when.
void ExpectFirstLine(const TraceLine &first, const std::vector<std::string> &arguments) {
    EXPECT_EQ(KeysOf(first), (std::vector<std::string>{"trace", "program", "version", "platform", "host_library",
                                                        "started", "args"}));
    EXPECT_EQ(first["trace"], 1);
    EXPECT_EQ(first["program"], "pavo7-update");
    EXPECT_EQ(first["version"], PAVO7_VERSION);
    EXPECT_EQ(first["platform"], "linux");
    EXPECT_EQ(first["host_library"], "built-in");
    // UTC, ISO 8601, with milliseconds: "2026-12-12T21:49:30.123Z", digits where the 9s are.
    const std::string pattern = "9999-99-99T99:99:99.999Z";
    const std::string started = first["started"];
    ASSERT_EQ(started.size(), pattern.size()) << started;
    for (size_t i = 0; i < pattern.size(); ++i) {
        EXPECT_TRUE(pattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(started[i])) != 0
                                      : started[i] == pattern[i])
            << started;
    }
    EXPECT_EQ(first["args"].get<std::vector<std::string>>(), arguments);
}

TEST(TraceTest, CompleteTwoBlockUpdateHasEveryLineInItsOrder) {
    const std::vector<uint8_t> image = Image(1024);
    const TracedRun run = RunTraced({image, kVersion27});
    ASSERT_EQ(run.finished.exitStatus, 0) << run.finished.err;
    EXPECT_TRUE(run.trace.broken.empty()) << testing::PrintToString(run.trace.broken);
    ASSERT_FALSE(run.trace.lines.empty());

    std::vector<std::string> expected = {"trace", "stdout:" + kBanner, "image"};
    Append(&expected, {"GetNumDevices", "GetString", "Open", "IsOpened", "SetSmbusConfig", "SetTimeouts",
                       "GetProductString", "stderr:PAVO-7 Connected\r\n"});
    Append(&expected, {"IsOpened", "AddressReadRequest", "TransferStatusRequest", "GetTransferStatusResponse",
                       "ForceReadResponse", "GetReadResponse", "stdout:Current FW version 2.7\n"});
    Append(&expected, {"IsOpened", "WriteRequest", "stdout:Updating to FW version 1.5\n",
                       "stdout:Do not unplug USB cable or power cable during update!\n"});
    for (const std::string progress : {"Progress: 00 %\r", "Progress: 50 %\r"}) {
        for (int write = 0; write < 33; ++write) {
            Append(&expected, kConfirmedWrite);
        }
        expected.push_back("stdout:" + progress);
    }
    Append(&expected, kConfirmedWrite);
    Append(&expected, {"stdout:Updated succesfully to FW version 1.5\n\n",
                       "stdout:Remove the USB cable and then unplug/replug power cable to reboot the system\n\n",
                       "stdout:" + kPrompt, "Close", "exit 0"});
    EXPECT_EQ(Summaries(run.trace), expected);

    ExpectFirstLine(run.trace.lines.front(), {"--trace", run.path});
    // Every call that reached the library is in the trace, in its order, at its time.
    std::vector<std::string> logged;
    for (const Call &call : run.finished.calls) {
        logged.push_back(call.function);
    }
    EXPECT_EQ(run.trace.Calls(), logged);
    ExpectTimesMatchTheLog(run.trace, run.finished.calls);

    // The console's writes, byte for byte.
    EXPECT_EQ(run.trace.Written("stdout"), run.finished.out);
    EXPECT_EQ(run.trace.Written("stderr"), run.finished.err);

    // The writes carry the whole image, as the library was given it.
    std::vector<std::string> written;
    for (const TraceLine &line : run.trace.With("call")) {
        if (line["call"] == "HidSmbus_WriteRequest") {
            written.push_back(line["in"].dump());
        }
    }
    std::vector<std::string> expectedWrites = {R"({"slaveAddress":120,"bytes":"0f40","writeCount":2})"};
    for (const std::string &write : ExpectedBlockWrites(image)) {
        std::string hex;
        for (const char c : write.substr(std::string("0x50: ").size())) {
            if (c != ' ') {
                hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        expectedWrites.push_back(R"({"slaveAddress":80,"bytes":")" + hex + R"(","writeCount":)" +
                                 std::to_string(hex.size() / 2) + "}");
    }
    expectedWrites.push_back(R"({"slaveAddress":80,"bytes":"0200","writeCount":2})");
    EXPECT_EQ(written, expectedWrites);

    const TraceLine &last = run.trace.lines.back();
    EXPECT_EQ(KeysOf(last), (std::vector<std::string>{"t", "exit"}));
    EXPECT_EQ(run.text.back(), '\n');
}

// Each function's line: its inputs and outputs by parameter name, in order, with the status.
TEST(TraceTest, CallLinesNameEveryInputAndOutput) {
    const TracedRun run = RunTraced({Image(1024), kVersion27 + "status 2 5 3 7"});
    ASSERT_EQ(run.finished.exitStatus, 0) << run.finished.err;
    struct Case {
        std::string function;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"GetNumDevices", R"({"vendorId":4292,"productId":6947})", R"({"deviceCount":1})"},
        {"GetString", R"({"deviceIndex":0,"vendorId":4292,"productId":6947,"selector":4})",
         R"({"text":"SERIAL0000"})"},
        {"Open", R"({"deviceIndex":0,"vendorId":4292,"productId":6947})", "{}"},
        {"IsOpened", "{}", R"({"opened":1})"},
        {"SetSmbusConfig",
         R"({"bitRateHz":50000,"ownAddress":2,"autoReadRespond":0,"writeTimeoutMs":1000,"readTimeoutMs":1000,)"
         R"("sclLowTimeout":1,"transferRetries":2})",
         "{}"},
        {"SetTimeouts", R"({"responseTimeoutMs":1000})", "{}"},
        {"GetProductString", "{}", R"({"text":"PAVO-7","length":6})"},
        {"AddressReadRequest",
         R"({"slaveAddress":120,"readCount":2,"registerAddressLength":1,)"
         R"("registerAddress":"04000000000000000000000000000000"})",
         "{}"},
        {"TransferStatusRequest", "{}", "{}"},
        {"GetTransferStatusResponse", "{}", R"({"status":2,"detailedStatus":5,"retryCount":3,"bytesRead":7})"},
        {"ForceReadResponse", R"({"readCount":2})", "{}"},
        {"GetReadResponse", R"({"capacity":61})", R"({"status":2,"chunk":"0207","chunkLength":2})"},
        {"Close", "{}", "{}"},
    };
    const std::vector<TraceLine> calls = run.trace.With("call");
    for (const Case &c : cases) {
        const auto found = std::find_if(calls.begin(), calls.end(),
                                        [&](const TraceLine &line) { return line["call"] == "HidSmbus_" + c.function; });
        ASSERT_NE(found, calls.end()) << c.function;
        EXPECT_EQ(KeysOf(*found), (std::vector<std::string>{"t", "ms", "call", "in", "out", "status"}));
        EXPECT_EQ((*found)["in"].dump(), c.in) << c.function;
        EXPECT_EQ((*found)["out"].dump(), c.out) << c.function;
        EXPECT_EQ((*found)["status"], 0) << c.function;
    }
}

// What a failing call left is recorded as it left it, with its status.
TEST(TraceTest, FailedCallsKeepTheirStatusAndWhatTheyLeft) {
    struct Case {
        std::string script;
        std::string function;
        std::string out;
        int status;
    };
    for (const Case &c : {
             // The double fails before writing anything: the string is empty, not stale.
             Case{"devices 2\nfail GetString *", "GetString", R"({"text":""})", 0x14},
             // A length beyond the buffer: its bytes only as far as the buffer (zeros where the library
             // wrote none), its length as given.
             Case{"read 0x78 0x04 len=70:0207", "GetReadResponse",
                  R"({"status":2,"chunk":"0207)" + std::string(2 * 59, '0') + R"(","chunkLength":70})", 0},
             Case{kVersion27 + "write-status 3 error", "GetTransferStatusResponse",
                  R"({"status":3,"detailedStatus":0,"retryCount":0,"bytesRead":0})", 0},
         }) {
        const TracedRun run = RunTraced({Image(1024), c.script});
        EXPECT_TRUE(run.trace.broken.empty()) << c.script;
        std::vector<TraceLine> matching;
        for (const TraceLine &line : run.trace.With("call")) {
            if (line["call"] == "HidSmbus_" + c.function && line["out"].dump() == c.out) {
                matching.push_back(line);
            }
        }
        ASSERT_FALSE(matching.empty()) << c.script << "\n" << run.text;
        EXPECT_EQ(matching.front()["status"], c.status) << c.script;
    }
}

// A refused packet: the trace ends as the run did, with the failure's lines and -1.
TEST(TraceTest, RefusedPacketEndsWithItsMessagesAndMinusOne) {
    const TracedRun run = RunTraced({Image(1024), kVersion27 + "write-status 3 error"});
    ASSERT_EQ(run.finished.exitStatus, 255);
    EXPECT_TRUE(run.trace.broken.empty());
    const std::vector<std::string> summaries = Summaries(run.trace);
    ASSERT_GE(summaries.size(), 9u);
    // SetBlockIndex(0), and the first ISP_Update, which the controller refused.
    const std::vector<std::string> tail(summaries.end() - 9, summaries.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "IsOpened", "WriteRequest", "TransferStatusRequest", "GetTransferStatusResponse",
                        "stderr:ERROR: Could not ISP_Update.\r\n", "Close",
                        "stderr:The unit waits in its bootloader: run pavo7-update again to finish the update.\n",
                        "stdout:" + kPrompt, "exit -1"}));
    EXPECT_EQ(run.trace.lines.back()["exit"], -1);
    EXPECT_EQ(run.trace.Written("stdout"), run.finished.out);
    EXPECT_EQ(run.trace.Written("stderr"), run.finished.err);
    std::vector<std::string> logged;
    for (const Call &call : run.finished.calls) {
        logged.push_back(call.function);
    }
    EXPECT_EQ(run.trace.Calls(), logged);
}

// The image line: its path as given, its size, and its SHA-256 (the standard's own example,
// "abc", is a valid one-block image).
TEST(TraceTest, ImageLineHoldsPathSizeAndSha256) {
    const TracedRun run = RunTraced({std::vector<uint8_t>{'a', 'b', 'c'}, kVersion27});
    ASSERT_EQ(run.finished.exitStatus, 0);
    const std::vector<TraceLine> images = run.trace.With("image");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(KeysOf(images[0]), (std::vector<std::string>{"t", "image"}));
    EXPECT_EQ(images[0]["image"].dump(),
              R"({"path":"PAVO7.bin","size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");
}

// Arguments and console text are JSON strings: quotes, backslashes and control characters
// escaped, UTF-8 as it is, and a byte that is not UTF-8 as the character of its code.
TEST(TraceTest, StringsAreEscapedAndStayValidJson) {
    const std::string unusual = "a\"b\\c\td\x01" "e\xC3\xA9";
    const TracedRun run = RunTraced({Image(1024), "devices 1", "\n", {"--serial", unusual}});
    EXPECT_EQ(run.finished.exitStatus, 255);
    EXPECT_TRUE(run.trace.broken.empty()) << run.text;
    ASSERT_FALSE(run.trace.lines.empty());
    EXPECT_EQ(run.trace.lines.front()["args"][3], unusual);
    EXPECT_EQ(run.trace.Written("stderr"), run.finished.err);
    EXPECT_NE(run.text.find(R"(a\"b\\c\td\u0001e)" "\xC3\xA9"), std::string::npos) << run.text;

    const TracedRun latin = RunTraced({Image(1024), "devices 1", "\n", {"--serial", "caf\xE9"}});
    EXPECT_TRUE(latin.trace.broken.empty()) << latin.text;
    ASSERT_FALSE(latin.trace.lines.empty());
    EXPECT_EQ(latin.trace.lines.front()["args"][3], "caf\xC3\xA9");
}

TEST(TraceTest, ListingIsTracedToo) {
    const TracedRun run = RunTraced({Image(1024), "devices 2\n" + kVersion27, "", {"--list"}});
    ASSERT_EQ(run.finished.exitStatus, 0);
    EXPECT_TRUE(run.trace.broken.empty());
    EXPECT_EQ(run.trace.Written("stdout"), run.finished.out);
    EXPECT_TRUE(run.trace.With("image").empty());
    EXPECT_EQ(run.trace.lines.back()["exit"], 0);
    EXPECT_EQ(run.trace.Calls().size(), run.finished.calls.size());
}

// A FILE that cannot be created or written: one line naming it and why, exit status 2, and the
// host library is never called.
TEST(TraceTest, UnwritableFileEndsTheRunBeforeAnyUnitIsTouched) {
    TempFolder folder;
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {(folder.path() / "missing" / "trace.jsonl").string(), std::strerror(ENOENT)},
        {folder.path().string(), std::strerror(EISDIR)},
    };
    if (std::filesystem::exists("/dev/full")) {
        cases.push_back({"/dev/full", std::strerror(ENOSPC)});  // opens, but takes no byte
    }
    for (const Case &c : cases) {
        for (const std::vector<std::string> &mode : {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
            Scenario scenario{Image(1024), kVersion27};
            scenario.arguments = mode;
            scenario.arguments.insert(scenario.arguments.end(), {"--trace", c.path});
            const Finished run = RunUpdater(scenario);
            EXPECT_EQ(run.exitStatus, 2) << c.path;
            EXPECT_EQ(run.out, "") << c.path;
            EXPECT_EQ(run.err, "pavo7-update: cannot write the trace " + c.path + ": " + c.reason + "\n");
            EXPECT_TRUE(run.calls.empty()) << c.path << ": the host library was called";
        }
    }
    // --trace needs a file, once.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--trace"}, std::vector<std::string>{"--trace", ""},
          std::vector<std::string>{"--trace", "a", "--trace", "b"}}) {
        const Finished run = RunUpdater({Image(1024), kVersion27, "", arguments});
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.err.rfind("pavo7-update: argument not understood: --trace\nUsage:", 0), 0u) << run.err;
        EXPECT_TRUE(run.calls.empty());
    }
}

// A trace named as the image to install, under any spelling, would replace the image: the run
// ends as for an unwritable trace, and the image is left as it was.
TEST(TraceTest, TraceOverTheImageIsRefusedAndTheImageKept) {
    const std::vector<uint8_t> image = Image(1024);
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--trace", "PAVO7.bin"}, std::vector<std::string>{"--trace", "./PAVO7.bin"},
          std::vector<std::string>{"--trace", "PAVO7.bin", "PAVO7.bin"}}) {
        TempFolder kept;
        Scenario scenario{image, kVersion27, "\n", arguments};
        // A second name of the run's image, to read it after the run's folder has gone.
        scenario.setUp = [&kept](const std::filesystem::path &folder) {
            std::filesystem::create_hard_link(folder / "PAVO7.bin", kept.path() / "image");
        };
        const Finished run = RunUpdater(scenario);
        EXPECT_EQ(run.exitStatus, 2) << arguments[1];
        EXPECT_EQ(run.out, "") << arguments[1];
        EXPECT_EQ(run.err, "pavo7-update: cannot write the trace " + arguments[1] + ": it is the image to install\n");
        EXPECT_TRUE(run.calls.empty()) << arguments[1] << ": the host library was called";
        EXPECT_EQ(ReadFile(kept.path() / "image"), std::string(image.begin(), image.end())) << arguments[1];
    }
}

// SIGKILL in the middle of the transfer: every line written until then is whole, and the calls
// that returned are all there.
TEST(TraceTest, KilledRunLeavesEveryLineUpToThatMoment) {
    TempFolder folder;
    const std::filesystem::path path = folder.path() / "trace.jsonl";
    Scenario scenario{Image(4 * 512), kVersion27};
    scenario.arguments = {"--trace", path.string()};
    RunningUpdater updater(scenario, RunningProgram::Input::kPipe);
    // Into the second block.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ReadFile(path).find("Progress: 00 %") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !updater.HasExited()) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    updater.Signal(SIGKILL);
    ASSERT_EQ(updater.WaitForExit(30s), 128 + SIGKILL);

    const std::string text = ReadFile(path);
    const Trace trace = ParseTrace(text);
    EXPECT_TRUE(trace.broken.empty()) << testing::PrintToString(trace.broken);
    EXPECT_TRUE(trace.With("exit").empty());
    EXPECT_NE(text.find("Progress: 00 %"), std::string::npos);
    // The library logs a call as it enters it; the trace writes it once it has returned.
    std::vector<std::string> logged;
    for (const Call &call : updater.Calls()) {
        logged.push_back(call.function);
    }
    const std::vector<std::string> traced = trace.Calls();
    ASSERT_LE(traced.size(), logged.size());
    EXPECT_GE(traced.size() + 1, logged.size());
    EXPECT_EQ(traced, std::vector<std::string>(logged.begin(), logged.begin() + traced.size()));
}

}  // namespace
