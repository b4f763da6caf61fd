#include "image/image.h"

#include <cstdio>
#include <new>

#include "image/block_layout.h"
#include "image/image_file.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// Opens the image file at `path` (a regular file only) and moves to its end. Returns an empty
// File when it cannot be opened or its end cannot be reached, with the reason in *refusal as
// OpenRegularFile gives it; otherwise the open file and, in *size, its length.
File OpenImageFile(const char *path, int64_t *size, std::string *refusal) {
    File file(OpenRegularFile(path, refusal), fclose);
    if (!file || SeekFile(file.get(), 0, SEEK_END) != 0) {
        return File(nullptr, fclose);
    }
    *size = FilePosition(file.get());
    if (*size < 0) {
        return File(nullptr, fclose);
    }
    return file;
}

}  // namespace

std::string ImageVersionText(uint8_t firstByte) {
    return "1." + std::to_string(static_cast<unsigned>(firstByte));
}

int ReadImageVersion(const char *path, uint8_t *version, int64_t *imageSize, std::string *refusal) {
    std::string ignored;
    int64_t size = 0;
    File file = OpenImageFile(path, &size, refusal != nullptr ? refusal : &ignored);
    if (!file) {
        return -1;
    }
    uint8_t first = 0;
    if (size > 0 && (SeekFile(file.get(), 0, SEEK_SET) != 0 || std::fread(&first, 1, 1, file.get()) != 1)) {
        return -1;
    }
    *version = first;
    *imageSize = size;
    return 0;
}

ImageLoad LoadImage(const char *path, std::unique_ptr<uint8_t[]> *image, int64_t *imageSize) {
    std::string refusal;
    int64_t size = 0;
    File file = OpenImageFile(path, &size, &refusal);
    if (!file) {
        return ImageLoad::kNotFound;
    }
    if (size == 0 || size > kMaxImageSizeBytes || SeekFile(file.get(), 0, SEEK_SET) != 0) {
        return ImageLoad::kNotReadable;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer || std::fread(buffer.get(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) {
        return ImageLoad::kNotReadable;
    }
    *image = std::move(buffer);
    *imageSize = size;
    return ImageLoad::kLoaded;
}
