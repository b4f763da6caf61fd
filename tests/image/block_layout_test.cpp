// The image's division into blocks and packets: the block count of every size, and the bytes
// each packet carries, erased flash beyond the image's end.
#include "image/block_layout.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct BlockCountCase {
    int64_t imageSize;
    int blockCount;
};

void PrintTo(const BlockCountCase &c, std::ostream *os) { *os << c.imageSize; }

class BlockCountTest : public testing::TestWithParam<BlockCountCase> {};

TEST_P(BlockCountTest, RoundsUpToWholeBlocks) {
    EXPECT_EQ(BlockCount(GetParam().imageSize), GetParam().blockCount);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockCountTest,
                         testing::Values(BlockCountCase{0, 0}, BlockCountCase{1, 1}, BlockCountCase{511, 1},
                                         BlockCountCase{512, 1}, BlockCountCase{513, 2},
                                         BlockCountCase{130559, 255}, BlockCountCase{130560, 255}));

std::vector<uint8_t> Counting(size_t size) {
    std::vector<uint8_t> image(size);
    std::iota(image.begin(), image.end(), uint8_t{0});
    return image;
}

std::vector<uint8_t> Packet(const std::vector<uint8_t> &image, int block, int packet) {
    std::vector<uint8_t> bytes(kPacketSizeBytes, 0x55);
    CopyPacket(image.data(), static_cast<int64_t>(image.size()), static_cast<uint8_t>(block), packet, bytes.data());
    return bytes;
}

TEST(CopyPacketTest, PacketsCarryTheirBlockInOrder) {
    const std::vector<uint8_t> image = Counting(1024);
    std::vector<uint8_t> carried;
    for (int packet = 0; packet < kPacketsPerBlock; ++packet) {
        const std::vector<uint8_t> bytes = Packet(image, 1, packet);
        carried.insert(carried.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(carried, std::vector<uint8_t>(image.begin() + 512, image.end()));
}

TEST(CopyPacketTest, FillsWithErasedFlashBeyondTheImage) {
    // A 1-byte image: the version byte, then fill; ASan catches any read beyond the image.
    const std::vector<uint8_t> one = {0x07};
    std::vector<uint8_t> expected(kPacketSizeBytes, kFillByte);
    expected[0] = 0x07;
    EXPECT_EQ(Packet(one, 0, 0), expected);
    EXPECT_EQ(Packet(one, 0, 31), std::vector<uint8_t>(kPacketSizeBytes, kFillByte));

    // A 513-byte image: block 1 begins with the image's last byte.
    const std::vector<uint8_t> image = Counting(513);
    expected.assign(kPacketSizeBytes, kFillByte);
    expected[0] = image[512];
    EXPECT_EQ(Packet(image, 1, 0), expected);
}

TEST(CopyPacketTest, LastPacketOfTheLargestImageCarriesItsLastBytes) {
    const std::vector<uint8_t> image = Counting(kMaxImageSizeBytes);
    EXPECT_EQ(Packet(image, 254, 31), std::vector<uint8_t>(image.end() - kPacketSizeBytes, image.end()));
}

}  // namespace
