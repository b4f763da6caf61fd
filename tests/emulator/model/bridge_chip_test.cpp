// The emulated CP2112 at the level of its HID reports: feature reports, the time a transfer
// takes on the bus, one transfer at a time, status and read data, and when input reports
// become readable.
#include "emulator/bridge_chip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/controller.h"
#include "tests/emulator/model/model_helpers.h"

namespace pavo7emu_test {
namespace {

using namespace pavo7emu;
using pavo7emu_test::operator<<;

const Time t0{};

std::vector<uint8_t> GetReport(BridgeChip &bridge, uint8_t id, size_t length) {
    std::vector<uint8_t> buffer(length, 0xEE);
    buffer[0] = id;
    const int got = bridge.GetFeature(buffer.data(), buffer.size(), t0);
    EXPECT_EQ(got, static_cast<int>(length));
    return buffer;
}

// The updater's configuration with another bit rate.
std::vector<uint8_t> ConfigWithBitRate(uint32_t bitRateHz) {
    std::vector<uint8_t> config = kUpdaterSmbusConfig;
    PutU32BE(&config[1], bitRateHz);
    return config;
}

void SetConfig(BridgeChip &bridge, const std::vector<uint8_t> &config) {
    ASSERT_EQ(bridge.SetFeature(config.data(), config.size(), t0), static_cast<int>(config.size()));
}

TEST(BridgeFeatureReports, VersionReportGivesPartNumberAndDeviceVersion) {
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr);
    // 05 | part number 0x0C | device version 2
    EXPECT_EQ(GetReport(bridge, 0x05, 3), (std::vector<uint8_t>{0x05, 0x0C, 0x02}));
}

TEST(BridgeFeatureReports, UnknownFeatureReportIsStalled) {
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr);
    std::vector<uint8_t> buffer(64, 0);
    buffer[0] = 0x30;
    EXPECT_EQ(bridge.GetFeature(buffer.data(), buffer.size(), t0), -1);
}

TEST(BridgeFeatureReports, SmbusConfigurationStartsAtPowerOnDefaultsAndReadsBackWhatWasSet) {
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr);
    // 06 | 100000 Hz | address 0x02 | auto send off | time-outs 0, 0 | SCL low off | retries 0
    EXPECT_EQ(GetReport(bridge, 0x06, kSmbusConfigReportSize),
              (std::vector<uint8_t>{0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

    SetConfig(bridge, kUpdaterSmbusConfig);
    EXPECT_EQ(GetReport(bridge, 0x06, kSmbusConfigReportSize), kUpdaterSmbusConfig);
    EXPECT_EQ(bridge.BitRateHz(), 50000u);

    // Every multi-byte field big-endian, with both of its bytes in use.
    // 06 | 0x00012345 Hz | 0x04 | on | 0x0102 ms | 0x0203 ms | on | 0x0304 retries
    const std::vector<uint8_t> wide{0x06, 0x00, 0x01, 0x23, 0x45, 0x04, 0x01, 0x01, 0x02, 0x02, 0x03, 0x01, 0x03, 0x03};
    SetConfig(bridge, wide);
    EXPECT_EQ(GetReport(bridge, 0x06, kSmbusConfigReportSize), wide);
    EXPECT_EQ(bridge.BitRateHz(), 0x12345u);
}

struct BadField {
    const char *name;
    size_t offset;
    std::vector<uint8_t> bytes;
};

class BridgeConfigField : public ::testing::TestWithParam<BadField> {};

// A field out of range keeps its previous value; every other field of the same report is taken.
TEST_P(BridgeConfigField, OutOfRangeValueIsNotTaken) {
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr);
    SetConfig(bridge, kUpdaterSmbusConfig);
    // 06 | 100000 Hz | 0x04 | on | 500 ms | 600 ms | off | 7 retries: valid, and unlike the above.
    const std::vector<uint8_t> next{0x06, 0x00, 0x01, 0x86, 0xA0, 0x04, 0x01, 0x01, 0xF4, 0x02, 0x58, 0x00, 0x00, 0x07};
    std::vector<uint8_t> sent = next;
    std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), sent.begin() + static_cast<std::ptrdiff_t>(GetParam().offset));

    SetConfig(bridge, sent);

    std::vector<uint8_t> expected = next;
    std::copy_n(kUpdaterSmbusConfig.begin() + static_cast<std::ptrdiff_t>(GetParam().offset), GetParam().bytes.size(),
                expected.begin() + static_cast<std::ptrdiff_t>(GetParam().offset));
    EXPECT_EQ(GetReport(bridge, 0x06, kSmbusConfigReportSize), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BridgeConfigField,
    ::testing::Values(BadField{"BitRateZero", 1, {0x00, 0x00, 0x00, 0x00}},
                      BadField{"OwnAddressOdd", 5, {0x05}},
                      BadField{"OwnAddressZero", 5, {0x00}},
                      BadField{"AutoSendReadTwo", 6, {0x02}},
                      BadField{"WriteTimeout1001", 7, {0x03, 0xE9}},
                      BadField{"ReadTimeoutFFFF", 9, {0xFF, 0xFF}},
                      BadField{"SclLowTimeoutTwo", 11, {0x02}},
                      BadField{"Retries1001", 12, {0x03, 0xE9}}),
    [](const ::testing::TestParamInfo<BadField> &info) { return std::string(info.param.name); });

