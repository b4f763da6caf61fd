// The unit's controller: when it acknowledges its addresses (restarts, erases, programming), what
// its commands do to the flash and to the version, and the faults it can play.
#include "emulator/controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/bridge_chip.h"
#include "tests/emulator/model/model_helpers.h"

namespace pavo7emu_test {
namespace {

using namespace pavo7emu;
using pavo7emu_test::operator<<;

// Time is passed into each call, so the tests step through it by adding offsets to this zero point
// and can check a limit to the nanosecond without waiting.
const Time t0{};

// Builds command byte, count byte, then 16 data bytes counting up from `first`: Packet(0xC0)
// carries 0xC0 to 0xCF. The rising values make a shifted or misplaced packet visible in the flash.
// The cast would wrap past 0xFF to 0x00, which none of the callers here reach.
std::vector<uint8_t> Packet(uint8_t first) {
    std::vector<uint8_t> bytes{kIspUpdateCommand, static_cast<uint8_t>(kPacketSize)};
    for (size_t i = 0; i < kPacketSize; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + i));
    }
    return bytes;
}

const std::vector<uint8_t> kEnterBootloader{kEnterBootloaderCommand, kEnterBootloaderArgument};
const std::vector<uint8_t> kExitBootloader{kExitBootloaderCommand, kExitBootloaderArgument};

// The index goes in unchecked, so that a test can also send one the controller must refuse, such
// as 255.
std::vector<uint8_t> SetBlockIndex(uint8_t block) { return {kSetBlockIndexCommand, block}; }

// A controller in its bootloader whose whole flash reads 0x00, so that an erase shows.
ControllerState ProgrammedBootloaderState() {
    ControllerState state;
    state.mode = ControllerMode::kBootloader;
    state.flash.assign(kFlashSize, 0x00);
    return state;
}

// One command and the busy time it should cause. The name becomes part of the test's name, so it
// must be unique in its list and made of characters GoogleTest accepts there.
struct BusySpan {
    const char *name;
    ControllerMode mode;
    std::vector<uint8_t> command;
    uint8_t answersAt;  // the address that answers afterwards
    Duration busy;      // from the command's STOP on
};

class ControllerBusy : public ::testing::TestWithParam<BusySpan> {};

