// The block transfer: sends the whole image to the controller's bootloader.
#ifndef TARGET_UPDATE_FIRMWARE_H
#define TARGET_UPDATE_FIRMWARE_H

#include <cstddef>
#include <cstdint>

#include "image/image.h"

enum class TransferOutcome {
    kSuccess,           // every block sent; the bridge still open
    kImageNotReadable,  // the image could not be loaded; nothing sent, the bridge still open
    kTransferFailed,    // a command failed or was not acknowledged; the bridge already closed
    kStopped,           // a stop signal came: nothing more sent, no message written, the bridge still open
};

// The step of the transfer that ended it, and the message it wrote (the text itself, which lives
// for the whole run): on kImageNotReadable and kTransferFailed.
struct TransferFailure {
    const char *step = nullptr;  // "LoadImage", "SetBlockIndex" or "ISP_Update"
    const char *message = nullptr;
};

// Loads the image at `announced.path` afresh (the file that the device check read), pauses
// 1000 ms, then sends it block by block (SetBlockIndex and 32 ISP_Update packets, after a 50 ms
// pause) with a progress line after each block. Writes its own failure message. Called only once
// the controller has been asked into its bootloader, with stops held (platform/signals.h): a stop
// request is looked for before every command and ends the pauses. An image that no longer has the
// length and first byte announced at the start is not sent: "Could not read input file", as for
// one that cannot be sent whole. On a failure, *failure says which step failed.
TransferOutcome UpdateFirmware(const AnnouncedImage &announced, TransferFailure *failure);

// Told after each block sent, with the progress line's numbers: for a bench that follows the
// transfer without reading its lines (updater/worker_events.h).
using BlockSentObserver = void (*)(uint8_t blockIndex, uint8_t blockCount);

// From now on UpdateFirmware tells `observer` of every block sent; nullptr: nobody (the default).
void SetBlockSentObserver(BlockSentObserver observer);

// Room for any progress line and its terminating zero.
constexpr size_t kProgressLineSize = 24;

// The progress line written after block `blockIndex` of `blockCount`, as "Progress: 50 %\r": the
// index of the block just sent over the block count, in per cent, computed in single precision
// and shown as a whole number of at least two digits.
void FormatProgressLine(uint8_t blockIndex, uint8_t blockCount, char (&line)[kProgressLineSize]);

#endif
