#include "target/commands.h"

#include <cstring>

#include "bridge/bridge.h"

namespace {

// Register and command bytes (the SMBus command code of each exchange).
constexpr uint8_t kVersionRegister = 0x04;       // Read Word: major, then minor
constexpr uint8_t kProbeRegister = 0x8A;         // Read Byte: any value means the bootloader runs
constexpr uint8_t kEnterBootloaderCommand = 0x0F;  // Write Byte
constexpr uint8_t kEnterBootloaderValue = 0x40;
constexpr uint8_t kSetBlockIndexCommand = 0x01;  // Write Byte: the block index
constexpr uint8_t kIspUpdateCommand = 0x41;      // Block Write: byte count, then the data
constexpr uint8_t kExitBootloaderCommand = 0x02;  // Write Byte
constexpr uint8_t kExitBootloaderValue = 0x00;

constexpr uint16_t kVersionLength = 2;
constexpr uint16_t kProbeLength = 1;
// Room for what a read of one or two bytes may bring in its last chunk.
constexpr size_t kReadBufferSize = 64;
static_assert(kReadBufferSize >= kVersionLength + kReadOverrunBytes, "a version read must fit");

constexpr size_t kIspUpdateLength = 2 + kPacketSizeBytes;

// A command of the bootloader, confirmed by the bridge: it succeeds only when the bootloader
// acknowledged it.
int WriteBootloaderCommand(uint8_t command, uint8_t value) {
    const uint8_t bytes[] = {command, value};
    return SmbusWriteConfirmed(kBootloaderAddress, bytes, sizeof bytes);
}

}  // namespace

int GetFirmwareVersion(uint8_t *major, uint8_t *minor) {
    uint8_t reply[kReadBufferSize] = {};
    if (SmbusRead(kApplicationAddress, kVersionLength, kVersionRegister, reply, sizeof reply) != kVersionLength) {
        return -1;
    }
    *major = reply[0];
    *minor = reply[1];
    return 0;
}

int ProbeBootloader() {
    uint8_t reply[kReadBufferSize] = {};
    return SmbusRead(kBootloaderAddress, kProbeLength, kProbeRegister, reply, sizeof reply) == kProbeLength ? 0 : -1;
}

int EnterBootloader() {
    const uint8_t bytes[] = {kEnterBootloaderCommand, kEnterBootloaderValue};
    return SmbusWrite(kApplicationAddress, bytes, sizeof bytes);
}

int SetBlockIndex(uint8_t blockIndex) {
    return WriteBootloaderCommand(kSetBlockIndexCommand, blockIndex);
}

int ISP_Update(const uint8_t data[kPacketSizeBytes]) {
    uint8_t packet[kIspUpdateLength] = {kIspUpdateCommand, static_cast<uint8_t>(kPacketSizeBytes)};
    std::memcpy(packet + 2, data, kPacketSizeBytes);
    return SmbusWriteConfirmed(kBootloaderAddress, packet, sizeof packet);
}

int ExitBootloader() {
    return WriteBootloaderCommand(kExitBootloaderCommand, kExitBootloaderValue);
}