// After each command the controller does not acknowledge for the documented time, from the
// command's STOP on, and acknowledges from then on.
TEST_P(ControllerBusy, DoesNotAcknowledgeUntilItsWorkIsDone) {
    ControllerState state = ProgrammedBootloaderState();
    state.mode = GetParam().mode;
    Controller controller(state, ControllerTimings(), nullptr);
    // The command goes to the address of the mode the controller is in now. For the two restarts
    // this differs from answersAt, because the controller comes back in the other mode at the
    // other address.
    const uint8_t commandAddress = GetParam().mode == ControllerMode::kApplication ? kApplicationAddress : kBootloaderAddress;
    // A packet is rejected unless a block was chosen first. This erase takes 3 ms from t0, so it
    // is long over at 100 ms and adds nothing to the measured span.
    if (GetParam().command[0] == kIspUpdateCommand) {
        controller.Write(kBootloaderAddress, SetBlockIndex(0), t0);
    }
    const Time stop = t0 + 100ms;
    controller.Write(commandAddress, GetParam().command, stop);
    const Time ready = stop + GetParam().busy;

    // The busy span includes its start and excludes its end. For SetBlockIndex the STOP is at 100
    // ms and ready is at 103 ms: busy at 100 ms and at one nanosecond before 103 ms, acknowledged
    // at exactly 103 ms.
    EXPECT_EQ(controller.Answer(GetParam().answersAt, stop), AddressAnswer::kBusy);
    EXPECT_EQ(controller.Answer(GetParam().answersAt, ready - kOneNanosecond), AddressAnswer::kBusy);
    EXPECT_EQ(controller.Answer(GetParam().answersAt, ready), AddressAnswer::kAck);
    EXPECT_EQ(controller.ReadyAt(GetParam().answersAt, stop), ready);
    // Only one address belongs to the current mode. The other has nobody behind it, which differs
    // from busy: waiting does not help, so its ready time is kNever.
    const uint8_t other = GetParam().answersAt == kApplicationAddress ? kBootloaderAddress : kApplicationAddress;
    EXPECT_EQ(controller.Answer(other, ready), AddressAnswer::kNobody);
    EXPECT_EQ(controller.ReadyAt(other, stop), kNever);
    // Without this, a refused command could be mistaken for one that was carried out.
    EXPECT_EQ(controller.RejectedCommands(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ControllerBusy,
    ::testing::Values(BusySpan{"EnterBootloaderRestarts", ControllerMode::kApplication, kEnterBootloader, kBootloaderAddress, 500ms},
                      BusySpan{"ExitBootloaderRestarts", ControllerMode::kBootloader, kExitBootloader, kApplicationAddress, 500ms},
                      BusySpan{"SetBlockIndexErases", ControllerMode::kBootloader, SetBlockIndex(3), kBootloaderAddress, 3ms},
                      BusySpan{"IspUpdatePrograms", ControllerMode::kBootloader, Packet(0x10), kBootloaderAddress, 1ms}),
    [](const ::testing::TestParamInfo<BusySpan> &info) { return std::string(info.param.name); });

TEST(ControllerTimings, ScaledMultipliesEveryTime) {
    // The factor 2.5 turns the defaults of 500 ms, 3 ms and 1 ms into 1250 ms, 7.5 ms and 2.5 ms.
    // The last two need a unit finer than a millisecond, so a result cut to whole milliseconds
    // would fail.
    const ControllerTimings scaled = ControllerTimings().Scaled(2.5);
    EXPECT_EQ(scaled.restart, 1250ms);
    EXPECT_EQ(scaled.blockErase, 7500us);
    EXPECT_EQ(scaled.packetProgram, 2500us);
}

// Through the bridge at the updater's settings: a command during the restart after
// EnterBootloader is not acknowledged, counted as lost, and not carried out.
TEST(ControllerRestart, CommandDuringRestartIsLost) {
    ControllerState state;
    // Filled with 0x00 so that an erase of block 0, which leaves kErasedByte, can be told from no
    // erase.
    state.flash.assign(kFlashSize, 0x00);
    Controller controller(state, ControllerTimings(), nullptr);
    BridgeChip bridge("PAVO-7 Control Unit", &controller, nullptr);
    // The bus times worked out below hold only with this configuration in place, so the test stops
    // here if the bridge does not take it.
    ASSERT_EQ(bridge.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0),
              static_cast<int>(kUpdaterSmbusConfig.size()));

    // On the wire this is the address byte and two command bytes, at 9 clocks each: 27 clocks of
    // 20 us at 50 kHz make 540 us. The restart counts from the end of that, not from t0.
    Send(bridge, WriteReport(kApplicationAddress, kEnterBootloader), t0);
    const Time stop = t0 + 540us;  // 3 bytes at 50 kHz
    // Both attempts of the chip (2 retries, 180 us each) fall into the restart.
    Send(bridge, WriteReport(kBootloaderAddress, SetBlockIndex(0)), stop + 500ms - 360us - kOneNanosecond);
    // The second attempt starts 180 us and a nanosecond before the controller is ready, and is
    // over a nanosecond before. A busy controller counts as a lost command; unansweredAddress
    // stays at zero.
    EXPECT_EQ(bridge.Counters().lostCommands, 1u);
    EXPECT_EQ(bridge.Counters().unansweredAddress, 0u);
    EXPECT_EQ(controller.State().flash[0], 0x00) << "the lost SetBlockIndex erased its block";

    // The same command, now starting at the very instant the restart ends, must get through at its
    // first attempt.
    Send(bridge, WriteReport(kBootloaderAddress, SetBlockIndex(0)), stop + 500ms);
    EXPECT_EQ(bridge.Counters().lostCommands, 1u);
    // EnterBootloader and this SetBlockIndex; the lost command is not counted as a transfer.
    EXPECT_EQ(bridge.Counters().transfers, 2u);
    EXPECT_EQ(controller.State().flash[0], kErasedByte);
}

// The chip's retry catches a controller that becomes ready between two attempts; the status
// tells how many retries it took.
TEST(ControllerRestart, RetryWithinTheChipsAttemptsIsAcknowledged) {
    Controller controller(ControllerState(), ControllerTimings(), nullptr);
    BridgeChip bridge("PAVO-7 Control Unit", &controller, nullptr);
    ASSERT_EQ(bridge.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0),
              static_cast<int>(kUpdaterSmbusConfig.size()));
    Send(bridge, WriteReport(kApplicationAddress, kEnterBootloader), t0);
    const Time ready = t0 + 540us + 500ms;

    // The first attempt falls 100 us before the controller is ready. The next comes 180 us later,
    // 80 us after it is ready, and is acknowledged.
    Send(bridge, WriteReport(kBootloaderAddress, SetBlockIndex(0)), ready - 100us);
    Send(bridge, kStatusRequest, ready + 10ms);
    const std::vector<InputReport> reports = TakeAll(bridge, ready + 20ms);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes[1], kStatusComplete);
    // Bytes 3 and 4 of the status report hold the retry count, high byte first. One retry means
    // the second attempt succeeded.
    EXPECT_EQ(GetU16BE(&reports[0].bytes[3]), 1) << "acknowledged at the second attempt";
    EXPECT_EQ(bridge.Counters().lostCommands, 0u);
    EXPECT_EQ(bridge.Counters().transfers, 2u);
}

