// A whole update through the emulated bridge at the updater's settings, the writes handed over
// at the instants the updater's pauses give them: the controller loses nothing at the updater's
// pacing and loses commands at a markedly faster one; a controller that hangs takes nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/bridge_chip.h"
#include "emulator/controller.h"
#include "tests/emulator/model/model_helpers.h"

namespace pavo7emu_test {
namespace {

using namespace pavo7emu;
using pavo7emu_test::operator<<;

const Time t0{};
constexpr size_t kImageBlocks = 2;
// Writes of a two-block update: EnterBootloader, 2 x (SetBlockIndex + 32 packets), ExitBootloader.
constexpr size_t kUpdateWrites = 1 + kImageBlocks * (1 + kPacketsPerBlock) + 1;

// A controller in its application 1.4 whose whole flash reads 0x00, so that a missed erase
// shows, behind a bridge set up as the updater sets it up.
class UpdateThroughBridge : public ::testing::Test {
protected:
    UpdateThroughBridge()
        : controller_(InitialState(), ControllerTimings(), nullptr), bridge_("PAVO-7 Control Unit", &controller_, nullptr) {
        bridge_.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0);
    }
    static ControllerState InitialState() {
        ControllerState state;
        state.versionMajor = 1;
        state.versionMinor = 4;
        state.flash.assign(kFlashSize, 0x00);
        return state;
    }

    const std::vector<uint8_t> image_ = PatternImage(kImageBlocks);
    Controller controller_;
    BridgeChip bridge_;
};

TEST(UpdateSequence, KeepsTheUpdatersPauses) {
    const std::vector<TimedWrite> sequence = UpdateSequence(PatternImage(kImageBlocks), kUpdaterAfterWrite);
    ASSERT_EQ(sequence.size(), kUpdateWrites);
    for (size_t i = 1; i < sequence.size(); ++i) {
        EXPECT_GE(sequence[i].at - sequence[i - 1].at, kUpdaterAfterWrite) << "write " << i;
    }
    EXPECT_GE(sequence[1].at - sequence[0].at, 1055ms) << "EnterBootloader to the first SetBlockIndex";
    const size_t secondBlock = 1 + 1 + kPacketsPerBlock;
    EXPECT_EQ(sequence[secondBlock].report[3], kSetBlockIndexCommand);
    EXPECT_EQ(sequence[secondBlock].report[4], 1);
    EXPECT_GE(sequence[secondBlock].at - sequence[secondBlock - 1].at, 55ms) << "last packet to the next SetBlockIndex";
}

TEST_F(UpdateThroughBridge, UpdatersPacingLosesNothing) {
    const std::vector<TimedWrite> sequence = UpdateSequence(image_, kUpdaterAfterWrite);
    Drive(bridge_, t0, sequence);

    EXPECT_EQ(bridge_.Counters().lostCommands, 0u);
    EXPECT_EQ(bridge_.Counters().ignoredRequests, 0u);
    EXPECT_EQ(bridge_.Counters().unansweredAddress, 0u);
    EXPECT_EQ(bridge_.Counters().transfers, kUpdateWrites);
    EXPECT_EQ(controller_.RejectedCommands(), 0u);
    const std::vector<uint8_t> &flash = controller_.State().flash;
    EXPECT_TRUE(std::equal(image_.begin(), image_.end(), flash.begin())) << "the flash differs from the image";
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(image_.size()), flash.end(),
                            [](uint8_t byte) { return byte == 0x00; }))
        << "a block past the image changed";

    // The application restarted by ExitBootloader reports 1.<flash byte 0>.
    const auto version = ReadVersion(bridge_, t0 + sequence.back().at + 600ms);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->at(0), 1);
    EXPECT_EQ(version->at(1), image_[0]);
    EXPECT_EQ(bridge_.Counters().lostCommands, 0u);
}

TEST_F(UpdateThroughBridge, FourMillisecondsAfterEachWriteLosesCommands) {
    Drive(bridge_, t0, UpdateSequence(image_, 4ms));

    EXPECT_GT(bridge_.Counters().lostCommands, 0u);
    EXPECT_EQ(bridge_.Counters().ignoredRequests, 0u) << "the bus itself keeps up";
    EXPECT_EQ(bridge_.Counters().lostCommands + bridge_.Counters().transfers, kUpdateWrites);
    EXPECT_FALSE(std::equal(image_.begin(), image_.end(), controller_.State().flash.begin()))
        << "the flash holds the image although commands were lost";
}

struct RestartCase {
    const char *name;
    Duration restart;
    bool firstBlockLost;
};

class UpdateRestartMargin : public ::testing::TestWithParam<RestartCase> {};

// The first SetBlockIndex comes 1055 ms after EnterBootloader was handed over; the restart runs
// from the end of that write (0.54 ms later), and the chip tries the address twice, 0.18 ms
// apart. A restart twice the controller's own still ends in time; one of 1100 ms does not.
TEST_P(UpdateRestartMargin, FirstSetBlockIndexIsLostOnlyWhenTheRestartOutlastsThePause) {
    ControllerTimings timings;
    timings.restart = GetParam().restart;
    ControllerState state;
    state.flash.assign(kFlashSize, 0x00);
    Controller controller(state, timings, nullptr);
    BridgeChip bridge("PAVO-7 Control Unit", &controller, nullptr);
    bridge.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0);
    const std::vector<TimedWrite> sequence = UpdateSequence(PatternImage(kImageBlocks), kUpdaterAfterWrite);
    Drive(bridge, t0, std::vector<TimedWrite>(sequence.begin(), sequence.begin() + 2));

    EXPECT_EQ(bridge.Counters().lostCommands, GetParam().firstBlockLost ? 1u : 0u);
    EXPECT_EQ(controller.State().flash[0], GetParam().firstBlockLost ? 0x00 : kErasedByte);
}