TEST(BridgeFeatureReports, ShortConfigurationReportChangesNothing) {
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr);
    SetConfig(bridge, kUpdaterSmbusConfig);
    const std::vector<uint8_t> shortReport(kUpdaterSmbusConfig.begin(), kUpdaterSmbusConfig.end() - 1);
    std::vector<uint8_t> changed = shortReport;
    changed[4] = 0x51;  // another bit rate
    bridge.SetFeature(changed.data(), changed.size(), t0);
    EXPECT_EQ(GetReport(bridge, 0x06, kSmbusConfigReportSize), kUpdaterSmbusConfig);
}

struct ProductCase {
    const char *name;
    std::string product;
    size_t characters;  // as many as the descriptor carries
};

class BridgeProductString : public ::testing::TestWithParam<ProductCase> {};

TEST_P(BridgeProductString, IsAUsbStringDescriptorInUtf16le) {
    BridgeChip bridge(GetParam().product, nullptr, nullptr);
    const std::vector<uint8_t> report = GetReport(bridge, 0x23, kStringReportSize);
    const size_t characters = GetParam().characters;
    EXPECT_EQ(report[0], 0x23);
    EXPECT_EQ(report[1], 2 + 2 * characters);  // descriptor length
    EXPECT_EQ(report[2], 0x03);                // string descriptor
    for (size_t i = 0; i < characters; ++i) {
        EXPECT_EQ(report[3 + 2 * i], static_cast<uint8_t>(GetParam().product[i])) << "character " << i;
        EXPECT_EQ(report[4 + 2 * i], 0x00) << "character " << i;
    }
    for (size_t i = 3 + 2 * characters; i < report.size(); ++i) {
        EXPECT_EQ(report[i], 0x00) << "byte " << i << " past the string";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Products, BridgeProductString,
    ::testing::Values(ProductCase{"Unit", "PAVO-7 Control Unit", 19},
                      ProductCase{"Empty", "", 0},
                      ProductCase{"ThirtyCharacters", "CP2112 HID USB-to-SMBus Bridge", 30},
                      ProductCase{"FortyCharactersCutToThirty", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", 30}),
    [](const ::testing::TestParamInfo<ProductCase> &info) { return std::string(info.param.name); });

struct BusTimeCase {
    const char *name;
    uint32_t bitRateHz;
    size_t dataBytes;
    Duration expected;  // (address + data bytes) * 9 clocks
};

class BridgeWriteBusTime : public ::testing::TestWithParam<BusTimeCase> {};

// The write's STOP comes after 9 clocks for the address and for every data byte, and the bus is
// busy until then.
TEST_P(BridgeWriteBusTime, IsNineClocksPerByteAtTheConfiguredBitRate) {
    RecordingSlave slave;
    BridgeChip bridge("PAVO-7 Control Unit", &slave, nullptr);
    SetConfig(bridge, ConfigWithBitRate(GetParam().bitRateHz));
    const Time t = t0 + 10ms;
    const std::vector<uint8_t> data(GetParam().dataBytes, 0x5A);

    Send(bridge, WriteReport(0x3C, data), t);

    ASSERT_EQ(slave.writes.size(), 1u);
    EXPECT_EQ(slave.writes[0].address7, 0x3C);
    EXPECT_EQ(slave.writes[0].bytes, data);
    EXPECT_EQ(slave.writes[0].at - t, GetParam().expected);
    const Time end = t + GetParam().expected;
    Send(bridge, kStatusRequest, end - kOneNanosecond);
    Send(bridge, kStatusRequest, end);
    Send(bridge, kStatusRequest, end + 1ms);
    const std::vector<InputReport> reports = TakeAll(bridge, end + 1s);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].bytes[1], kStatusBusy);
    EXPECT_EQ(reports[0].bytes[2], kBusyWriting);
    EXPECT_EQ(reports[1].bytes[1], kStatusComplete);
    EXPECT_EQ(reports[1].bytes[2], kCompleteSucceeded);
    EXPECT_EQ(reports[2].bytes[1], kStatusIdle) << "complete is reported once";
    EXPECT_EQ(bridge.Counters().transfers, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, BridgeWriteBusTime,
    ::testing::Values(BusTimeCase{"TwoBytesAt50kHz", 50000, 2, 540us},
                      BusTimeCase{"IspUpdateAt50kHz", 50000, 18, 3420us},
                      BusTimeCase{"OneByteAt100kHz", 100000, 1, 180us},
                      BusTimeCase{"SixtyOneBytesAt100kHz", 100000, 61, 5580us},
                      BusTimeCase{"SixtyOneBytesAt50kHz", 50000, 61, 11160us}),
    [](const ::testing::TestParamInfo<BusTimeCase> &info) { return std::string(info.param.name); });

TEST(BridgeTransfers, AddressReadTakesAddressRegisterRepeatedAddressAndData) {
    RecordingSlave slave;
    BridgeChip bridge("PAVO-7 Control Unit", &slave, nullptr);
    SetConfig(bridge, kUpdaterSmbusConfig);
    const Time t = t0 + 10ms;
    // Address, 1 register byte, address again, 2 data bytes: 5 bytes, 45 clocks at 50 kHz.
    Send(bridge, AddressReadReport(0x3C, 2, {0x04}), t);
    ASSERT_EQ(slave.reads.size(), 1u);
    EXPECT_EQ(slave.reads[0].bytes, std::vector<uint8_t>{0x04});
    EXPECT_EQ(slave.reads[0].at - t, 900us);

    // 2 register bytes and 61 data bytes at 100 kHz: 65 bytes, 585 clocks.
    SetConfig(bridge, ConfigWithBitRate(100000));
    const Time t2 = t + 10ms;
    Send(bridge, AddressReadReport(0x3C, 61, {0x10, 0x20}), t2);
    ASSERT_EQ(slave.reads.size(), 2u);
    EXPECT_EQ(slave.reads[1].bytes, (std::vector<uint8_t>{0x10, 0x20}));
    EXPECT_EQ(slave.reads[1].at - t2, 5850us);
}

struct SecondRequest {
    const char *name;
    std::vector<uint8_t> report;
};

class BridgeOneTransferAtATime : public ::testing::TestWithParam<SecondRequest> {};

// A transfer request that arrives while the bus is busy is ignored and counted; the same request
// once the bus is free is carried out.
TEST_P(BridgeOneTransferAtATime, RequestWhileBusBusyIsIgnored) {
    RecordingSlave slave;
    BridgeChip bridge("PAVO-7 Control Unit", &slave, nullptr);
    SetConfig(bridge, kUpdaterSmbusConfig);
    const Time t = t0 + 10ms;
    Send(bridge, WriteReport(0x28, {0x01, 0x00}), t);
    const Time free = t + 540us;

    Send(bridge, GetParam().report, free - kOneNanosecond);
    EXPECT_EQ(bridge.Counters().ignoredRequests, 1u);
    EXPECT_EQ(slave.writes.size() + slave.reads.size(), 1u);

    Send(bridge, GetParam().report, free);
    EXPECT_EQ(bridge.Counters().ignoredRequests, 1u);
    EXPECT_EQ(slave.writes.size() + slave.reads.size(), 2u);
    EXPECT_EQ(bridge.Counters().transfers, 2u);
}

// The host that asks for the status of an ignored request never hears the outcome of the
// transfer that kept the bus busy: busy while that runs, idle after it.
TEST_P(BridgeOneTransferAtATime, IgnoredRequestLeavesTheStatusIdle) {
    RecordingSlave slave;
    BridgeChip bridge("PAVO-7 Control Unit", &slave, nullptr);
    SetConfig(bridge, kUpdaterSmbusConfig);
    const Time t = t0 + 10ms;
    Send(bridge, WriteReport(0x28, {0x01, 0x00}), t);
    const Time free = t + 540us;
    Send(bridge, GetParam().report, t + 100us);
    Send(bridge, kStatusRequest, t + 200us);
    Send(bridge, kStatusRequest, free);
    const std::vector<InputReport> reports = TakeAll(bridge, free + 1s);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(int{reports[0].bytes[1]}, int{kStatusBusy});
    EXPECT_EQ(int{reports[1].bytes[1]}, int{kStatusIdle});
    EXPECT_EQ(bridge.Counters().ignoredRequests, 1u);
}

INSTANTIATE_TEST_SUITE_P(Requests, BridgeOneTransferAtATime,
                         ::testing::Values(SecondRequest{"Write", WriteReport(0x28, {0x41, 0x10})},
                                           SecondRequest{"AddressRead", AddressReadReport(0x28, 1, {0x8A})}),
                         [](const ::testing::TestParamInfo<SecondRequest> &info) { return std::string(info.param.name); });

// A report goes out in the USB frame in progress; a write of it returns at that frame's end.
TEST(BridgeUsbFrame, EndsAtTheNextWholeMillisecond) {
    const Time frame = t0 + 7ms;
    EXPECT_EQ(EndOfFrame(frame), frame + 1ms) << "a report handed over as a frame begins takes that frame";
    EXPECT_EQ(EndOfFrame(frame + 1ns), frame + 1ms);
    EXPECT_EQ(EndOfFrame(frame + 999999ns), frame + 1ms);
    EXPECT_EQ(EndOfFrame(frame + 1ms), frame + 2ms);
}

struct OutOfLimits {
    const char *name;
    std::vector<uint8_t> report;
};

class BridgeRequestOutOfLimits : public ::testing::TestWithParam<OutOfLimits> {};

// A transfer request outside the chip's limits is dropped: nothing on the bus, nothing counted,
// the status stays idle.
TEST_P(BridgeRequestOutOfLimits, IsDroppedSilently) {
    RecordingSlave slave;
    BridgeChip bridge("PAVO-7 Control Unit", &slave, nullptr);
    SetConfig(bridge, kUpdaterSmbusConfig);
    Send(bridge, GetParam().report, t0);
    Send(bridge, kStatusRequest, t0);
    EXPECT_TRUE(slave.writes.empty());
    EXPECT_TRUE(slave.reads.empty());
    EXPECT_EQ(bridge.Counters().transfers + bridge.Counters().ignoredRequests + bridge.Counters().lostCommands +
                  bridge.Counters().unansweredAddress,
              0u);
    const std::vector<InputReport> reports = TakeAll(bridge, t0 + 1s);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(int{reports[0].bytes[1]}, int{kStatusIdle});
}

std::vector<uint8_t> WithoutLastByte(std::vector<uint8_t> report) {
    report.pop_back();
    return report;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeRequestOutOfLimits,
    ::testing::Values(
        OutOfLimits{"WriteAddressF8", {0x14, 0xF8, 0x01, 0x00}},
        OutOfLimits{"WriteAddressOdd", {0x14, 0x79, 0x01, 0x00}},
        OutOfLimits{"WriteAddress00", {0x14, 0x00, 0x01, 0x00}},
        OutOfLimits{"WriteLengthZero", {0x14, 0x78, 0x00}},
        OutOfLimits{"WriteLength62", WriteReport(0x3C, std::vector<uint8_t>(62, 0x00))},
        OutOfLimits{"WriteShorterThanItsLength", WithoutLastByte(WriteReport(0x3C, {0x0F, 0x40}))},
        OutOfLimits{"ReadLengthZero", AddressReadReport(0x3C, 0, {0x04})},
        OutOfLimits{"ReadLength513", AddressReadReport(0x3C, 513, {0x04})},
        OutOfLimits{"RegisterLengthZero", AddressReadReport(0x3C, 2, {})},
        OutOfLimits{"RegisterLength17", AddressReadReport(0x3C, 2, std::vector<uint8_t>(17, 0x04))},
        OutOfLimits{"ReadShorterThanItsRegisterBytes", WithoutLastByte(AddressReadReport(0x3C, 2, {0x04, 0x05}))},
        OutOfLimits{"StatusRequestWithoutRequestByte", {0x15}}),
    [](const ::testing::TestParamInfo<OutOfLimits> &info) { return std::string(info.param.name); });

// The version read as the updater makes it, against the controller in its application.
class BridgeVersionRead : public ::testing::Test {
protected:
    BridgeVersionRead() : controller_(State(), ControllerTimings(), nullptr), bridge_("PAVO-7 Control Unit", &controller_, nullptr) {
        SetConfig(bridge_, kUpdaterSmbusConfig);
    }
    static ControllerState State() {
        ControllerState state;
        state.versionMajor = 3;
        state.versionMinor = 7;
        return state;
    }

    const Time t_ = t0 + 20ms;
    // Address, register 0x04, address, 2 bytes: 45 clocks at 50 kHz.
    const Time end_ = t_ + 900us;
    Controller controller_;
    BridgeChip bridge_;
};

TEST_F(BridgeVersionRead, StatusIsBusyDuringTheReadThenCompleteAndForceSendHandsOverTheVersion) {
    Send(bridge_, AddressReadReport(kApplicationAddress, 2, {kVersionRegister}), t_);
    Send(bridge_, kStatusRequest, end_ - kOneNanosecond);
    Send(bridge_, kStatusRequest, end_);
    Send(bridge_, ForceSendReport(2), end_);
    Send(bridge_, kStatusRequest, end_);

    const std::vector<InputReport> reports = TakeAll(bridge_, end_ + 1s);
    ASSERT_EQ(reports.size(), 4u);
    // 16 | busy
    EXPECT_EQ(reports[0].bytes[0], kReportTransferStatusResponse);
    EXPECT_EQ(reports[0].bytes[1], kStatusBusy);
    // 16 | complete | succeeded | 0 retries (00 00) | 2 bytes read (00 02)
    EXPECT_EQ(std::vector<uint8_t>(reports[1].bytes.begin(), reports[1].bytes.begin() + 7),
              (std::vector<uint8_t>{0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02}));
    // 13 | complete | 2 bytes | major 3, minor 7
    EXPECT_EQ(std::vector<uint8_t>(reports[2].bytes.begin(), reports[2].bytes.begin() + 5),
              (std::vector<uint8_t>{0x13, 0x02, 0x02, 0x03, 0x07}));
    // Once handed over, the read is over: idle.
    EXPECT_EQ(reports[3].bytes[0], kReportTransferStatusResponse);
    EXPECT_EQ(reports[3].bytes[1], kStatusIdle);
    EXPECT_EQ(bridge_.Counters().transfers, 1u);
    EXPECT_EQ(bridge_.Counters().lostCommands, 0u);
}

TEST_F(BridgeVersionRead, NoInputReportIsReadableBeforeOneUsbFrameAfterItsRequest) {
    Send(bridge_, AddressReadReport(kApplicationAddress, 2, {kVersionRegister}), t_);
    const Time ask = end_ + 3ms;
    Send(bridge_, kStatusRequest, ask);
    InputReport report;
    EXPECT_FALSE(bridge_.TakeInput(ask, &report));
    EXPECT_FALSE(bridge_.TakeInput(ask + kUsbFrame - kOneNanosecond, &report));
    EXPECT_EQ(bridge_.NextInputAt(), ask + kUsbFrame);
    ASSERT_TRUE(bridge_.TakeInput(ask + kUsbFrame, &report));
    EXPECT_EQ(report.bytes[0], kReportTransferStatusResponse);
    EXPECT_EQ(bridge_.NextInputAt(), kNever);

    const Time fetch = ask + 5ms;
    Send(bridge_, ForceSendReport(2), fetch);
    EXPECT_FALSE(bridge_.TakeInput(fetch + kUsbFrame - kOneNanosecond, &report));
    ASSERT_TRUE(bridge_.TakeInput(fetch + kUsbFrame, &report));
    EXPECT_EQ(report.bytes[0], kReportDataReadResponse);
}

TEST_F(BridgeVersionRead, InputReportsComeOutInOrderAtMostOnePerFrame) {
    Send(bridge_, AddressReadReport(kApplicationAddress, 2, {kVersionRegister}), t_);
    Send(bridge_, kStatusRequest, end_);
    Send(bridge_, ForceSendReport(1), end_);
    Send(bridge_, ForceSendReport(1), end_);
    std::vector<InputReport> reports;
    InputReport report;
    for (Time at = end_; at < end_ + 10ms && reports.size() < 3; at += 100us) {
        if (bridge_.TakeInput(at, &report)) {
            reports.push_back(report);
        }
    }
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].bytes[0], kReportTransferStatusResponse);
    EXPECT_EQ(std::vector<uint8_t>(reports[1].bytes.begin(), reports[1].bytes.begin() + 4),
              (std::vector<uint8_t>{0x13, 0x02, 0x01, 0x03}));
    EXPECT_EQ(std::vector<uint8_t>(reports[2].bytes.begin(), reports[2].bytes.begin() + 4),
              (std::vector<uint8_t>{0x13, 0x02, 0x01, 0x07}));
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].readableAt, end_ + kUsbFrame * static_cast<int>(i + 1)) << "report " << i;
    }
}