// The flash as the bootloader programs it, with the controller driven directly.
class ControllerFlash : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts with a flash of 0x00, no block
    // chosen and no rejected commands.
    ControllerFlash() : controller_(ProgrammedBootloaderState(), ControllerTimings(), nullptr) {}

    // Each command 10 ms after the one before: the controller is always ready.
    void Command(const std::vector<uint8_t> &bytes) {
        // Time moves on before the write, so the first command comes at 10 ms. A step must stay
        // longer than the 3 ms erase, the longest work these tests start.
        at_ += 10ms;
        controller_.Write(kBootloaderAddress, bytes, at_);
    }
    // Refers to the controller's own flash, so later commands show through it. A test that needs
    // the earlier contents must copy them.
    const std::vector<uint8_t> &Flash() const { return controller_.State().flash; }

    Controller controller_;
    Time at_ = t0;
};

TEST_F(ControllerFlash, SetBlockIndexErasesOnlyItsBlock) {
    Command(SetBlockIndex(3));
    for (size_t i = 0; i < kFlashSize; ++i) {
        // With blocks of 512 bytes, block 3 is bytes 1536 to 2047. The whole flash is checked, so
        // an erase that runs one byte over at either end fails.
        const bool inBlock = i >= 3 * kBlockSize && i < 4 * kBlockSize;
        ASSERT_EQ(Flash()[i], inBlock ? kErasedByte : 0x00) << "byte " << i;
    }
}

TEST_F(ControllerFlash, PacketsLandAtBlockTimes512PlusPacketTimes16) {
    Command(SetBlockIndex(7));
    // A packet carries no address: its place follows from the chosen block and the number of
    // packets since. Each starts 3 higher than the one before, so swapped packets show. Packet 5
    // of block 7 belongs at 7 * 512 + 5 * 16 = 3664 and starts with 15.
    for (size_t packet = 0; packet < kPacketsPerBlock; ++packet) {
        Command(Packet(static_cast<uint8_t>(packet * 3)));
    }
    // Choosing another block must start the packet count again at 0 and leave block 7 as
    // programmed, which is why block 7 is checked only after this.
    Command(SetBlockIndex(2));
    Command(Packet(0xC0));
    for (size_t packet = 0; packet < kPacketsPerBlock; ++packet) {
        const size_t offset = 7 * kBlockSize + packet * kPacketSize;
        for (size_t i = 0; i < kPacketSize; ++i) {
            ASSERT_EQ(Flash()[offset + i], static_cast<uint8_t>(packet * 3 + i)) << "block 7 packet " << packet;
        }
    }
    EXPECT_EQ(Flash()[2 * kBlockSize], 0xC0);
    EXPECT_EQ(Flash()[2 * kBlockSize + 15], 0xCF);
    EXPECT_EQ(Flash()[2 * kBlockSize + 16], kErasedByte) << "packet 1 of block 2 not sent: erased";
    EXPECT_EQ(Flash()[8 * kBlockSize], 0x00) << "the block after 7 untouched";
    EXPECT_EQ(controller_.RejectedCommands(), 0u);
}

