// libFuzzer target: the image loader fed arbitrary contents and sizes. The first two bytes of
// the input choose how far the file is extended with zeros past its contents (up to twice the
// largest image), so that sizes around the limit are reached without huge inputs. What the
// start check announces and what the transfer loads must be the file, byte for byte, or a
// refusal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "image/block_layout.h"
#include "image/image.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Every run works in a folder of its own, made once.
void EnterScratchFolder() {
    static const bool entered = [] {
        char pattern[] = "/tmp/pavo7-image-fuzz-XXXXXX";
        return mkdtemp(pattern) != nullptr && chdir(pattern) == 0;
    }();
    Check(entered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    EnterScratchFolder();
    size_t extension = 0;
    if (size >= 2) {
        extension = (size_t{data[0]} << 8 | data[1]) * 4;  // up to 262140 bytes
        data += 2;
        size -= 2;
    }
    FILE *file = std::fopen(kImageFileName, "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
    const int64_t fileSize = static_cast<int64_t>(size + extension);
    Check(truncate(kImageFileName, fileSize) == 0);

    uint8_t version = 0;
    int64_t announcedSize = -1;
    std::string refusal;
    Check(ReadImageVersion(kImageFileName, &version, &announcedSize, &refusal) == 0);
    Check(announcedSize == fileSize);
    Check(version == (size > 0 ? data[0] : 0));

    std::unique_ptr<uint8_t[]> image;
    int64_t loadedSize = -1;
    const ImageLoad load = LoadImage(kImageFileName, &image, &loadedSize);
    if (fileSize == 0 || fileSize > kMaxImageSizeBytes) {
        Check(load == ImageLoad::kNotReadable && image == nullptr && loadedSize == -1);
        return 0;
    }
    Check(load == ImageLoad::kLoaded && loadedSize == fileSize);
    Check(std::memcmp(image.get(), data, size) == 0);
    for (int64_t i = static_cast<int64_t>(size); i < fileSize; ++i) {
        Check(image[static_cast<size_t>(i)] == 0);
    }
    Check(BlockCount(loadedSize) >= 1 && int64_t{BlockCount(loadedSize)} * kBlockSizeBytes >= loadedSize);
    return 0;
}
