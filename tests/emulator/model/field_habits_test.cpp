// What real chips and hosts are reported to do beyond the documents, each played by the emulated
// CP2112 when its setting asks for it: a read's status handed over once, the empty read response
// after a read, unasked reports while the SMBus is set up, busy answers while a transfer is still
// on a slow wire, and a host's input queue that holds only so many reports.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/bridge_chip.h"
#include "emulator/controller.h"
#include "emulator/settings.h"
#include "tests/emulator/model/model_helpers.h"

namespace pavo7emu_test {
namespace {

using namespace pavo7emu;
using pavo7emu_test::operator<<;

const Time t0 = Time{} + 20ms;

void SetConfig(BridgeChip &bridge, const std::vector<uint8_t> &config) {
    ASSERT_EQ(bridge.SetFeature(config.data(), config.size(), t0 - 10ms), static_cast<int>(config.size()));
}

// The first bytes of an input report: its ID and the two that follow (status and detail, or
// status and length).
std::vector<uint8_t> Head(const InputReport &report) {
    return {report.bytes[0], report.bytes[1], report.bytes[2]};
}

std::vector<std::vector<uint8_t>> Heads(const std::vector<InputReport> &reports) {
    std::vector<std::vector<uint8_t>> heads;
    for (const InputReport &report : reports) {
        heads.push_back(Head(report));
    }
    return heads;
}

const std::vector<uint8_t> kIdleStatus{0x16, 0x00, 0x00};      // 16 | idle
const std::vector<uint8_t> kCompleteStatus{0x16, 0x02, 0x05};  // 16 | complete | succeeded
const std::vector<uint8_t> kEmptyResponse{0x13, 0x00, 0x00};   // 13 | idle | 0 bytes
const std::vector<uint8_t> kVersionData{0x13, 0x02, 0x02};     // 13 | complete | 2 bytes

// A bridge with the controller in its application behind it, configured as the updater does.
class FieldBridge {
public:
    explicit FieldBridge(const FieldHabits &habits)
        : controller_(ControllerState(), ControllerTimings(), nullptr),
          bridge_("PAVO-7 Control Unit", &controller_, nullptr, ChipTiming(), habits) {
        bridge_.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0 - 10ms);
        TakeAll(bridge_, t0);  // whatever the set-up brought
    }
    BridgeChip &operator*() { return bridge_; }
    BridgeChip *operator->() { return &bridge_; }

private:
    Controller controller_;
    BridgeChip bridge_;
};

const std::vector<uint8_t> kVersionRead = AddressReadReport(kApplicationAddress, 2, {kVersionRegister});

// A read's status asked twice before its data is fetched: complete both times, or once and then
// idle; the data is handed over either way.
struct ReadStatusCase {
    const char *name;
    bool once;
    std::vector<uint8_t> secondStatus;
};

class ReadStatus : public ::testing::TestWithParam<ReadStatusCase> {};

TEST_P(ReadStatus, IsHandedOverAsSetAndTheDataStaysUntilFetched) {
    FieldHabits habits;
    habits.readStatusOnce = GetParam().once;
    FieldBridge bridge(habits);
    Send(*bridge, kVersionRead, t0);
    Send(*bridge, kStatusRequest, t0 + 2ms);
    Send(*bridge, kStatusRequest, t0 + 3ms);
    Send(*bridge, ForceSendReport(2), t0 + 4ms);
    Send(*bridge, kStatusRequest, t0 + 5ms);
    EXPECT_EQ(Heads(TakeAll(*bridge, t0 + 1s)),
              (std::vector<std::vector<uint8_t>>{kCompleteStatus, GetParam().secondStatus, kVersionData, kIdleStatus}));
}

INSTANTIATE_TEST_SUITE_P(Habits, ReadStatus,
                         ::testing::Values(ReadStatusCase{"UntilFetched", false, kCompleteStatus},
                                           ReadStatusCase{"Once", true, kIdleStatus}),
                         [](const ::testing::TestParamInfo<ReadStatusCase> &info) { return std::string(info.param.name); });

// The empty response that follows a read's data: at once after it, or just before the next
// status answer; none without the habit.
struct EmptyCase {
    const char *name;
    FieldHabits::EmptyResponse empty;
    std::vector<std::vector<uint8_t>> afterFetch;   // readable before the next status request
    std::vector<std::vector<uint8_t>> afterStatus;  // readable after it
};

class EmptyResponse : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyResponse, FollowsTheReadsData) {
    FieldHabits habits;
    habits.emptyResponse = GetParam().empty;
    FieldBridge bridge(habits);
    Send(*bridge, kVersionRead, t0);
    Send(*bridge, kStatusRequest, t0 + 1ms);
    TakeAll(*bridge, t0 + 5ms);
    Send(*bridge, ForceSendReport(2), t0 + 6ms);
    EXPECT_EQ(Heads(TakeAll(*bridge, t0 + 20ms)), GetParam().afterFetch);
    // The next exchange: a write and its status.
    Send(*bridge, WriteReport(kApplicationAddress, {0x0F, 0x40}), t0 + 30ms);
    Send(*bridge, kStatusRequest, t0 + 35ms);
    const std::vector<InputReport> after = TakeAll(*bridge, t0 + 50ms);
    EXPECT_EQ(Heads(after), GetParam().afterStatus);
    for (size_t i = 1; i < after.size(); ++i) {
        EXPECT_GE(after[i].readableAt - after[i - 1].readableAt, kUsbFrame) << "one report a frame";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Habits, EmptyResponse,
    ::testing::Values(EmptyCase{"None", FieldHabits::EmptyResponse::kNone, {kVersionData}, {kCompleteStatus}},
                      EmptyCase{"AfterRead", FieldHabits::EmptyResponse::kAfterRead, {kVersionData, kEmptyResponse},
                                {kCompleteStatus}},
                      EmptyCase{"BeforeStatus", FieldHabits::EmptyResponse::kBeforeStatus, {kVersionData},
                                {kEmptyResponse, kCompleteStatus}}),
    [](const ::testing::TestParamInfo<EmptyCase> &info) { return std::string(info.param.name); });

// A Force Send while the read's empty response is due, or still on its way, yields one more; one
// after it has arrived does nothing, as without data.
TEST(EmptyResponseAfterRead, ForceSendWhileItIsOnItsWayYieldsOneMore) {
    FieldHabits habits;
    habits.emptyResponse = FieldHabits::EmptyResponse::kAfterRead;
    FieldBridge bridge(habits);
    Send(*bridge, kVersionRead, t0);
    const Time fetch = t0 + 2ms;
    Send(*bridge, ForceSendReport(2), fetch);
    // The data is readable a frame after the Force Send, the empty response a frame later.
    Send(*bridge, ForceSendReport(2), fetch + 2ms - kOneNanosecond);
    Send(*bridge, ForceSendReport(2), fetch + 10ms);
    EXPECT_EQ(Heads(TakeAll(*bridge, fetch + 1s)),
              (std::vector<std::vector<uint8_t>>{kVersionData, kEmptyResponse, kEmptyResponse}));
}

TEST(EmptyResponseBeforeStatus, ForceSendWhileItIsDueYieldsOneMoreAndACancelDropsIt) {
    FieldHabits habits;
    habits.emptyResponse = FieldHabits::EmptyResponse::kBeforeStatus;
    FieldBridge bridge(habits);
    Send(*bridge, kVersionRead, t0);
    Send(*bridge, ForceSendReport(2), t0 + 2ms);
    Send(*bridge, ForceSendReport(2), t0 + 10ms);
    EXPECT_EQ(Heads(TakeAll(*bridge, t0 + 20ms)), (std::vector<std::vector<uint8_t>>{kVersionData, kEmptyResponse}));

    Send(*bridge, kVersionRead, t0 + 30ms);
    Send(*bridge, ForceSendReport(2), t0 + 32ms);
    Send(*bridge, std::vector<uint8_t>{kReportCancelTransfer, kRequestByte}, t0 + 40ms);
    Send(*bridge, kStatusRequest, t0 + 41ms);
    EXPECT_EQ(Heads(TakeAll(*bridge, t0 + 60ms)), (std::vector<std::vector<uint8_t>>{kVersionData, kIdleStatus}));
}

// Setting up the SMBus brings an unasked idle status and an empty read response, a frame apart.
TEST(SetupReports, ComeUnaskedWhenTheSmbusIsSetUp) {
    for (const bool on : {false, true}) {
        FieldHabits habits;
        habits.setupReports = on;
        BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr, ChipTiming(), habits);
        bridge.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0);
        if (!on) {
            EXPECT_EQ(bridge.NextInputAt(), kNever);
            continue;
        }
        InputReport report;
        EXPECT_FALSE(bridge.TakeInput(t0 + kUsbFrame - kOneNanosecond, &report));
        ASSERT_TRUE(bridge.TakeInput(t0 + kUsbFrame, &report));
        EXPECT_EQ(Head(report), kIdleStatus);
        EXPECT_FALSE(bridge.TakeInput(t0 + 2 * kUsbFrame - kOneNanosecond, &report));
        ASSERT_TRUE(bridge.TakeInput(t0 + 2 * kUsbFrame, &report));
        EXPECT_EQ(Head(report), kEmptyResponse);
        // A report that is too short to be configured is not a set-up.
        bridge.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size() - 1, t0 + 10ms);
        EXPECT_EQ(bridge.NextInputAt(), kNever);
    }
}

