// Every host-library call of a complete 2-block update made to fail in turn, one run per call:
// the positions are taken from a clean run's call log, so the sweep follows the code. Each run
// must take the exit path of the operation that the failing call belongs to, with its message,
// end with -1, close the bridge exactly once (none when it never opened), call nothing after the
// close and send no write after the failure. The three stages run in this process, as main runs
// them, against the test double, with the pauses recorded instead of taken.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/double/call_log.h"
#include "tests/double/hidsmbus_double.h"
#include "tests/support/files.h"
#include "tests/support/operator_lines.h"
#include "updater/stages.h"

namespace {

const std::string kCurrent = Current(2, 7);
// The version read answered; every other answer is the double's default (writes complete).
const std::string kCleanScript = "read 0x78 0x04 0207\n";

struct StagesRun {
    int result = 0;  // as main would return it
    std::string out;
    std::string err;
    std::vector<Call> calls;  // library calls only, without the recorded pauses
    RunRecord record;         // what the stages noted for the history
};

// Runs the three stages as main does, in `folder`, with standard input at its end and standard
// output and error caught in files.
StagesRun RunStages(const std::filesystem::path &folder, const std::string &script) {
    hidsmbus_double::Load(script);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedIn = dup(0), savedOut = dup(1), savedErr = dup(2);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const int fd : {in, out, err}) {
        close(fd);
    }

    StagesRun run;
    AnnouncedImage image;
    RunRecord &record = run.record;
    run.result = CheckDevice(kImageFileName, nullptr, nullptr, &image, &record) == 0 && PrepareTarget(&record) == 0 &&
                         InstallFirmware(image, &record) == 0
                     ? 0
                     : -1;

    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    for (const int fd : {savedIn, savedOut, savedErr}) {
        close(fd);
    }
    run.out = ReadFile(folder / "out");
    run.err = ReadFile(folder / "err");
    std::filesystem::current_path(before);
    for (const Call &call : ParseCallLog(hidsmbus_double::Log())) {
        if (call.function != "Pause" && call.function != "PauseUntil") {
            run.calls.push_back(call);
        }
    }
    return run;
}

// The operation of the update that a call belongs to, and so the exit it must lead to.
enum class Operation {
    kOpen, kConfigure, kProductString, kVersionRead, kEnterBootloader, kSetBlockIndex, kIspUpdate, kExitBootloader,
    kClose,
};

struct Position {
    std::string function;
    int occurrence = 0;  // of that function, from 1: the double's "fail FUNCTION N"
    Operation operation;
    int block = 0;  // the block that a SetBlockIndex or ISP_Update belongs to
};

// The clean run's calls cut into the operations of the bridge: OpenDevice begins with
// GetNumDevices, ConfigureDevice, SmbusRead and SmbusWrite each with their IsOpened,
// ReadProductString with GetProductString and CloseDevice with Close. Each operation is named by
// the call that carries it (SetSmbusConfig, AddressReadRequest, WriteRequest and its bytes).
std::vector<Position> PositionsOf(const std::vector<Call> &calls) {
    std::vector<std::vector<size_t>> operations;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string &f = calls[i].function;
        if (operations.empty() || f == "GetNumDevices" || f == "IsOpened" || f == "GetProductString" || f == "Close") {
            operations.emplace_back();
        }
        operations.back().push_back(i);
    }
    std::vector<Position> positions;
    std::map<std::string, int> occurrences;
    int block = -1;
    for (const std::vector<size_t> &members : operations) {
        Operation operation = Operation::kOpen;
        for (const size_t i : members) {
            const Call &call = calls[i];
            const std::string bytes = Argument(call, "bytes");
            if (call.function == "GetNumDevices") {
                operation = Operation::kOpen;
            } else if (call.function == "SetSmbusConfig") {
                operation = Operation::kConfigure;
            } else if (call.function == "GetProductString") {
                operation = Operation::kProductString;
            } else if (call.function == "AddressReadRequest") {
                operation = Operation::kVersionRead;
            } else if (call.function == "Close") {
                operation = Operation::kClose;
            } else if (call.function == "WriteRequest") {
                if (bytes == "0F 40") {
                    operation = Operation::kEnterBootloader;
                } else if (bytes.rfind("01 ", 0) == 0) {
                    operation = Operation::kSetBlockIndex;
                    ++block;
                } else if (bytes.rfind("41 10 ", 0) == 0) {
                    operation = Operation::kIspUpdate;
                } else if (bytes == "02 00") {
                    operation = Operation::kExitBootloader;
                } else {
                    ADD_FAILURE() << "a write the update does not make: " << bytes;
                }
            }
        }
        for (const size_t i : members) {
            positions.push_back({calls[i].function, ++occurrences[calls[i].function], operation, block});
        }
    }
    return positions;
}

struct Expected {
    std::string out;
    std::string err;
    int result;
    size_t closes;
};

// The step that the history names for a failure in `operation`: nullptr for a run that opened no
// bridge (it is not recorded) and for the completed update.
const char *FailedStep(Operation operation) {
    switch (operation) {
    case Operation::kOpen:
        return nullptr;
    case Operation::kConfigure:
        return "ConfigureDevice";
    case Operation::kProductString:
        return "ReadProductString";
    case Operation::kVersionRead:
        return "ProbeBootloader";
    case Operation::kEnterBootloader:
        return "EnterBootloader";
    case Operation::kSetBlockIndex:
        return "SetBlockIndex";
    case Operation::kIspUpdate:
        return "ISP_Update";
    case Operation::kExitBootloader:
        return "ExitBootloader";
    case Operation::kClose:
        return nullptr;
    }
    return nullptr;
}

