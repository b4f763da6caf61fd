// The PAVO-7's controller on the emulated SMBus: its application firmware at 7-bit address
// 0x3C, its bootloader at 7-bit 0x28, and the flash that the bootloader programs.
//
// The controller acknowledges a command only when it is ready for it. While it restarts (into
// or out of its bootloader), erases a block or programs a packet it is busy: a command that
// arrives then is not acknowledged and is lost, as on the real unit, and the bridge counts it.
#ifndef EMULATOR_CONTROLLER_H
#define EMULATOR_CONTROLLER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/event_log.h"
#include "emulator/smbus_slave.h"

namespace pavo7emu {

// Addresses, 7-bit form.
constexpr uint8_t kApplicationAddress = 0x3C;
constexpr uint8_t kBootloaderAddress = 0x28;

// The application's registers and commands.
constexpr uint8_t kVersionRegister = 0x04;  // Read Word: major, then minor
constexpr uint8_t kEnterBootloaderCommand = 0x0F;
constexpr uint8_t kEnterBootloaderArgument = 0x40;
// The bootloader's registers and commands.
constexpr uint8_t kProbeRegister = 0x8A;  // Read Byte: answers kProbeAnswer
constexpr uint8_t kProbeAnswer = 0x01;    // the bootloader's revision
constexpr uint8_t kSetBlockIndexCommand = 0x01;
constexpr uint8_t kIspUpdateCommand = 0x41;
constexpr uint8_t kExitBootloaderCommand = 0x02;
constexpr uint8_t kExitBootloaderArgument = 0x00;
// A command as it goes on the bus after the address: the command byte, then its arguments
// (EnterBootloader's and ExitBootloader's argument, SetBlockIndex's block). ISP_Update is an
// SMBus Block Write: after its command byte, the packet's length, then the packet.
constexpr size_t kCommandByte = 0;
constexpr size_t kCommandArgument = 1;
constexpr size_t kIspUpdateLength = 1;
constexpr size_t kIspUpdatePacket = 2;
// A register that the firmware does not have reads as this.
constexpr uint8_t kUnknownRegisterByte = 0xFF;

// The flash that the bootloader programs: 255 blocks of 512 bytes, each taken as 32 packets of
// 16 bytes. An erased byte reads 0xFF; programming can only clear bits.
constexpr size_t kBlockSize = 512;
constexpr size_t kPacketSize = 16;
constexpr size_t kPacketsPerBlock = kBlockSize / kPacketSize;
constexpr size_t kBlockCount = 255;
constexpr size_t kFlashSize = kBlockCount * kBlockSize;  // 130560 bytes
constexpr uint8_t kErasedByte = 0xFF;
// The application that the bootloader starts reports this major number, and the flash byte at
// kMinorVersionByte as its minor number.
constexpr uint8_t kImageMajorVersion = 1;
constexpr size_t kMinorVersionByte = 0;

// How long the controller is busy. The updater paces its commands by fixed pauses (a command
// that finds the controller busy is lost, and the updater then stops), so each of these must end
// before the updater's next command can arrive, with margin, yet is long enough that a markedly
// faster pacing loses commands. At 50 kHz a 2-byte write takes 0.54 ms on the bus and an 18-byte
// ISP_Update 3.42 ms; the updater hands over its next write at least 5 ms after the previous one,
// and each write takes its 1 ms USB frame, so the writes reach the chip 6 ms apart.
struct ControllerTimings {
    // Off the bus after EnterBootloader or ExitBootloader: a reset, the oscillator and flash
    // start-up, and the bootloader's or application's initialisation. 500 ms: a restart of a
    // small controller takes tens to hundreds of ms; the first command after EnterBootloader
    // comes at least 1000 + 50 + 5 ms later, so the pause before the first block can be halved
    // before a command is lost. Nothing follows ExitBootloader.
    Duration restart = std::chrono::milliseconds(500);
    // Erasing the 512-byte block that SetBlockIndex chooses, from the end of that write on.
    // 3 ms, a typical page erase of a small controller's flash. The first packet of the block
    // comes at least 5 ms after the SetBlockIndex write, which ended 0.54 ms later on the bus:
    // 1.46 ms to spare, 2.46 ms at the 6 ms the writes take with their USB frames. (The 50 ms
    // pause comes before SetBlockIndex, not after it, so it gives the erase no time at all.)
    Duration blockErase = std::chrono::milliseconds(3);
    // Programming the 16 bytes of one ISP_Update, from the end of that write on: 1 ms, about
    // 60 us a byte. The next command comes at least 5 ms after the packet's write, which ended
    // 3.42 ms later on the bus: 0.58 ms to spare (1.58 ms at 6 ms). Writes 4 ms apart lose
    // commands. This also covers ExitBootloader after the last packet.
    Duration packetProgram = std::chrono::milliseconds(1);