// A slave that does not acknowledge its address before `busyUntil`, then acknowledges and
// accepts everything.
class SlowToAnswer : public RecordingSlave {
public:
    explicit SlowToAnswer(Time busyUntil) : busyUntil_(busyUntil) {}
    AddressAnswer Answer(uint8_t, Time t) const override {
        return t < busyUntil_ ? AddressAnswer::kBusy : AddressAnswer::kAck;
    }

private:
    Time busyUntil_;
};

// A wire slower than the configured 50 kHz keeps a transfer on the bus longer: a status request
// in that time answers busy, with what the transfer is doing; at its end, complete.
struct WireCase {
    const char *name;
    uint32_t wireHz;
    std::vector<uint8_t> request;
    Duration slaveBusy;  // the address is not acknowledged for this long
    Duration busyAt;     // a status request then answers busy with `detail`
    uint8_t detail;
    Duration end;        // the transfer's end
};

class SlowWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(SlowWire, StatusIsBusyWhileTheTransferIsOnTheBus) {
    const WireCase &c = GetParam();
    SlowToAnswer slave(t0 + c.slaveBusy);
    FieldHabits habits;
    habits.wireHz = c.wireHz;
    BridgeChip bridge("PAVO-7 Control Unit", &slave, nullptr, ChipTiming(), habits);
    SetConfig(bridge, kUpdaterSmbusConfig);
    Send(bridge, c.request, t0);
    Send(bridge, kStatusRequest, t0 + c.busyAt);
    Send(bridge, kStatusRequest, t0 + c.end - kOneNanosecond);
    Send(bridge, kStatusRequest, t0 + c.end);
    const std::vector<InputReport> reports = TakeAll(bridge, t0 + 1s);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(Head(reports[0]), (std::vector<uint8_t>{0x16, kStatusBusy, c.detail}));
    EXPECT_EQ(reports[1].bytes[1], kStatusBusy);
    EXPECT_EQ(Head(reports[2]), kCompleteStatus);
    EXPECT_EQ(bridge.Counters().transfers, 1u);
}