// What the stages noted for the history: whether a bridge was opened, and then the outcome with
// the step and the very message that the run wrote.
void ExpectRecordOf(const Position &position, const StagesRun &run) {
    const RunRecord &record = run.record;
    const char *step = FailedStep(position.operation);
    if (position.operation == Operation::kOpen) {
        EXPECT_FALSE(record.bridgeOpened);
        EXPECT_EQ(record.outcome, RunOutcome::kUnknown);
        return;
    }
    EXPECT_TRUE(record.bridgeOpened);
    EXPECT_FALSE(record.serial.empty());
    if (step == nullptr) {
        EXPECT_EQ(record.outcome, RunOutcome::kUpdated);
        return;
    }
    ASSERT_EQ(record.outcome, RunOutcome::kFailed);
    EXPECT_STREQ(record.failedStep, step);
    ASSERT_NE(record.message, nullptr);
    EXPECT_NE(run.err.find(record.message), std::string::npos) << record.message;
    const bool versionKnown = position.operation != Operation::kConfigure &&
                              position.operation != Operation::kProductString &&
                              position.operation != Operation::kVersionRead;
    EXPECT_EQ(record.found, versionKnown ? FoundFirmware::kApplication : FoundFirmware::kNothing);
}

// The exit path that a failure in `position` leads to, with its messages.
Expected ExpectedFor(const Position &position) {
    const std::string progress = position.block == 1 ? kProgressOfOne : "";
    switch (position.operation) {
    case Operation::kOpen:
        return {kBanner + kPrompt, kOpenFailed, -1, 0};
    case Operation::kConfigure:
        return {kBanner + kPrompt, kConfigureFailed, -1, 1};
    case Operation::kProductString:  // no prompt
        return {kBanner, kNotConnected, -1, 1};
    case Operation::kVersionRead:  // then the bootloader's probe finds nobody either
        return {kBanner + kPrompt, kConnected + kUnreachable, -1, 1};
    case Operation::kEnterBootloader:
        return {kBanner + kCurrent + kPrompt, kConnected + kEnterBootloaderFailed, -1, 1};
    case Operation::kSetBlockIndex:
        return {kBanner + kCurrent + Updating(5) + progress + kPrompt,
                kConnected + kBlockIndexFailed + kWaitsInBootloader, -1, 1};
    case Operation::kIspUpdate:
        return {kBanner + kCurrent + Updating(5) + progress + kPrompt,
                kConnected + kPacketFailed + kWaitsInBootloader, -1, 1};
    case Operation::kExitBootloader:
        return {kBanner + kCurrent + Updating(5) + kProgressOfTwo + kPrompt,
                kConnected + kExitBootloaderFailed + kWaitsInBootloader, -1, 1};
    case Operation::kClose:  // after the key wait of a completed update; its result is never looked at
        return {kBanner + kCurrent + Updating(5) + kProgressOfTwo + Updated(5) + kPrompt, kConnected, 0, 1};
    }
    return {};
}

TEST(CallSweep, EveryCallOfAnUpdateFailingInTurnTakesItsOperationsExit) {
    TempFolder folder;
    WriteFile(folder.path() / "PAVO7.bin", std::string(kTwoBlocks.begin(), kTwoBlocks.end()));

    const StagesRun clean = RunStages(folder.path(), kCleanScript);
    ASSERT_EQ(clean.result, 0) << clean.err;
    ASSERT_EQ(clean.out, kBanner + kCurrent + Updating(5) + kProgressOfTwo + Updated(5) + kPrompt);
    ASSERT_EQ(clean.err, kConnected);
    ASSERT_EQ(clean.record.outcome, RunOutcome::kUpdated);
    const std::vector<Position> positions = PositionsOf(clean.calls);
    ASSERT_EQ(positions.size(), clean.calls.size());
    std::map<Operation, int> swept;

    for (size_t at = 0; at < positions.size(); ++at) {
        const Position &position = positions[at];
        const std::string failing = position.function + " " + std::to_string(position.occurrence);
        SCOPED_TRACE("fail " + failing + " (call " + std::to_string(at + 1) + ")");
        const StagesRun run = RunStages(folder.path(), kCleanScript + "fail " + failing + "\n");
        const Expected expected = ExpectedFor(position);
        ++swept[position.operation];

        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(run.err, expected.err);
        EXPECT_EQ(run.result, expected.result);
        // Up to the failing call the run is the clean one.
        ASSERT_GT(run.calls.size(), at);
        for (size_t i = 0; i <= at; ++i) {
            ASSERT_EQ(run.calls[i].function + " " + run.calls[i].arguments,
                      clean.calls[i].function + " " + clean.calls[i].arguments)
                << "call " << i + 1;
        }
        size_t closes = 0;
        for (size_t i = 0; i < run.calls.size(); ++i) {
            if (run.calls[i].function == "Close") {
                ++closes;
                EXPECT_EQ(run.calls[i].arguments, "device=open");
                EXPECT_EQ(i + 1, run.calls.size()) << "a call after the close: " << run.calls[i + 1].function;
            }
            if (i > at) {
                EXPECT_NE(run.calls[i].function, "WriteRequest") << "a write after the failing call";
            }
        }
        EXPECT_EQ(closes, expected.closes);
        ExpectRecordOf(position, run);
        if (HasFailure()) {
            break;  // one position's failures are enough to read
        }
    }
    std::printf("call sweep: %zu positions; open %d, configure %d, product %d, version read %d, enter %d, "
                "set block index %d, packets %d, exit %d, close %d\n",
                positions.size(), swept[Operation::kOpen], swept[Operation::kConfigure],
                swept[Operation::kProductString], swept[Operation::kVersionRead], swept[Operation::kEnterBootloader],
                swept[Operation::kSetBlockIndex], swept[Operation::kIspUpdate], swept[Operation::kExitBootloader],
                swept[Operation::kClose]);
}

}  // namespace