// The chip's time to act and the host's polling, on chosen instants: an ISP_Update-sized write
// (18 bytes, 3.42 ms on the bus at 50 kHz) whose frame ends at t, then a status request whose
// frame ends at `ask`.
struct TimingCase {
    const char *name;
    ChipTiming timing;
    Duration ask;             // after the write's frame ended
    uint8_t state;            // what the status answer says
    Duration readable;        // when it is readable, after the write's frame ended
};

class BridgeChipTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(BridgeChipTiming, TheChipActsLateAndTheHostPollsLate) {
    RecordingSlave slave;
    EventLog log(t0);
    BridgeChip bridge("PAVO-7 Control Unit", &slave, &log, GetParam().timing);
    SetConfig(bridge, kUpdaterSmbusConfig);
    const Time t = t0 + 10ms;
    Send(bridge, WriteReport(0x28, std::vector<uint8_t>(18, 0x5A)), t);
    Send(bridge, kStatusRequest, t + GetParam().ask);

    // The transfer starts when the chip acts: its STOP is 3.42 ms later.
    ASSERT_EQ(slave.writes.size(), 1u);
    EXPECT_EQ(slave.writes[0].at, t + GetParam().timing.actDelay + 3420us);
    ASSERT_EQ(bridge.NextInputAt(), t + GetParam().readable);
    InputReport report;
    EXPECT_FALSE(bridge.TakeInput(t + GetParam().readable - kOneNanosecond, &report));
    ASSERT_TRUE(bridge.TakeInput(t + GetParam().readable, &report));
    EXPECT_EQ(report.bytes[0], kReportTransferStatusResponse);
    EXPECT_EQ(report.bytes[1], GetParam().state);
}