const std::vector<uint8_t> kTwoByteWrite = WriteReport(kApplicationAddress, {0x0F, 0x40});

INSTANTIATE_TEST_SUITE_P(
    Transfers, SlowWire,
    ::testing::Values(
        // The configured rate: 27 clocks at 50 kHz, 0.54 ms.
        WireCase{"ConfiguredRate", 0, kTwoByteWrite, 0ms, 500us, kBusyWriting, 540us},
        // A faster wire than configured changes nothing.
        WireCase{"FasterWireThanConfigured", 100000, kTwoByteWrite, 0ms, 500us, kBusyWriting, 540us},
        // 27 clocks at 20 kHz: 1.35 ms; a status at 1 ms hears "writing".
        WireCase{"WriteAt20kHz", 20000, kTwoByteWrite, 0ms, 1ms, kBusyWriting, 1350us},
        // 45 clocks at 20 kHz: 2.25 ms; "reading".
        WireCase{"ReadAt20kHz", 20000, kVersionRead, 0ms, 2ms, kBusyReading, 2250us},
        // The address tried at 0 is not acknowledged, at 0.45 ms (9 clocks later) it is; the write
        // ends 1.35 ms after that.
        WireCase{"AddressRetriedAt20kHz", 20000, kTwoByteWrite, 400us, 300us, kBusyAddressNacked, 1800us}),
    [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

// The host's queue is full when the host first turns to the chip: the complete status and the
// data of a read that nobody took, in turn, readable already; the chip's later requests add none.
TEST(HostInputQueueFromBefore, HoldsAReadThatNobodyTook) {
    FieldHabits habits;
    habits.inputQueue = 3;
    BridgeChip bridge("PAVO-7 Control Unit", nullptr, nullptr, ChipTiming(), habits);
    uint8_t version[kVersionReportSize] = {kReportVersion};
    ASSERT_EQ(bridge.GetFeature(version, sizeof version, t0), static_cast<int>(sizeof version));
    const std::vector<InputReport> waiting = TakeAll(bridge, t0);
    EXPECT_EQ(Heads(waiting), (std::vector<std::vector<uint8_t>>{kCompleteStatus, kVersionData, kCompleteStatus}));
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0].bytes[6], 2u);  // bytes read
    EXPECT_EQ(waiting[1].bytes[3], 0x09);
    EXPECT_EQ(waiting[1].bytes[4], 0x09);
    ASSERT_EQ(bridge.GetFeature(version, sizeof version, t0 + 1s), static_cast<int>(sizeof version));
    EXPECT_TRUE(TakeAll(bridge, t0 + 2s).empty());
    EXPECT_EQ(bridge.Counters().droppedReports, 0u);
}

