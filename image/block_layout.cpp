/*
 * Splits an image into blocks and packets by arithmetic alone; 1000 bytes make two blocks, the
 * second partly fill.
 */
#include "image/block_layout.h"

uint8_t BlockCount(int64_t imageSize) {
    auto count = static_cast<uint8_t>(imageSize / kBlockSizeBytes);
    if (imageSize % kBlockSizeBytes != 0) {
        count = static_cast<uint8_t>(count + 1);
    }
    return count;
}

void CopyPacket(const uint8_t *image, int64_t imageSize, uint8_t blockIndex, int packetIndex,
                uint8_t packet[kPacketSizeBytes]) {
    const int64_t offset = blockIndex * kBlockSizeBytes + packetIndex * kPacketSizeBytes;
    for (int64_t i = 0; i < kPacketSizeBytes; ++i) {
        // The bound is tested before the read, so a packet may straddle the end.
        packet[i] = offset + i < imageSize ? image[offset + i] : kFillByte;
    }
}
