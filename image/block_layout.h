// How an image travels to the unit: 512-byte blocks of 32 packets of 16 bytes, the last block
// sent whole with erased-flash fill after the image's end.
#ifndef IMAGE_BLOCK_LAYOUT_H
#define IMAGE_BLOCK_LAYOUT_H

#include <cstdint>

constexpr int64_t kBlockSizeBytes = 512;
constexpr int64_t kPacketSizeBytes = 16;
constexpr int kPacketsPerBlock = kBlockSizeBytes / kPacketSizeBytes;
// The block count and block index travel as one byte each, so 255 blocks are the most an
// image can have.
constexpr int kMaxBlockCount = 255;
constexpr int64_t kMaxImageSizeBytes = kMaxBlockCount * kBlockSizeBytes;
// Bytes of the last block beyond the image's end carry the value of erased flash.
constexpr uint8_t kFillByte = 0xFF;

// The number of blocks of an image of `imageSize` bytes: the size divided by 512, rounded up,
// kept in 8 bits as the unit counts it. Exact for every size up to kMaxImageSizeBytes.
uint8_t BlockCount(int64_t imageSize);

// Fills `packet` with the 16 bytes of packet `packetIndex` (0 to 31) of block `blockIndex`:
// image bytes from offset 512 * block + 16 * packet, and kFillByte where the image has ended.
// Never reads beyond image[imageSize - 1].
void CopyPacket(const uint8_t *image, int64_t imageSize, uint8_t blockIndex, int packetIndex,
                uint8_t packet[kPacketSizeBytes]);

#endif
