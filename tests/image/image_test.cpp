// Reading the image file (image/image): what is refused and why, the version byte and size of
// the start check, and every byte loaded unchanged up to the largest image.
#include "image/image.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image/block_layout.h"
#include "tests/support/files.h"

namespace {

class ImageTest : public testing::Test {
protected:
    ScratchFolder folder;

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

TEST_F(ImageTest, MissingFileHasNoRefusalLine) {
    uint8_t version = 0;
    int64_t size = 0;
    std::string refusal = "stale";
    EXPECT_EQ(ReadImageVersion(kImageFileName, &version, &size, &refusal), -1);
    EXPECT_EQ(refusal, "");
}

// Whatever is not a regular file is refused at once, never read (a FIFO without a writer would
// block a reader for ever), and the refusal says what it is.
TEST_F(ImageTest, OnlyARegularFileIsOpened) {
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *refusal;
    };
    const std::vector<Case> cases = {
        {"folder", [] { std::filesystem::create_directory(kImageFileName); },
         "PAVO7.bin is a folder, not a regular file."},
        {"fifo", [] { ASSERT_EQ(mkfifo(kImageFileName, 0644), 0); },
         "PAVO7.bin is a FIFO (named pipe), not a regular file."},
        {"device", [] { std::filesystem::create_symlink("/dev/null", kImageFileName); },
         "PAVO7.bin is a character device, not a regular file."},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(kImageFileName);
        c.make();
        uint8_t version = 0;
        int64_t size = 0;
        std::string refusal;
        EXPECT_EQ(ReadImageVersion(kImageFileName, &version, &size, &refusal), -1) << c.name;
        EXPECT_EQ(refusal, c.refusal) << c.name;
        std::unique_ptr<uint8_t[]> image;
        EXPECT_EQ(LoadImage(kImageFileName, &image, &size), ImageLoad::kNotFound) << c.name;
    }
}

// A file that exists but may not be read is named with the reason. Root may read any file, so
// the check runs in a child that has given up root first.
TEST_F(ImageTest, UnreadableFileGivesTheReason) {
    WriteImage({0x05, 0x01});
    std::filesystem::permissions(kImageFileName, std::filesystem::perms::none);
    // The folder itself stays open to everyone, so that only the file's own mode refuses.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        uint8_t version = 0;
        int64_t size = 0;
        std::string refusal;
        const bool refused = ReadImageVersion(kImageFileName, &version, &size, &refusal) == -1 &&
                             refusal == "PAVO7.bin cannot be opened: Permission denied.";
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused with the reason; 2: could not leave root";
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
    ASSERT_EQ(size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(image.get(), image.get() + size), bytes);
}

TEST_F(ImageTest, LoadsTheLargestImage) {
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
        int64_t size = -1;
        EXPECT_EQ(LoadImage(kImageFileName, &image, &size), ImageLoad::kNotReadable) << length;
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(size, -1);
    }
}

}  // namespace