TEST_F(ControllerFlash, ThirtyThirdPacketOfABlockIsRejected) {
    Command(SetBlockIndex(4));
    for (size_t packet = 0; packet < kPacketsPerBlock; ++packet) {
        Command(Packet(0x01));
    }
    // Shows that the block's 32 packets were accepted, so the single rejection below belongs to
    // the 33rd.
    EXPECT_EQ(controller_.RejectedCommands(), 0u);
    const std::vector<uint8_t> before = Flash();
    // Its data differs from the earlier packets, so it would show if it wrapped round to the start
    // of block 4. Running on into block 5, still 0x00, would show as well.
    Command(Packet(0x00));
    EXPECT_EQ(controller_.RejectedCommands(), 1u);
    EXPECT_EQ(Flash(), before) << "the rejected packet changed the flash";
}

struct Rejected {
    const char *name;
    // Must hold at least one command, since the test calls back() on it. Those before the last set
    // the scene and must be accepted.
    std::vector<std::vector<uint8_t>> commands;  // the last one is rejected
};

class ControllerRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(ControllerRejects, CommandIsCountedAndChangesNothing) {
    Controller controller(ProgrammedBootloaderState(), ControllerTimings(), nullptr);
    Time at = t0;
    const auto &commands = GetParam().commands;
    // Writing the bound as i + 1 < size() avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < commands.size(); ++i) {
        at += 10ms;
        controller.Write(kBootloaderAddress, commands[i], at);
    }
    const ControllerState before = controller.State();
    controller.Write(kBootloaderAddress, commands.back(), at + 10ms);
    // Exactly one, so a rejection among the preparing commands fails the test too.
    EXPECT_EQ(controller.RejectedCommands(), 1u);
    EXPECT_EQ(controller.State().flash, before.flash);
    EXPECT_EQ(controller.State().mode, ControllerMode::kBootloader);
    // Asked at the instant of the command's STOP, when an accepted command would still have the
    // controller busy.
    EXPECT_EQ(controller.Answer(kBootloaderAddress, at + 10ms), AddressAnswer::kAck) << "a rejected command left the controller busy";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ControllerRejects,
    ::testing::Values(Rejected{"BlockIndex255", {SetBlockIndex(255)}},
                      Rejected{"PacketWithNoBlockChosen", {Packet(0x00)}},
                      Rejected{"PacketWithWrongCount", {SetBlockIndex(0), {kIspUpdateCommand, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
                      Rejected{"SetBlockIndexWithoutIndex", {{kSetBlockIndexCommand}}},
                      Rejected{"ExitBootloaderWithWrongArgument", {{kExitBootloaderCommand, 0x01}}},
                      Rejected{"UnknownCommand", {{0x03, 0x00}}}),
    [](const ::testing::TestParamInfo<Rejected> &info) { return std::string(info.param.name); });

TEST(ControllerApplication, UnknownCommandIsRejectedAndTheApplicationStays) {
    Controller controller(ControllerState(), ControllerTimings(), nullptr);
    // The command byte is the right one and only the argument is wrong: both must match before the
    // controller restarts.
    controller.Write(kApplicationAddress, {kEnterBootloaderCommand, 0x41}, t0);
    EXPECT_EQ(controller.RejectedCommands(), 1u);
    EXPECT_EQ(controller.State().mode, ControllerMode::kApplication);
    // One millisecond later is well inside the 500 ms that a restart would take, so an
    // acknowledgement here means none began.
    EXPECT_EQ(controller.Answer(kApplicationAddress, t0 + 1ms), AddressAnswer::kAck);
}

struct ExitCase {
    const char *name;
    uint8_t firstByte;
};

class ControllerExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ControllerExit, SetsVersionOneDotFlashByteZero) {
    ControllerState state = ProgrammedBootloaderState();
    // Starts at 9.9, so that a version of 1.x can only come from leaving the bootloader.
    state.versionMajor = 9;
    state.versionMinor = 9;
    Controller controller(state, ControllerTimings(), nullptr);
    controller.Write(kBootloaderAddress, SetBlockIndex(0), t0);
    std::vector<uint8_t> packet(kPacketSize + 2, 0x00);
    packet[0] = kIspUpdateCommand;
    packet[1] = kPacketSize;
    // The first data byte after command and count. As packet 0 of block 0 it lands in flash byte
    // 0, which becomes the minor version: 0x2A gives 1.42, and 0xFF gives 1.255.
    packet[2] = GetParam().firstByte;
    controller.Write(kBootloaderAddress, packet, t0 + 10ms);
    controller.Write(kBootloaderAddress, kExitBootloader, t0 + 20ms);

    // Mode and version are already changed when Write returns, though the controller stays busy
    // for the restart.
    EXPECT_EQ(controller.State().mode, ControllerMode::kApplication);
    EXPECT_EQ(controller.State().versionMajor, 1);
    EXPECT_EQ(controller.State().versionMinor, GetParam().firstByte);
    // The restart runs from 20 ms to 520 ms, so at 1 s the application answers: major version
    // first, then minor.
    EXPECT_EQ(controller.Read(kApplicationAddress, {kVersionRegister}, 2, t0 + 1s),
              (std::vector<uint8_t>{1, GetParam().firstByte}));
}

INSTANTIATE_TEST_SUITE_P(FirstBytes, ControllerExit,
                         ::testing::Values(ExitCase{"Zero", 0x00}, ExitCase{"Middle", 0x2A}, ExitCase{"Erased", 0xFF}),
                         [](const ::testing::TestParamInfo<ExitCase> &info) { return std::string(info.param.name); });

// The pointer holds the bytes that select the register, and count is the number of bytes asked
// for, which may exceed what the register has.
struct ReadCase {
    const char *name;
    ControllerMode mode;
    uint8_t address7;
    std::vector<uint8_t> pointer;
    size_t count;
    std::vector<uint8_t> expected;
};

class ControllerRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ControllerRead, AnswersItsRegistersAndFillsTheRestWithFF) {
    ControllerState state;
    state.mode = GetParam().mode;
    // Two different values, so that major and minor in the wrong order would show. Asking for
    // three bytes gives 2, 5, 0xFF.
    state.versionMajor = 2;
    state.versionMinor = 5;
    Controller controller(state, ControllerTimings(), nullptr);
    EXPECT_EQ(controller.Read(GetParam().address7, GetParam().pointer, GetParam().count, t0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, ControllerRead,
    ::testing::Values(ReadCase{"Version", ControllerMode::kApplication, kApplicationAddress, {kVersionRegister}, 2, {2, 5}},
                      ReadCase{"VersionLonger", ControllerMode::kApplication, kApplicationAddress, {kVersionRegister}, 3, {2, 5, 0xFF}},
                      ReadCase{"Probe", ControllerMode::kBootloader, kBootloaderAddress, {kProbeRegister}, 1, {0x01}},
                      ReadCase{"UnknownRegister", ControllerMode::kApplication, kApplicationAddress, {0x05}, 2, {0xFF, 0xFF}}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST(ControllerFaults, AbsentControllerAnswersAtNeitherAddress) {
    // Each mode has its own address, so both are tried: with one mode alone, the other address
    // would be silent anyway and prove nothing.
    for (ControllerMode mode : {ControllerMode::kApplication, ControllerMode::kBootloader}) {
        ControllerState state;
        state.mode = mode;
        Controller controller(state, ControllerTimings(), nullptr);
        controller.SetAbsent(true);
        EXPECT_EQ(controller.Answer(kApplicationAddress, t0 + 1s), AddressAnswer::kNobody);
        EXPECT_EQ(controller.Answer(kBootloaderAddress, t0 + 1s), AddressAnswer::kNobody);
        // An absent controller is never ready, so a caller that waits for this time must be able
        // to cope with kNever.
        EXPECT_EQ(controller.ReadyAt(kApplicationAddress, t0), kNever);
        EXPECT_EQ(controller.ReadyAt(kBootloaderAddress, t0), kNever);
    }
}

}  // namespace
}  // namespace pavo7emu_test
