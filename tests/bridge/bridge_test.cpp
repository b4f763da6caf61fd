// bridge/ against the test double, in this process: opening and choosing a bridge, its
// configuration and product string, the register read's chunks, plain and confirmed writes, and
// nothing reaching the library without an open bridge.
#include "bridge/bridge.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/double/double_fixture.h"

namespace {

using testing::ElementsAre;

using BridgeTest = DoubleTest;

constexpr int64_t kMs = 1000000;  // nanoseconds
constexpr int64_t kUs = 1000;

TEST_F(BridgeTest, OpenWithoutBridgeQueriesNothingFurther) {
    hidsmbus_double::Load("devices 0");
    EXPECT_EQ(OpenDevice(), -1);
    EXPECT_THAT(Names(), ElementsAre("GetNumDevices"));
    EXPECT_EQ(Argument(Calls()[0], "vid"), "0x10C4");
    EXPECT_EQ(Argument(Calls()[0], "pid"), "0x1B23");
}

TEST_F(BridgeTest, OpensTheFirstBridgeWhoseSerialNumberCanBeRead) {
    OpenWith("devices 2\nfail GetString 1");
    const auto strings = CallsOf(Calls(), "GetString");
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(Argument(strings[0], "index"), "0");
    EXPECT_EQ(Argument(strings[1], "index"), "1");
    EXPECT_EQ(Argument(strings[1], "selector"), "4");
    EXPECT_EQ(Argument(CallsOf(Calls(), "Open").at(0), "index"), "1");
}

TEST_F(BridgeTest, OpenFailsWhenNoSerialNumberCanBeRead) {
    hidsmbus_double::Load("devices 2\nfail GetString *");
    EXPECT_EQ(OpenDevice(), -1);
    EXPECT_TRUE(CallsOf(Calls(), "Open").empty());
}

TEST_F(BridgeTest, FailedOpenTriesNoOtherBridge) {
    hidsmbus_double::Load("devices 2\nfail Open 1");
    EXPECT_EQ(OpenDevice(), -1);
    EXPECT_EQ(CallsOf(Calls(), "Open").size(), 1u);
    // Nothing is open, so nothing reaches the library.
    EXPECT_EQ(ConfigureDevice(), -1);
    EXPECT_EQ(CallsOf(Calls(), "IsOpened").size(), 0u);
}

TEST_F(BridgeTest, FindsTheBridgeBySerialNumberPastUnreadableOnes) {
    hidsmbus_double::Load("devices 3\nfail GetString 1");
    uint32_t index = 99;
    ASSERT_EQ(FindDeviceWithSerial("SERIAL0002", &index), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(FindDeviceWithSerial("SERIAL0000", &index), 0) << "only the first query of index 0 failed";
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(FindDeviceWithSerial("SERIAL000", &index), -1) << "a prefix is not the serial number";
    EXPECT_EQ(FindDeviceWithSerial("SERIAL0003", &index), -1);
    EXPECT_TRUE(CallsOf(Calls(), "Open").empty());
}

// A unit chosen by serial number or path is opened by its place in the list, which a bridge
// plugged out between the find and the open changes: the bridge opened is the chosen one, or none.
struct ChosenOpenCase {
    const char *name;
    const char *script;
    const char *serial;  // chosen by serial number; else by path
    const char *path;
    int status;
    std::vector<std::string> openedAt;  // the indexes of the Open calls, in order
    size_t closes;
    const char *serialRead;  // by path: the serial number read
};

void PrintTo(const ChosenOpenCase &c, std::ostream *os) { *os << c.name; }

class ChosenOpenTest : public DoubleTest, public testing::WithParamInterface<ChosenOpenCase> {};

TEST_P(ChosenOpenTest, OpensTheChosenBridgeOrNone) {
    const ChosenOpenCase &c = GetParam();
    hidsmbus_double::Load(c.script);
    char serial[kDeviceStringCapacity] = "unchanged";
    const int status = c.serial != nullptr ? OpenDeviceWithSerial(c.serial) : OpenDeviceWithPath(c.path, serial);
    EXPECT_EQ(status, c.status);
    std::vector<std::string> opened;
    for (const auto &call : CallsOf(Calls(), "Open")) {
        opened.push_back(Argument(call, "index"));
    }
    EXPECT_EQ(opened, c.openedAt);
    EXPECT_EQ(CallsOf(Calls(), "Close").size(), c.closes);
    if (c.serial == nullptr && status == 0) {
        EXPECT_STREQ(serial, c.serialRead);
    }
    // Open exactly when it says so.
    EXPECT_EQ(ConfigureDevice() == 0, status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    ListChanges, ChosenOpenTest,
    testing::Values(
        ChosenOpenCase{"ByPathListSteady", "devices 3", nullptr, "/dev/hidraw-double1", 0, {"1"}, 0, "SERIAL0001"},
        ChosenOpenCase{"BySerialListSteady", "devices 3", "SERIAL0002", nullptr, 0, {"2"}, 0, nullptr},
        ChosenOpenCase{"ByPathNoneHasIt", "devices 3", nullptr, "/dev/hidraw-double7", kNoSuchBridge, {}, 0, nullptr},
        // The first bridge goes just before the open: the place found now holds the next bridge,
        // which is closed again; the chosen one is found a place up and opened.
        ChosenOpenCase{"ByPathAnotherBridgeAtItsPlace", "devices 3\nat Open 1 remove-first", nullptr,
                       "/dev/hidraw-double1", 0, {"1", "0"}, 1, "SERIAL0001"},
        ChosenOpenCase{"BySerialAnotherBridgeAtItsPlace", "devices 3\nat Open 1 remove-first", "SERIAL0001", nullptr,
                       0, {"1", "0"}, 1, nullptr},
        // ... the last place is gone: the open fails, and the bridge is found a place up.
        ChosenOpenCase{"ByPathItsPlaceGone", "devices 3\nat Open 1 remove-first", nullptr, "/dev/hidraw-double2", 0,
                       {"2", "1"}, 0, "SERIAL0002"},
        // The chosen bridge itself goes: the one opened at its place is closed, and none is open.
        ChosenOpenCase{"ByPathTheBridgeGone", "devices 3\nat Open 1 remove-first", nullptr, "/dev/hidraw-double0",
                       kNoSuchBridge, {"0"}, 1, nullptr},
        // A refused open of a bridge that stays where it was is not tried again.
        ChosenOpenCase{"ByPathRefused", "devices 3\nfail Open 1", nullptr, "/dev/hidraw-double1", -1, {"1"}, 0,
                       nullptr}),
    [](const testing::TestParamInfo<ChosenOpenCase> &info) { return std::string(info.param.name); });

// Only the access-error status (0x15) counts as refused access; the node is then named and the
// reason asked for with our own selector.
TEST_F(BridgeTest, RefusedAccessIsDescribedOnlyAfterAnAccessError) {
    char path[kDeviceStringCapacity] = {};
    char reason[kDeviceStringCapacity] = {};
    hidsmbus_double::Load("devices 2\nfail Open 1 21");
    EXPECT_EQ(OpenDeviceAt(1), -1);
    ASSERT_EQ(DescribeRefusedAccess(path, reason), 0);
    EXPECT_STREQ(path, "/dev/hidraw-double1");
    EXPECT_STREQ(reason, "") << "the double, as the chip maker's library, keeps no reason";
    const auto strings = CallsOf(Calls(), "GetString");
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(Argument(strings[0], "selector"), "3");
    EXPECT_EQ(Argument(strings[1], "selector"), "128");

    hidsmbus_double::Load("fail Open 1 20");
    EXPECT_EQ(OpenDeviceAt(0), -1);
    EXPECT_EQ(DescribeRefusedAccess(path, reason), -1);
    hidsmbus_double::Load("");
    ASSERT_EQ(OpenDeviceAt(0), 0);
    EXPECT_EQ(DescribeRefusedAccess(path, reason), -1) << "an open that succeeded was not refused";
}

TEST(Pavo7ProductTest, ProductStringMustBeginWithPavo7) {
    EXPECT_TRUE(IsPavo7Product("PAVO-7"));
    EXPECT_TRUE(IsPavo7Product("PAVO-7 Control Unit"));
    EXPECT_FALSE(IsPavo7Product("PAVO-"));
    EXPECT_FALSE(IsPavo7Product("pavo-7"));
    EXPECT_FALSE(IsPavo7Product(""));
}

TEST_F(BridgeTest, ConfiguresTheUnitsBus) {
    OpenWith("");
    ASSERT_EQ(ConfigureDevice(), 0);
    const Call config = CallsOf(Calls(), "SetSmbusConfig").at(0);
    EXPECT_EQ(config.arguments,
              "device=open bitrate=50000 own=0x02 autoread=0 writetimeout=1000 readtimeout=1000 scllow=1 retries=2");
    EXPECT_EQ(CallsOf(Calls(), "SetTimeouts").at(0).arguments, "device=open response=1000");
}

TEST_F(BridgeTest, FailedConfigurationSetsNoTimeouts) {
    OpenWith("fail SetSmbusConfig 1");
    EXPECT_EQ(ConfigureDevice(), -1);
    EXPECT_TRUE(CallsOf(Calls(), "SetTimeouts").empty());
}

TEST_F(BridgeTest, ConfigurationFailsWhenTimeoutsAreRefused) {
    OpenWith("fail SetTimeouts 1");
    EXPECT_EQ(ConfigureDevice(), -1);
}

TEST_F(BridgeTest, ReadsProductString) {
    OpenWith("product PAVO-7 Rev B");
    char text[kProductStringCapacity] = {};
    ASSERT_EQ(ReadProductString(text), 0);
    EXPECT_STREQ(text, "PAVO-7 Rev B");
}

TEST_F(BridgeTest, ProductStringFailsWithTheLibrary) {
    OpenWith("fail GetProductString 1");
    char text[kProductStringCapacity] = {};
    EXPECT_EQ(ReadProductString(text), -1);
}

struct ReadCase {
    const char *name;
    const char *chunks;  // as the double's "read" directive takes them
    uint16_t count;
    int result;
    std::vector<uint8_t> received;  // the start of the destination afterwards
    size_t fetches;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class SmbusReadTest : public DoubleTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(SmbusReadTest, CollectsChunksUntilTheCountIsReached) {
    const ReadCase &c = GetParam();
    OpenWith(std::string("read 0x78 0x04 ") + c.chunks);
    uint8_t destination[64];
    std::memset(destination, 0xEE, sizeof destination);
    EXPECT_EQ(SmbusRead(0x78, c.count, 0x04, destination, sizeof destination), c.result);
    EXPECT_EQ(std::vector<uint8_t>(destination, destination + c.received.size()), c.received);
    EXPECT_EQ(CallsOf(Calls(), "GetReadResponse").size(), c.fetches);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, SmbusReadTest,
    testing::Values(ReadCase{"OneChunk", "0102", 2, 2, {0x01, 0x02, 0xEE}, 1},
                    ReadCase{"TwoChunksOfOne", "01 02", 2, 2, {0x01, 0x02, 0xEE}, 2},
                    ReadCase{"LastChunkTakenWhole", "010203", 2, 3, {0x01, 0x02, 0x03, 0xEE}, 1},
                    ReadCase{"EmptyChunkFetchesAgain", "- 0102", 2, 2, {0x01, 0x02}, 2},
                    ReadCase{"FailingFetchAfterPartialChunk", "01 fail", 2, -1, {0x01, 0xEE}, 2},
                    ReadCase{"NoAnswer", "", 1, -1, {0xEE}, 1},
                    // A faulty library reporting more than the 61 bytes asked for: nothing is copied.
                    ReadCase{"OverlongChunk", "len=62:0102", 2, -1, {0xEE, 0xEE}, 1}),
    [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

TEST_F(BridgeTest, ReadSendsRegisterAndCountThenFetchesData) {
    OpenWith("read 0x50 0x8A 00");
    uint8_t destination[64];
    ASSERT_EQ(SmbusRead(0x50, 1, 0x8A, destination, sizeof destination), 1);
    std::vector<std::string> names = Names();
    names.erase(names.begin(), std::find(names.begin(), names.end(), "IsOpened"));
    EXPECT_THAT(names, ElementsAre("IsOpened", "AddressReadRequest", "TransferStatusRequest",
                                   "GetTransferStatusResponse", "ForceReadResponse", "GetReadResponse"));
    EXPECT_EQ(Argument(CallsOf(Calls(), "AddressReadRequest")[0], "count"), "1");
    EXPECT_EQ(Argument(CallsOf(Calls(), "AddressReadRequest")[0], "reglength"), "1");
    EXPECT_EQ(Argument(CallsOf(Calls(), "AddressReadRequest")[0], "register"), "8A");
    EXPECT_EQ(Argument(CallsOf(Calls(), "ForceReadResponse")[0], "count"), "1");
    EXPECT_EQ(Argument(CallsOf(Calls(), "GetReadResponse")[0], "capacity"), "61");
}

TEST_F(BridgeTest, ReadGoesOnWhenTheTransferStatusReportsAnError) {
    OpenWith("status 3 0 2 0\nread 0x78 0x04 0102");
    uint8_t destination[64];
    EXPECT_EQ(SmbusRead(0x78, 2, 0x04, destination, sizeof destination), 2);
}

// A read still on the bus when its status is asked, or an idle status that the chip sent unasked
// ahead of the answer: the data is asked for only once the bridge says neither busy nor idle
// (asked for sooner, a chip hands over none), whatever the status then says.
struct PendingReadCase {
    const char *name;
    const char *replies;  // the read's status replies, as the double's "read-status" takes them
    size_t statusAnswers;
};

class PendingReadTest : public BridgeTest, public testing::WithParamInterface<PendingReadCase> {};

TEST_P(PendingReadTest, AsksAgainThenFetches) {
    const PendingReadCase &c = GetParam();
    OpenWith(std::string("read 0x78 0x04 0102\nread-status ") + c.replies);
    uint8_t destination[64];
    EXPECT_EQ(SmbusRead(0x78, 2, 0x04, destination, sizeof destination), 2);
    const std::vector<Call> calls = Calls();
    const std::vector<Call> answers = CallsOf(calls, "GetTransferStatusResponse");
    EXPECT_EQ(answers.size(), c.statusAnswers);
    ASSERT_EQ(CallsOf(calls, "ForceReadResponse").size(), 1u);
    EXPECT_GE(CallsOf(calls, "ForceReadResponse")[0].nanoseconds, answers.back().nanoseconds)
        << "the data is asked for after the last status answer";
    for (size_t i = 1; i < answers.size(); ++i) {
        EXPECT_GE(answers[i].nanoseconds - answers[i - 1].nanoseconds, 1000 * kUs) << "asked again a frame later";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PendingReadTest,
    testing::Values(PendingReadCase{"Complete", "complete", 1},
                    PendingReadCase{"ReadingThenComplete", "01:02*3 complete", 4},
                    PendingReadCase{"AddressNackedThenComplete", "01:01 01:02 complete", 3},
                    PendingReadCase{"BusyThenError", "01:02 error", 2},
                    PendingReadCase{"UnaskedIdleThenReadingThenComplete", "idle 01:02 complete", 3}),
    [](const testing::TestParamInfo<PendingReadCase> &info) { return info.param.name; });

// A read that stays busy, or a bridge that only ever says idle, is asked about until the response
// time-out from the read's request, and then its data is asked for all the same.
TEST_F(BridgeTest, ReadStillPendingAtTheTimeOutGoesOnToFetch) {
    for (const char *replies : {"01:02*", "idle*"}) {
        OpenWith(std::string("read 0x78 0x04 0102\nread-status ") + replies);
        uint8_t destination[64];
        EXPECT_EQ(SmbusRead(0x78, 2, 0x04, destination, sizeof destination), 2) << replies;
        const std::vector<Call> calls = Calls();
        const int64_t requested = CallsOf(calls, "AddressReadRequest").at(0).nanoseconds;
        const std::vector<Call> answers = CallsOf(calls, "GetTransferStatusResponse");
        EXPECT_EQ(answers.back().nanoseconds - requested, 1000 * kMs) << replies;
        EXPECT_LE(answers.size(), 1001u) << replies;
        EXPECT_EQ(Names().back(), "GetReadResponse") << replies;
        CloseDevice();
    }
}

TEST_F(BridgeTest, ReadFailsAtAnyFailingStep) {
    for (const char *step : {"AddressReadRequest", "TransferStatusRequest", "GetTransferStatusResponse",
                             "ForceReadResponse", "GetReadResponse"}) {
        OpenWith(std::string("read 0x78 0x04 0102\nfail ") + step + " 1");
        uint8_t destination[64];
        EXPECT_EQ(SmbusRead(0x78, 2, 0x04, destination, sizeof destination), -1) << step;
        EXPECT_EQ(Names().back(), step) << "nothing follows the failing call";
        CloseDevice();
    }
}

TEST_F(BridgeTest, ReadNeverWritesBeyondItsDestination) {
    // 61 bytes into a destination of 40: refused before anything is copied.
    OpenWith("read 0x78 0x04 " + std::string(122, 'A'));
    uint8_t destination[48];
    std::memset(destination, 0xEE, sizeof destination);
    EXPECT_EQ(SmbusRead(0x78, 2, 0x04, destination, 40), -1);
    EXPECT_EQ(destination[0], 0xEE);
    EXPECT_EQ(destination[40], 0xEE);
}

// Found by the fuzzer of the read loop: empty chunks into a destination of no bytes (a null
// pointer) copied nothing, yet through a null pointer, which the sanitizer build refuses.
TEST_F(BridgeTest, EmptyChunksIntoAnEmptyDestinationCopyNothing) {
    OpenWith("read 0x78 0x04 - -");
    EXPECT_EQ(SmbusRead(0x78, 2, 0x04, nullptr, 0), -1) << "the third fetch times out";
    EXPECT_EQ(CallsOf(Calls(), "GetReadResponse").size(), 3u);
}

TEST_F(BridgeTest, AcceptedWritePausesFiveMilliseconds) {
    OpenWith("");
    const uint8_t bytes[] = {0x02, 0x00};
    ASSERT_EQ(SmbusWrite(0x50, bytes, 2), 0);
    const std::vector<Call> calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].arguments, "device=open slave=0x50 count=2 bytes=02 00");
    EXPECT_EQ(calls.back().function, "Pause");
    EXPECT_EQ(calls.back().arguments, "ms=5");
}

TEST_F(BridgeTest, RefusedWriteFailsWithoutPause) {
    OpenWith("fail WriteRequest *");
    const uint8_t bytes[] = {0x02, 0x00};
    EXPECT_EQ(SmbusWrite(0x50, bytes, 2), -1);
    EXPECT_EQ(Names().back(), "WriteRequest");
    EXPECT_EQ(SmbusWriteConfirmed(0x50, bytes, 2), -1);
    EXPECT_EQ(Names().back(), "WriteRequest");
}

// ---- Confirmed writes ----

struct ConfirmCase {
    const char *name;
    const char *script;  // the double's script for the one write
    int result;
    size_t statusAnswers;  // GetTransferStatusResponse calls made
};

void PrintTo(const ConfirmCase &c, std::ostream *os) { *os << c.name; }

class ConfirmedWriteTest : public DoubleTest, public testing::WithParamInterface<ConfirmCase> {
protected:
    // Nanoseconds from the write's request to each later call of `function`.
    std::vector<int64_t> AfterWrite(const std::vector<Call> &calls, const std::string &function) const {
        std::vector<int64_t> offsets;
        const int64_t written = CallsOf(calls, "WriteRequest").at(0).nanoseconds;
        for (const Call &call : CallsOf(calls, function)) {
            offsets.push_back(call.nanoseconds - written);
        }
        return offsets;
    }
};

// The outcome of one 2-byte write from the bridge's answers. Success only on "complete",
// whatever its detail byte; every other answer fails it at once, with nothing sent after.
TEST_P(ConfirmedWriteTest, SucceedsOnlyOnComplete) {
    const ConfirmCase &c = GetParam();
    OpenWith(c.script);
    const size_t openingCalls = Calls().size();
    const uint8_t bytes[] = {0x01, 0x07};
    EXPECT_EQ(SmbusWriteConfirmed(0x50, bytes, sizeof bytes), c.result);
    std::vector<Call> calls = Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(openingCalls));

    EXPECT_EQ(Writes(), std::vector<std::string>{"0x50: 01 07"});
    EXPECT_EQ(CallsOf(calls, "GetTransferStatusResponse").size(), c.statusAnswers);
    // The status is asked no sooner than the write can have ended on the bus: address and two
    // bytes, 27 clocks at 50 kHz.
    const std::vector<int64_t> asked = AfterWrite(calls, "TransferStatusRequest");
    ASSERT_FALSE(asked.empty());
    EXPECT_GE(asked.front(), 540 * kUs);
    if (c.result == 0) {
        // The last status comes inside the 5 ms window, which is then waited out.
        EXPECT_EQ(calls.back().function, "PauseUntil");
        EXPECT_EQ(std::stoll(Argument(calls.back(), "ns")) - CallsOf(calls, "WriteRequest")[0].nanoseconds, 5 * kMs);
    } else {
        EXPECT_NE(calls.back().function, "PauseUntil") << "a failed write returns at once";
        EXPECT_TRUE(calls.back().function == "GetTransferStatusResponse" ||
                    calls.back().function == "TransferStatusRequest")
            << calls.back().function;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmedWriteTest,
    testing::Values(ConfirmCase{"Complete", "", 0, 1},
                    ConfirmCase{"CompleteWithAnyDetail", "write-status 1 02:00", 0, 1},
                    ConfirmCase{"BusyThenComplete", "write-status 1 busy*4 complete", 0, 5},
                    ConfirmCase{"AddressNackedWhileRetryingThenComplete", "write-status 1 01:01 complete", 0, 2},
                    ConfirmCase{"CompleteWithError", "write-status 1 error", -1, 1},
                    ConfirmCase{"BusyThenError", "write-status 1 busy*2 error", -1, 3},
                    ConfirmCase{"Idle", "write-status 1 idle", -1, 1},
                    ConfirmCase{"UnknownStatus", "write-status 1 07:05", -1, 1},
                    ConfirmCase{"FailingStatusAnswer", "write-status 1 busy fail", -1, 2},
                    ConfirmCase{"FailingStatusRequest", "fail TransferStatusRequest 1", -1, 0}),
    [](const testing::TestParamInfo<ConfirmCase> &info) { return info.param.name; });

// A bridge that stays busy is given the response time-out, 1000 ms from the write, and no more.
TEST_F(BridgeTest, ConfirmedWriteGivesUpWhenTheTransferNeverEnds) {
    OpenWith("write-status 1 busy*");
    uint8_t packet[18] = {0x41, 0x10};
    EXPECT_EQ(SmbusWriteConfirmed(0x50, packet, sizeof packet), -1);
    const std::vector<Call> calls = Calls();
    const int64_t written = CallsOf(calls, "WriteRequest").at(0).nanoseconds;
    const std::vector<Call> answers = CallsOf(calls, "GetTransferStatusResponse");
    ASSERT_GE(answers.size(), 2u);
    EXPECT_GE(CallsOf(calls, "TransferStatusRequest").at(0).nanoseconds - written, 3420 * kUs)
        << "an 18-byte write takes 3.42 ms on the bus";
    EXPECT_EQ(answers.back().nanoseconds - written, 1000 * kMs) << "the last answer comes at the time-out";
    EXPECT_LE(answers.size(), 1000u) << "asked at most once a millisecond";
    EXPECT_EQ(calls.back().function, "GetTransferStatusResponse");
}

// Without confirmation the bridge's answers are never asked for.
TEST_F(BridgeTest, PlainWriteAsksForNoStatus) {
    OpenWith("write-status * error");
    const uint8_t bytes[] = {0x0F, 0x40};
    EXPECT_EQ(SmbusWrite(0x78, bytes, sizeof bytes), 0);
    EXPECT_TRUE(CallsOf(Calls(), "TransferStatusRequest").empty());
}

TEST_F(BridgeTest, TransfersNeedAnOpenBridge) {
    for (const char *script : {"opened-flag 0", "fail IsOpened *"}) {
        OpenWith(script);
        const uint8_t bytes[] = {0x02, 0x00};
        uint8_t destination[64];
        EXPECT_EQ(SmbusWrite(0x50, bytes, 2), -1) << script;
        EXPECT_EQ(SmbusWriteConfirmed(0x50, bytes, 2), -1) << script;
        EXPECT_EQ(SmbusRead(0x50, 1, 0x8A, destination, sizeof destination), -1) << script;
        EXPECT_TRUE(CallsOf(Calls(), "WriteRequest").empty()) << script;
        EXPECT_TRUE(CallsOf(Calls(), "AddressReadRequest").empty()) << script;
        CloseDevice();
    }
}

TEST_F(BridgeTest, NothingReachesTheLibraryAfterClose) {
    OpenWith("read 0x50 0x8A 00");
    EXPECT_EQ(CloseDevice(), 0);
    const size_t callsAtClose = Calls().size();
    const uint8_t bytes[] = {0x02, 0x00};
    uint8_t destination[64];
    char text[kProductStringCapacity];
    EXPECT_EQ(ConfigureDevice(), -1);
    EXPECT_EQ(ReadProductString(text), -1);
    EXPECT_EQ(SmbusWrite(0x50, bytes, 2), -1);
    EXPECT_EQ(SmbusWriteConfirmed(0x50, bytes, 2), -1);
    EXPECT_EQ(SmbusRead(0x50, 1, 0x8A, destination, sizeof destination), -1);
    EXPECT_EQ(CloseDevice(), -1);
    EXPECT_EQ(Calls().size(), callsAtClose);
    EXPECT_EQ(CallsOf(Calls(), "Close").size(), 1u);
}

}  // namespace
