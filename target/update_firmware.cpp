/*
 * Loads the image again, compares it with what was announced, and sends it to the bootloader block
 * by block. Each block is chosen with SetBlockIndex, filled by ISP_Update packets in order, and
 * then reported on the console and to the observer. Failures pass through RefuseImage before
 * anything is sent, or through FailTransfer, which also closes the bridge. The observer is the one
 * piece of state kept between calls.
 */
#include "target/update_firmware.h"

#include <cstdio>
#include <memory>

#include "bridge/bridge.h"
#include "image/block_layout.h"
#include "image/image.h"
#include "platform/console_output.h"
#include "platform/pause.h"
#include "platform/signals.h"
#include "target/commands.h"

namespace {

// Time for the controller to restart into its bootloader after EnterBootloader.
constexpr uint32_t kBeforeFirstBlockPauseMs = 1000;
// Time for the controller to finish with the previous block before the next is chosen.
constexpr uint32_t kBeforeBlockPauseMs = 50;

constexpr char kImageNotFound[] = "ERROR: Input file not found.\r\n";
constexpr char kImageNotReadable[] = "ERROR: Could not read input file.\r\n";
constexpr char kSetBlockIndexFailed[] = "ERROR: Could not perform SetBlockIndex.\r\n";
constexpr char kIspUpdateFailed[] = "ERROR: Could not ISP_Update.\r\n";

// The image cannot be sent: its message, and nothing sent.
TransferOutcome RefuseImage(const char *message, TransferFailure *failure) {
    WriteConsole(ConsoleStream::kStderr, message);
    *failure = {"LoadImage", message};
    return TransferOutcome::kImageNotReadable;
}

TransferOutcome FailTransfer(const char *step, const char *message, TransferFailure *failure) {
    WriteConsole(ConsoleStream::kStderr, message);
    *failure = {step, message};
    CloseDevice();
    return TransferOutcome::kTransferFailed;
}

BlockSentObserver blockSentObserver = nullptr;

// Both numbers become float before the division, which between integers would give 0 for every
// block. The index counts from 0, so the last of 64 blocks gives 63 / 64, or 98.4, and 100 is not
// reached.
float ProgressPercent(uint8_t blockIndex, uint8_t blockCount) {
    return static_cast<float>(blockIndex) / static_cast<float>(blockCount) * 100.0f;
}

}  // namespace

void SetBlockSentObserver(BlockSentObserver observer) {
    blockSentObserver = observer;
}

// Taking the array by reference keeps its size for snprintf. The format rounds to a whole number
// and pads with a zero: block 1 of 64 is 1.5625 and shows as "02". The closing \r lets the next
// line overwrite this one.
void FormatProgressLine(uint8_t blockIndex, uint8_t blockCount, char (&line)[kProgressLineSize]) {
    std::snprintf(line, sizeof line, "Progress: %02.f %c\r", static_cast<double>(ProgressPercent(blockIndex, blockCount)),
                  '%');
}

TransferOutcome UpdateFirmware(const AnnouncedImage &announced, TransferFailure *failure) {
    std::unique_ptr<uint8_t[]> image;
    int64_t imageSize = 0;
    switch (LoadImage(announced.path.c_str(), &image, &imageSize)) {
    case ImageLoad::kLoaded:
        break;
    case ImageLoad::kNotFound:
        return RefuseImage(kImageNotFound, failure);
    case ImageLoad::kNotReadable:
        return RefuseImage(kImageNotReadable, failure);
    }
    // The file announced at the start, or another one put in its place since.
    if (imageSize != announced.size || image[0] != announced.version) {
        // Called for its message and for filling *failure; the line after it adds what differs, so
        // the outcome is returned separately below.
        RefuseImage(kImageNotReadable, failure);
        PrintConsole(ConsoleStream::kStderr,
                     "%s has changed since the start (%lld bytes, first byte %u; was %lld bytes, %u).\n",
                     announced.path.c_str(), static_cast<long long>(imageSize), static_cast<unsigned>(image[0]),
                     static_cast<long long>(announced.size), static_cast<unsigned>(announced.version));
        return TransferOutcome::kImageNotReadable;
    }

    const uint8_t blockCount = BlockCount(imageSize);
    PauseMilliseconds(kBeforeFirstBlockPauseMs);

    // Both counters are 8 bits wide, and block stays below blockCount until the end, so it cannot
    // wrap round.
    for (uint8_t block = 0; block < blockCount; ++block) {
        PauseMilliseconds(kBeforeBlockPauseMs);
        // Looked for after the pause, since a request cuts the pause short and must not be
        // followed by a command. This also catches one that came during the long pause before the
        // loop.
        if (StopRequested()) {
            return TransferOutcome::kStopped;
        }
        if (SetBlockIndex(block) != 0) {
            return FailTransfer("SetBlockIndex", kSetBlockIndexFailed, failure);
        }
        // A packet carries no position of its own, so the 32 packets of 16 bytes must go out in
        // order, without a gap, to fill the 512-byte block.
        for (int packetIndex = 0; packetIndex < kPacketsPerBlock; ++packetIndex) {
            if (StopRequested()) {
                // A stop here leaves the block partly sent; *failure is not written.
                return TransferOutcome::kStopped;
            }
            uint8_t packet[kPacketSizeBytes];
            CopyPacket(image.get(), imageSize, block, packetIndex, packet);
            if (ISP_Update(packet) != 0) {
                return FailTransfer("ISP_Update", kIspUpdateFailed, failure);
            }
        }
        char line[kProgressLineSize];
        FormatProgressLine(block, blockCount, line);
        WriteConsole(ConsoleStream::kStdout, line);
        // The line ends in \r, not in a newline, so a buffered stdout could hold it back until
        // later.
        std::fflush(stdout);
        // Called directly from the loop: the next block waits until the observer returns.
        if (blockSentObserver != nullptr) {
            blockSentObserver(block, blockCount);
        }
    }
    return TransferOutcome::kSuccess;
}