    // Every time multiplied by `factor`: a slower controller, equivalent to shorter pauses.
    ControllerTimings Scaled(double factor) const;
};

enum class ControllerMode { kApplication, kBootloader };

// What the controller keeps from one run to the next.
struct ControllerState {
    ControllerMode mode = ControllerMode::kApplication;
    uint8_t versionMajor = 0;  // of the application, as its version register reads
    uint8_t versionMinor = 0;
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, kErasedByte);
};

// A place in an update from the controller's own count of what it has taken: packet `packet`
// of block `block`, or with packet kSetBlockIndexPoint that block's SetBlockIndex.
struct UpdatePoint {
    static constexpr int kSetBlockIndexPoint = -1;
    int block = 0;
    int packet = kSetBlockIndexPoint;
    bool operator==(const UpdatePoint &other) const { return block == other.block && packet == other.packet; }
};

class Controller : public SmbusSlave {
public:
    Controller(ControllerState state, ControllerTimings timings, EventLog *log);

    // A controller without power, or not fitted: nothing answers at either address.
    void SetAbsent(bool absent) { absent_ = absent; }
    // From the moment the controller is ready to take the command at `point` it answers nothing
    // any more, as a controller that has crashed.
    void HangAt(UpdatePoint point) { hangAt_ = point; }
    // The controller is busy with work of its own until `until`: an address that comes before
    // then is not acknowledged.
    void StallUntil(Time until) { busyUntil_ = std::max(busyUntil_, until); }

    AddressAnswer Answer(uint8_t address7, Time t) const override;
    Time ReadyAt(uint8_t address7, Time t) const override;
    void Write(uint8_t address7, const std::vector<uint8_t> &bytes, Time stop) override;
    std::vector<uint8_t> Read(uint8_t address7, const std::vector<uint8_t> &pointer, size_t count,
                              Time t) override;

    // The state to keep: a restart under way counts as done.
    const ControllerState &State() const { return state_; }
    // Commands that the controller acknowledged but could not carry out: unknown commands, a
    // packet with no block chosen or past the end of its block, a block outside the flash.
    uint64_t RejectedCommands() const { return rejected_; }

private:
    static uint8_t AddressOf(ControllerMode mode);
    void Reject(Time t, const char *why);
    void ApplicationWrite(const std::vector<uint8_t> &bytes, Time stop);
    void BootloaderWrite(const std::vector<uint8_t> &bytes, Time stop);
    void Restart(ControllerMode into, Time stop);
    void Took(UpdatePoint next);

    ControllerState state_;
    ControllerTimings timings_;
    EventLog *log_;
    bool absent_ = false;
    std::optional<UpdatePoint> hangAt_;
    bool hung_ = false;
    Time offBusUntil_{};  // restarting until then
    Time busyUntil_{};    // erasing or programming until then
    std::optional<size_t> block_;  // the block that SetBlockIndex chose
    size_t packets_ = 0;           // packets taken into it
    uint64_t rejected_ = 0;
};

}  // namespace pavo7emu

#endif
