// The controller's commands (target/commands) against the test double, in this process: the
// version read and the bootloader probe, the bytes each command puts on the bus, and which
// commands count as done only when the bootloader acknowledges them.
#include "target/commands.h"

#include <gtest/gtest.h>

#include "tests/double/double_fixture.h"

namespace {

using testing::ElementsAre;

using CommandsTest = DoubleTest;

// One scripted reply, in hexadecimal, and what the version read must make of it. The major and
// minor numbers are compared only when the expected result is 0, so failing cases leave them at 0.
struct VersionCase {
    const char *name;
    const char *reply;
    int result;
    uint8_t major;
    uint8_t minor;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }

class VersionTest : public DoubleTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, TakesExactlyTwoBytesMajorFirst) {
    const VersionCase &c = GetParam();
    OpenWith(std::string("read 0x78 0x04 ") + c.reply);
    // Starting values that no successful case expects, so a read that returns 0 without storing
    // both numbers fails.
    uint8_t major = 0x11;
    uint8_t minor = 0x22;
    EXPECT_EQ(GetFirmwareVersion(&major, &minor), c.result);
    if (c.result == 0) {
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
    // Checked for failing replies too: the request asks for two bytes whatever comes back, and
    // at(0) throws if no request was made.
    const Call request = CallsOf(Calls(), "AddressReadRequest").at(0);
    EXPECT_EQ(request.arguments, "device=open slave=0x78 count=2 reglength=1 register=04");
}

// One and three bytes sit on either side of the only length accepted. In both successful cases the
// two bytes differ, so swapping them would show. The names become part of the test names and must
// therefore be unique.
INSTANTIATE_TEST_SUITE_P(Replies, VersionTest,
                         testing::Values(VersionCase{"MajorThenMinor", "0207", 0, 2, 7},
                                         VersionCase{"HighBytes", "FF00", 0, 255, 0},
                                         VersionCase{"OneByte", "01", -1, 0, 0},
                                         VersionCase{"ThreeBytes", "010203", -1, 0, 0},
                                         VersionCase{"NoAnswer", "", -1, 0, 0}),
                         [](const testing::TestParamInfo<VersionCase> &info) { return info.param.name; });

// 00 and FF are the two ends of a byte's range: the probe looks at whether one byte came, not at
// its value.
TEST_F(CommandsTest, ProbeTakesAnySingleByte) {
    for (const char *reply : {"00", "FF"}) {
        OpenWith(std::string("read 0x50 0x8A ") + reply);
        EXPECT_EQ(ProbeBootloader(), 0) << reply;
        EXPECT_EQ(CallsOf(Calls(), "AddressReadRequest").at(0).arguments,
                  "device=open slave=0x50 count=1 reglength=1 register=8A");
        CloseDevice();
    }
}

TEST_F(CommandsTest, ProbeFailsWithoutExactlyOneByte) {
    for (const char *reply : {"", "0000"}) {
        OpenWith(std::string("read 0x50 0x8A ") + reply);
        EXPECT_EQ(ProbeBootloader(), -1) << reply;
        CloseDevice();
    }
}

TEST_F(CommandsTest, WritesPutTheirBytesOnTheBus) {
    OpenWith("");
    uint8_t data[kPacketSizeBytes];
    for (int i = 0; i < kPacketSizeBytes; ++i) {
        // Counts down from F0 to E1, so each byte is different and a swapped, repeated or dropped
        // one shows in the expected line below.
        data[i] = static_cast<uint8_t>(0xF0 - i);
    }
    EXPECT_EQ(EnterBootloader(), 0);
    EXPECT_EQ(SetBlockIndex(0), 0);
    EXPECT_EQ(SetBlockIndex(254), 0);
    EXPECT_EQ(ISP_Update(data), 0);
    EXPECT_EQ(ExitBootloader(), 0);
    // ElementsAre wants exactly these writes in this order. Only the first goes to 0x78, the rest
    // to 0x50, and the indexes 0 and 254 appear as the bytes 00 and FE.
    EXPECT_THAT(Writes(), ElementsAre("0x78: 0F 40", "0x50: 01 00", "0x50: 01 FE",
                                      "0x50: 41 10 F0 EF EE ED EC EB EA E9 E8 E7 E6 E5 E4 E3 E2 E1", "0x50: 02 00"));
}

TEST_F(CommandsTest, EnterBootloaderFailsOnlyWhenTheBridgeRefuses) {
    // Nothing answers at the application address, yet the bridge takes the request; its
    // outcome is never asked for.
    OpenWith("write-status * error\nfail WriteRequest 2");
    // Succeeds although the script gives transfers an error status, because that status is never
    // requested. The second call meets the scripted refusal of the second WriteRequest, hence -1.
    EXPECT_EQ(EnterBootloader(), 0);
    EXPECT_TRUE(CallsOf(Calls(), "TransferStatusRequest").empty());
    EXPECT_EQ(EnterBootloader(), -1);
}

// `send` is a plain function pointer, so the lambdas given to it below cannot capture anything and
// must fix their command's arguments themselves.
struct BootloaderCommandCase {
    const char *name;
    int (*send)();
};

void PrintTo(const BootloaderCommandCase &c, std::ostream *os) { *os << c.name; }

class BootloaderCommandTest : public DoubleTest, public testing::WithParamInterface<BootloaderCommandCase> {};

// Each of the bootloader's commands fails when the bootloader does not acknowledge it, as when
// the bridge refuses it, and succeeds only when the bridge reports it complete.
TEST_P(BootloaderCommandTest, SucceedsOnlyWhenTheBootloaderAcknowledges) {
    // A transfer reported as failed, one reported as idle, and a request refused outright must all
    // give -1. Closing the device after each lets the next script start from a fresh open.
    for (const char *script : {"write-status 1 error", "write-status 1 idle", "fail WriteRequest 1"}) {
        OpenWith(script);
        EXPECT_EQ(GetParam().send(), -1) << script;
        CloseDevice();
    }
    // The first status is busy, so the command has to ask again before it may report success. That
    // makes two responses; giving up or succeeding at the first would fail here.
    OpenWith("write-status 1 busy complete");
    EXPECT_EQ(GetParam().send(), 0);
    EXPECT_EQ(CallsOf(Calls(), "GetTransferStatusResponse").size(), 2u);
}

// EnterBootloader is left out because it succeeds without asking for the transfer's outcome, as
// the test above shows.
INSTANTIATE_TEST_SUITE_P(
    Commands, BootloaderCommandTest,
    testing::Values(BootloaderCommandCase{"SetBlockIndex", [] { return SetBlockIndex(3); }},
                    BootloaderCommandCase{"ISP_Update",
                                          [] {
                                              const uint8_t data[kPacketSizeBytes] = {};
                                              return ISP_Update(data);
                                          }},
                    BootloaderCommandCase{"ExitBootloader", [] { return ExitBootloader(); }}),
    [](const testing::TestParamInfo<BootloaderCommandCase> &info) { return info.param.name; });

TEST_F(CommandsTest, NothingReachesTheBusWithoutAnOpenBridge) {
    // Loads the script without opening the device. Good replies are ready for both reads, so their
    // -1 comes from the closed bridge and not from a missing answer, and the empty call list shows
    // that no command got as far as a request.
    hidsmbus_double::Load("read 0x78 0x04 0207\nread 0x50 0x8A 00");
    uint8_t major = 0;
    uint8_t minor = 0;
    const uint8_t data[kPacketSizeBytes] = {};
    EXPECT_EQ(GetFirmwareVersion(&major, &minor), -1);
    EXPECT_EQ(ProbeBootloader(), -1);
    EXPECT_EQ(EnterBootloader(), -1);
    EXPECT_EQ(SetBlockIndex(0), -1);
    EXPECT_EQ(ISP_Update(data), -1);
    EXPECT_EQ(ExitBootloader(), -1);
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
