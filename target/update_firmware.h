// The block transfer: sends the whole image to the controller's bootloader.
#ifndef TARGET_UPDATE_FIRMWARE_H
#define TARGET_UPDATE_FIRMWARE_H

#include <cstdint>

enum class TransferOutcome {
    kSuccess,           // every block sent; the bridge still open
    kImageNotReadable,  // the image could not be loaded; nothing sent, the bridge still open
    kTransferFailed,    // a command failed or was not acknowledged; the bridge already closed
};

// Loads the image at `imagePath` afresh (the file that the device check read), pauses 1000 ms,
// then sends it block by block (SetBlockIndex and 32 ISP_Update packets, after a 50 ms pause)
// with a progress line after each block. Writes its own failure message. Called only once the controller has been asked into its bootloader.
TransferOutcome UpdateFirmware(const char *imagePath);

// The value of the progress line written after block `blockIndex` of `blockCount`: the index
// of the block just sent over the block count, in per cent, computed in single precision.
float ProgressPercent(uint8_t blockIndex, uint8_t blockCount);

#endif