ChipTiming Acting(Duration act, Duration poll = kUsbFrame) {
    ChipTiming timing;
    timing.actDelay = act;
    timing.pollDelay = poll;
    return timing;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BridgeChipTiming,
    ::testing::Values(
        // As before any setting: the transfer ends at 3.42 ms, the answer one frame after the ask.
        TimingCase{"AtOnceAskedAfterTheEnd", ChipTiming(), 3420us, kStatusComplete, 4420us},
        TimingCase{"AtOnceAskedBeforeTheEnd", ChipTiming(), 3419us, kStatusBusy, 4419us},
        // Acting 0.5 ms late on both reports: the same answer, half a millisecond later.
        TimingCase{"HalfAMillisecondAskedAfterTheEnd", Acting(500us), 3420us, kStatusComplete, 4920us},
        // ... and on the ask as well: a status request a frame later still finds it ended.
        TimingCase{"OneMillisecondAskedAtTheNextFrame", Acting(1ms), 4ms, kStatusComplete, 6ms},
        // Polled 2.5 ms after the chip made the answer.
        TimingCase{"PolledLate", Acting(200us, 2500us), 4ms, kStatusComplete, 6700us}),
    [](const ::testing::TestParamInfo<TimingCase> &info) { return std::string(info.param.name); });