INSTANTIATE_TEST_SUITE_P(Restarts, UpdateRestartMargin,
                         ::testing::Values(RestartCase{"Own", ControllerTimings().restart, false},
                                           RestartCase{"Twice", 2 * ControllerTimings().restart, false},
                                           RestartCase{"JustInTime", 1054640us, false},
                                           RestartCase{"JustTooLong", 1054640us + kOneNanosecond, true},
                                           RestartCase{"OneAndAHalfSecond", 1100ms, true}),
                         [](const ::testing::TestParamInfo<RestartCase> &info) { return std::string(info.param.name); });

struct EraseCase {
    const char *name;
    Duration erase;
    bool firstPacketLost;
};

class UpdateEraseMargin : public ::testing::TestWithParam<EraseCase> {};

// The first packet of a block is handed over 5 ms after its SetBlockIndex (the updater's
// shortest gap); the erase runs from the end of that write (0.54 ms later), and the chip tries
// the packet's address at 5.0 and 5.18 ms. An erase of 4.64 ms ends in time; a longer one loses
// the packet, and the packet's bytes never reach the flash.
TEST_P(UpdateEraseMargin, FirstPacketIsLostOnlyWhenTheEraseOutlastsTheGap) {
    ControllerTimings timings;
    timings.blockErase = GetParam().erase;
    ControllerState state;
    state.mode = ControllerMode::kBootloader;
    state.flash.assign(kFlashSize, 0x00);
    Controller controller(state, timings, nullptr);
    BridgeChip bridge("PAVO-7 Control Unit", &controller, nullptr);
    bridge.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0);
    const std::vector<uint8_t> image = PatternImage(kImageBlocks);
    const std::vector<TimedWrite> sequence = UpdateSequence(image, kUpdaterAfterWrite);
    // SetBlockIndex of block 0 and its first packet.
    Drive(bridge, t0, std::vector<TimedWrite>(sequence.begin() + 1, sequence.begin() + 3));

    EXPECT_EQ(bridge.Counters().lostCommands, GetParam().firstPacketLost ? 1u : 0u);
    EXPECT_EQ(controller.State().flash[0], GetParam().firstPacketLost ? kErasedByte : image[0]);
}

INSTANTIATE_TEST_SUITE_P(Erases, UpdateEraseMargin,
                         ::testing::Values(EraseCase{"Own", ControllerTimings().blockErase, false},
                                           EraseCase{"JustInTime", 4640us, false},
                                           EraseCase{"JustTooLong", 4640us + kOneNanosecond, true},
                                           EraseCase{"EightMilliseconds", 8ms, true}),
                         [](const ::testing::TestParamInfo<EraseCase> &info) { return std::string(info.param.name); });

struct HangCase {
    const char *name;
    UpdatePoint point;
    size_t carriedOut;  // writes of the update acknowledged before the controller hangs
};

class UpdateHang : public UpdateThroughBridge, public ::testing::WithParamInterface<HangCase> {};

TEST_P(UpdateHang, HungControllerAcknowledgesNothingAfterThePoint) {
    controller_.HangAt(GetParam().point);
    const std::vector<TimedWrite> sequence = UpdateSequence(image_, kUpdaterAfterWrite);
    Drive(bridge_, t0, sequence);

    EXPECT_EQ(bridge_.Counters().transfers, GetParam().carriedOut);
    EXPECT_EQ(bridge_.Counters().lostCommands, kUpdateWrites - GetParam().carriedOut);
    const Time later = t0 + sequence.back().at + 10s;
    const bool hung = GetParam().carriedOut < kUpdateWrites;
    if (hung) {
        EXPECT_EQ(controller_.Answer(kBootloaderAddress, later), AddressAnswer::kBusy);
        EXPECT_EQ(controller_.ReadyAt(kBootloaderAddress, later), kNever);
        EXPECT_FALSE(ReadVersion(bridge_, later).has_value());
    }

    // The flash holds exactly what the acknowledged writes put there.
    Controller reference(InitialState(), ControllerTimings(), nullptr);
    BridgeChip referenceBridge("PAVO-7 Control Unit", &reference, nullptr);
    referenceBridge.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0);
    Drive(referenceBridge, t0, std::vector<TimedWrite>(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(GetParam().carriedOut)));
    EXPECT_EQ(controller_.State().flash, reference.State().flash);
}

INSTANTIATE_TEST_SUITE_P(
    Points, UpdateHang,
    ::testing::Values(HangCase{"AfterEnterBootloader", {0, UpdatePoint::kSetBlockIndexPoint}, 1},
                      HangCase{"AtBlock0Packet5", {0, 5}, 1 + 1 + 5},
                      HangCase{"AtBlock1SetBlockIndex", {1, UpdatePoint::kSetBlockIndexPoint}, 1 + 1 + 32},
                      HangCase{"AtBlock1Packet0", {1, 0}, 1 + 1 + 32 + 1},
                      HangCase{"AtBlock1Packet31", {1, 31}, 1 + 1 + 32 + 1 + 31},
                      HangCase{"PastTheImage", {5, UpdatePoint::kSetBlockIndexPoint}, kUpdateWrites}),
    [](const ::testing::TestParamInfo<HangCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pavo7emu_test
