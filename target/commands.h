// The commands that the unit's controller understands. Its application firmware answers at
// one slave address and its bootloader at another; each command is one short exchange through
// the bridge. Each returns 0 for success and -1 for failure, prints nothing, retries nothing
// and never closes the bridge.
#ifndef TARGET_COMMANDS_H
#define TARGET_COMMANDS_H

#include <cstdint>

#include "image/block_layout.h"

// Slave addresses in the bridge's 8-bit form: the 7-bit SMBus address shifted left by one.
constexpr uint8_t kApplicationAddress = 0x3C << 1;
constexpr uint8_t kBootloaderAddress = 0x28 << 1;

// Reads the installed firmware version from the application: major and minor number.
// Succeeds only when exactly two bytes arrive.
int GetFirmwareVersion(uint8_t *major, uint8_t *minor);

// Asks whether the bootloader answers: succeeds when exactly one byte arrives, whatever it is.
int ProbeBootloader();

// Asks the application to switch to the bootloader. It is not confirmed: it is sent also when
// the bootloader already runs, where nobody answers at the application's address, and succeeds
// whenever the bridge takes it. The first SetBlockIndex shows that the bootloader took over.
int EnterBootloader();

// The bootloader's commands succeed only when the bridge reports that the bootloader
// acknowledged the write (SmbusWriteConfirmed). The bootloader has no read-back: that it then
// programmed the bytes as sent is not known.

// Chooses the 512-byte block of the image that the following ISP_Update packets fill.
int SetBlockIndex(uint8_t blockIndex);

// Sends the next 16 bytes of the chosen block.
int ISP_Update(const uint8_t data[kPacketSizeBytes]);

// Takes the controller out of its bootloader.
int ExitBootloader();

#endif
