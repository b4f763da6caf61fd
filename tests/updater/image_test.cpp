/*
 * Checks ReadImageVersion and LoadImage against real files that the tests create under
 * kImageFileName. The first returns 0 or -1, the second an ImageLoad status, and both deliver
 * their results through pointers. They differ on an empty file: the version read succeeds with
 * size 0, while the load refuses it as kNotReadable.
 */
#include "image/image.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/block_layout.h"
#include "tests/updater/scratch_folder.h"

namespace {

class ImageTest : public testing::Test {
protected:
    ScratchFolder folder;

    // Binary mode keeps 0x0A from being expanded on Windows. Opening truncates, so a second call
    // replaces the earlier image, and the stream closes on return, before the code under test
    // opens the file.
    void WriteImage(const std::vector<uint8_t> &bytes) {
        std::ofstream file(kImageFileName, std::ios::binary);
        file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(ImageTest, MissingFileCannotBeOpened) {
    uint8_t version = 0;
    int64_t size = 0;
    EXPECT_EQ(ReadImageVersion(kImageFileName, &version, &size), -1);
    std::unique_ptr<uint8_t[]> image;
    EXPECT_EQ(LoadImage(kImageFileName, &image, &size), ImageLoad::kNotFound);
    EXPECT_EQ(image, nullptr);
}

TEST_F(ImageTest, FolderOfThatNameCannotBeOpened) {
    std::filesystem::create_directory(kImageFileName);
    uint8_t version = 0;
    int64_t size = 0;
    EXPECT_EQ(ReadImageVersion(kImageFileName, &version, &size), -1);
}

TEST_F(ImageTest, VersionIsTheFirstByteAndSizeTheFileLength) {
    WriteImage({0x07, 0x00, 0x01});
    uint8_t version = 0;
    int64_t size = 0;
    ASSERT_EQ(ReadImageVersion(kImageFileName, &version, &size), 0);
    EXPECT_EQ(version, 0x07);
    EXPECT_EQ(size, 3);
}

TEST_F(ImageTest, EmptyFileOpensWithSizeZero) {
    WriteImage({});
    // Nonzero start value for size below proves that the call stores 0; version goes unchecked, as
    // an empty file has no first byte.
    uint8_t version = 0x55;
    int64_t size = 99;
    ASSERT_EQ(ReadImageVersion(kImageFileName, &version, &size), 0);
    EXPECT_EQ(size, 0);
}

TEST_F(ImageTest, LoadsEveryByteUnchanged) {
    // Line ends and the DOS end-of-file mark reach the buffer as they stand.
    const std::vector<uint8_t> bytes = {0x05, 0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x0D, 0xFF, 0x1A};
    WriteImage(bytes);
    std::unique_ptr<uint8_t[]> image;
    int64_t size = 0;
    ASSERT_EQ(LoadImage(kImageFileName, &image, &size), ImageLoad::kLoaded);
    // Must stop the test on a mismatch, because the next line reads size bytes from the buffer.
    ASSERT_EQ(size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(image.get(), image.get() + size), bytes);
}

TEST_F(ImageTest, LoadsTheLargestImage) {
    // Exactly the limit is still accepted; one byte more is refused in the next test.
    WriteImage(std::vector<uint8_t>(kMaxImageSizeBytes, 0xA5));
    std::unique_ptr<uint8_t[]> image;
    int64_t size = 0;
    ASSERT_EQ(LoadImage(kImageFileName, &image, &size), ImageLoad::kLoaded);
    EXPECT_EQ(size, kMaxImageSizeBytes);
}

// An image that cannot be sent whole is never handed over.
TEST_F(ImageTest, RefusesEmptyAndOversizedImages) {
    for (const size_t length : {size_t{0}, size_t(kMaxImageSizeBytes + 1)}) {
        WriteImage(std::vector<uint8_t>(length, 0x01));
        std::unique_ptr<uint8_t[]> image;
        // No file has length -1, so finding it afterwards shows that a refusal leaves size
        // untouched.
        int64_t size = -1;
        EXPECT_EQ(LoadImage(kImageFileName, &image, &size), ImageLoad::kNotReadable) << length;
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(size, -1);
    }
}

}  // namespace