// The host's queue holds two reports, full from before: the two that the chip sends unasked at
// its set-up find it full and are dropped (hidraw), or push out the oldest (hidapi on Windows).
// Once the host has read its queue, two answers fit; a third that comes before the host reads is
// dropped, or the oldest is; read a moment before the third comes, nothing is dropped. Each drop
// is counted.
struct QueueCase {
    const char *name;
    bool dropOldest;
    std::vector<std::vector<uint8_t>> afterSetup;
    std::vector<std::vector<uint8_t>> ofThree;
};

class HostInputQueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(HostInputQueue, DropsAsTheHostDoes) {
    FieldHabits habits;
    habits.setupReports = true;
    habits.inputQueue = 2;
    habits.dropOldest = GetParam().dropOldest;
    SlowToAnswer slave(t0);
    BridgeChip bridge("PAVO-7 Control Unit", &slave, nullptr, ChipTiming(), habits);
    SetConfig(bridge, kUpdaterSmbusConfig);
    EXPECT_EQ(Heads(TakeAll(bridge, t0)), GetParam().afterSetup);
    EXPECT_EQ(bridge.Counters().droppedReports, 2u);
    // Three status answers, readable 6, 7 and 8 ms after the write.
    Send(bridge, kTwoByteWrite, t0 + 1s);
    for (const Duration asked : {5ms, 6ms, 7ms}) {
        Send(bridge, kStatusRequest, t0 + 1s + asked);
    }
    EXPECT_EQ(Heads(TakeAll(bridge, t0 + 2s)), GetParam().ofThree);
    EXPECT_EQ(bridge.Counters().droppedReports, 3u);
    // The first taken a nanosecond before the third is readable: all three are read.
    for (const Duration asked : {5ms, 6ms, 7ms}) {
        Send(bridge, kStatusRequest, t0 + 3s + asked);
    }
    InputReport first;
    ASSERT_TRUE(bridge.TakeInput(t0 + 3s + 8ms - 1ns, &first));
    EXPECT_EQ(Heads(TakeAll(bridge, t0 + 4s)), (std::vector<std::vector<uint8_t>>{kIdleStatus, kIdleStatus}));
    EXPECT_EQ(bridge.Counters().droppedReports, 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostInputQueue,
    ::testing::Values(QueueCase{"DropNew", false, {kCompleteStatus, kVersionData}, {kCompleteStatus, kIdleStatus}},
                      QueueCase{"DropOldest", true, {kIdleStatus, kEmptyResponse}, {kIdleStatus, kIdleStatus}}),
    [](const ::testing::TestParamInfo<QueueCase> &info) { return std::string(info.param.name); });

// The habits' settings, each unset while a test runs and put back afterwards.
const char *const kHabitVariables[] = {"PAVO7_EMU_READ_STATUS", "PAVO7_EMU_EMPTY_RESPONSE", "PAVO7_EMU_SETUP_REPORTS",
                                       "PAVO7_EMU_WIRE_KHZ", "PAVO7_EMU_INPUT_QUEUE"};

class HabitEnvironment {
public:
    HabitEnvironment() {
        for (const char *name : kHabitVariables) {
            const char *value = std::getenv(name);
            saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    ~HabitEnvironment() {
        for (const auto &[name, value] : saved_) {
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    HabitEnvironment(const HabitEnvironment &) = delete;
    HabitEnvironment &operator=(const HabitEnvironment &) = delete;

private:
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

std::string Describe(const FieldHabits &h) {
    std::ostringstream text;
    text << "read status once " << h.readStatusOnce << ", empty response " << static_cast<int>(h.emptyResponse)
         << ", setup reports " << h.setupReports << ", wire " << h.wireHz << " Hz, queue " << h.inputQueue
         << (h.dropOldest ? " dropping the oldest" : " dropping new ones");
    return text.str();
}

struct HabitSettingCase {
    const char *name;
    const char *variable;
    const char *value;
    std::function<void(FieldHabits *)> expected;  // changes to the defaults; none: not understood
};

class HabitSettings : public ::testing::TestWithParam<HabitSettingCase> {};

TEST_P(HabitSettings, AreReadOrNamedAsNotUnderstood) {
    const HabitSettingCase &c = GetParam();
    HabitEnvironment clean;
    setenv(c.variable, c.value, 1);
    std::vector<std::string> errors;
    const UnitSettings settings = SettingsFromEnvironment(&errors).units[0];
    FieldHabits expected;
    if (c.expected) {
        c.expected(&expected);
        EXPECT_TRUE(errors.empty());
    } else {
        EXPECT_EQ(errors, std::vector<std::string>{std::string(c.variable) + "=" + c.value});
    }
    EXPECT_EQ(Describe(settings.fieldHabits), Describe(expected));
}

using H = FieldHabits;

INSTANTIATE_TEST_SUITE_P(
    Variables, HabitSettings,
    ::testing::Values(
        HabitSettingCase{"ReadStatusOnce", "PAVO7_EMU_READ_STATUS", "once", [](H *h) { h->readStatusOnce = true; }},
        HabitSettingCase{"ReadStatusUntilFetched", "PAVO7_EMU_READ_STATUS", "until-fetched", [](H *) {}},
        HabitSettingCase{"ReadStatusTwice", "PAVO7_EMU_READ_STATUS", "twice", nullptr},
        HabitSettingCase{"EmptyAfterRead", "PAVO7_EMU_EMPTY_RESPONSE", "after-read",
                         [](H *h) { h->emptyResponse = H::EmptyResponse::kAfterRead; }},
        HabitSettingCase{"EmptyBeforeStatus", "PAVO7_EMU_EMPTY_RESPONSE", "before-status",
                         [](H *h) { h->emptyResponse = H::EmptyResponse::kBeforeStatus; }},
        HabitSettingCase{"EmptyNone", "PAVO7_EMU_EMPTY_RESPONSE", "none", [](H *) {}},
        HabitSettingCase{"EmptyLater", "PAVO7_EMU_EMPTY_RESPONSE", "later", nullptr},
        HabitSettingCase{"SetupReportsOn", "PAVO7_EMU_SETUP_REPORTS", "on", [](H *h) { h->setupReports = true; }},
        HabitSettingCase{"SetupReportsOff", "PAVO7_EMU_SETUP_REPORTS", "off", [](H *) {}},
        HabitSettingCase{"SetupReportsYes", "PAVO7_EMU_SETUP_REPORTS", "yes", nullptr},
        HabitSettingCase{"Wire20kHz", "PAVO7_EMU_WIRE_KHZ", "20", [](H *h) { h->wireHz = 20000; }},
        HabitSettingCase{"WireHalfAkHz", "PAVO7_EMU_WIRE_KHZ", "0.5", [](H *h) { h->wireHz = 500; }},
        HabitSettingCase{"WireStopped", "PAVO7_EMU_WIRE_KHZ", "0", nullptr},
        HabitSettingCase{"WirePastAMegahertz", "PAVO7_EMU_WIRE_KHZ", "1001", nullptr},
        HabitSettingCase{"QueueHidraw", "PAVO7_EMU_INPUT_QUEUE", "64:drop-new", [](H *h) { h->inputQueue = 64; }},
        HabitSettingCase{"QueueWindows", "PAVO7_EMU_INPUT_QUEUE", "64:drop-oldest",
                         [](H *h) { h->inputQueue = 64; h->dropOldest = true; }},
        HabitSettingCase{"QueueOfNone", "PAVO7_EMU_INPUT_QUEUE", "0:drop-new", nullptr},
        HabitSettingCase{"QueueWithoutDrop", "PAVO7_EMU_INPUT_QUEUE", "64", nullptr},
        HabitSettingCase{"QueueDroppingAll", "PAVO7_EMU_INPUT_QUEUE", "64:drop-all", nullptr}),
    [](const ::testing::TestParamInfo<HabitSettingCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pavo7emu_test