// Uneven polling: each answer within [poll, poll + jitter] of its request, at most one a frame,
// in order, and the same instants from the same seed.
std::vector<Time> JitteredAnswers(uint32_t seed) {
    ChipTiming timing;
    timing.pollJitter = 700us;
    timing.pollSeed = seed;
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr, timing);
    std::vector<Time> readable;
    for (int i = 0; i < 40; ++i) {
        const Time ask = t0 + 6ms * i;
        Send(bridge, kStatusRequest, ask);
        const Time at = bridge.NextInputAt();
        EXPECT_GE(at, ask + kUsbFrame) << "answer " << i;
        EXPECT_LE(at, ask + kUsbFrame + 700us) << "answer " << i;
        InputReport report;
        EXPECT_TRUE(bridge.TakeInput(at, &report));
        readable.push_back(at);
    }
    return readable;
}

TEST(BridgeChipPolling, JitterIsDrawnWithinItsRangeAndRepeatsWithItsSeed) {
    const std::vector<Time> first = JitteredAnswers(1);
    EXPECT_EQ(first, JitteredAnswers(1));
    EXPECT_NE(first, JitteredAnswers(2));
    std::vector<Duration> late;
    for (size_t i = 0; i < first.size(); ++i) {
        late.push_back(first[i] - (t0 + 6ms * static_cast<int>(i) + kUsbFrame));
    }
    // Drawn, not constant.
    EXPECT_NE(*std::min_element(late.begin(), late.end()), *std::max_element(late.begin(), late.end()));
}

TEST(BridgeChipPolling, AJitteredReportNeverOvertakesTheOneBefore) {
    ChipTiming timing;
    timing.pollJitter = 3ms;
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr, timing);
    for (int i = 0; i < 30; ++i) {
        Send(bridge, kStatusRequest, t0 + 100us * i);
    }
    Time previous{};
    InputReport report;
    for (int i = 0; i < 30; ++i) {
        const Time at = bridge.NextInputAt();
        ASSERT_TRUE(bridge.TakeInput(at, &report));
        if (i > 0) {
            EXPECT_GE(at, previous + kUsbFrame) << "report " << i;
        }
        previous = at;
    }
}

TEST_F(BridgeVersionRead, ForceSendBeforeTheReadHasEndedSendsNothing) {
    Send(bridge_, AddressReadReport(kApplicationAddress, 2, {kVersionRegister}), t_);
    Send(bridge_, ForceSendReport(2), end_ - kOneNanosecond);
    EXPECT_TRUE(TakeAll(bridge_, end_ + 1s).empty());
}

TEST(BridgeTransfers, ForceSendOfMoreThan61BytesComesAsSeveralReports) {
    RecordingSlave slave;
    BridgeChip bridge("PAVO-7 Control Unit", &slave, nullptr);
    SetConfig(bridge, kUpdaterSmbusConfig);
    Send(bridge, AddressReadReport(0x3C, 64, {0x00}), t0);
    const Time after = t0 + 100ms;
    Send(bridge, ForceSendReport(64), after);
    const std::vector<InputReport> reports = TakeAll(bridge, after + 1s);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].bytes[2], 61);
    EXPECT_EQ(reports[1].bytes[2], 3);
    // The slave answers A0, A1, ... in order; the second report goes on where the first ended.
    EXPECT_EQ(reports[0].bytes[3], 0xA0);
    EXPECT_EQ(reports[0].bytes[63], 0xA0 + 60);
    EXPECT_EQ(reports[1].bytes[3], 0xA0 + 61);
    EXPECT_EQ(reports[1].bytes[5], 0xA0 + 63);
}

struct Nobody {
    const char *name;
    bool controllerFitted;
    bool absent;
    ControllerMode mode;
    uint8_t address7;
};

class BridgeNobodyAtTheAddress : public ::testing::TestWithParam<Nobody> {};

// A write and a read to an address where nobody answers end in an error status once the
// retries are spent; counted as unanswered, never as lost commands.
TEST_P(BridgeNobodyAtTheAddress, GivesErrorStatusAndCountsUnansweredAddress) {
    ControllerState state;
    state.mode = GetParam().mode;
    Controller controller(state, ControllerTimings(), nullptr);
    controller.SetAbsent(GetParam().absent);
    BridgeChip bridge("PAVO-7 Control Unit", GetParam().controllerFitted ? &controller : nullptr, nullptr);
    SetConfig(bridge, kUpdaterSmbusConfig);

    Send(bridge, WriteReport(GetParam().address7, {0x01, 0x00}), t0);
    Send(bridge, kStatusRequest, t0 + 100ms);
    Send(bridge, AddressReadReport(GetParam().address7, 2, {0x04}), t0 + 200ms);
    Send(bridge, kStatusRequest, t0 + 300ms);
    Send(bridge, ForceSendReport(2), t0 + 300ms);

    const std::vector<InputReport> reports = TakeAll(bridge, t0 + 1s);
    ASSERT_EQ(reports.size(), 2u) << "two status reports and no read data";
    for (const InputReport &report : reports) {
        EXPECT_EQ(report.bytes[0], kReportTransferStatusResponse);
        EXPECT_EQ(report.bytes[1], kStatusError);
        EXPECT_EQ(report.bytes[2], kCompleteTimeoutAddressNacked);
        EXPECT_EQ(GetU16BE(&report.bytes[5]), 0) << "no bytes read";
    }
    EXPECT_EQ(bridge.Counters().unansweredAddress, 2u);
    EXPECT_EQ(bridge.Counters().lostCommands, 0u);
    EXPECT_EQ(bridge.Counters().transfers, 0u);
    EXPECT_EQ(controller.RejectedCommands(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeNobodyAtTheAddress,
    ::testing::Values(Nobody{"EmptyBus", false, false, ControllerMode::kApplication, kApplicationAddress},
                      Nobody{"AbsentController", true, true, ControllerMode::kApplication, kApplicationAddress},
                      Nobody{"AbsentControllerBootloaderAddress", true, true, ControllerMode::kBootloader, kBootloaderAddress},
                      Nobody{"BootloaderAddressInApplication", true, false, ControllerMode::kApplication, kBootloaderAddress},
                      Nobody{"ApplicationAddressInBootloader", true, false, ControllerMode::kBootloader, kApplicationAddress}),
    [](const ::testing::TestParamInfo<Nobody> &info) { return std::string(info.param.name); });

// While the chip is still retrying an address that nobody acknowledges, its status is busy with
// the detail "address not acknowledged" (S1 = 0x01), as the chip's documents give it.
TEST(BridgeTransfers, StatusWhileRetryingAnUnansweredAddressSaysAddressNacked) {
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr);
    // 50 kHz, time-outs 1000 ms, 1000 retries: 180 ms of retrying.
    std::vector<uint8_t> config = kUpdaterSmbusConfig;
    PutU16BE(&config[12], 1000);
    SetConfig(bridge, config);
    Send(bridge, WriteReport(kApplicationAddress, {0x0F, 0x40}), t0);
    Send(bridge, kStatusRequest, t0 + 10ms);
    const std::vector<InputReport> reports = TakeAll(bridge, t0 + 20ms);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(int{reports[0].bytes[1]}, int{kStatusBusy});
    EXPECT_EQ(int{reports[0].bytes[2]}, int{kBusyAddressNacked}) << "S1 during the retries";
}

}  // namespace
}  // namespace pavo7emu_test
