// The firmware image file: raw firmware bytes whose first byte is the new firmware's minor
// version number. PAVO7.bin in the working directory unless the operator names another file.
#ifndef IMAGE_IMAGE_H
#define IMAGE_IMAGE_H

#include <cstdint>
#include <memory>

// The image that an update installs when no other is named.
constexpr char kImageFileName[] = "PAVO7.bin";

// Opens the image file at `path`, reads its first byte and closes it again.
// Returns 0 when the file was opened, with its first byte in *version and its length in bytes in
// *imageSize; -1 when it cannot be opened (missing, not accessible, not a regular file, its end
// cannot be reached, or its first byte cannot be read). An empty file opens: *imageSize is then 0
// and *version 0. Prints nothing.
int ReadImageVersion(const char *path, uint8_t *version, int64_t *imageSize);

enum class ImageLoad {
    kLoaded,       // the whole image is in the buffer
    kNotFound,     // the file cannot be opened; nothing allocated
    kNotReadable,  // the file opened, but is empty, too large for the block count, or read short,
                   // or no buffer could be had for it; nothing is handed over
};

// Reads the whole image file at `path` into one buffer exactly as long as the file, which passes to the
// caller with its length. The file is closed again before this returns. Prints nothing.
ImageLoad LoadImage(const char *path, std::unique_ptr<uint8_t[]> *image, int64_t *imageSize);

#endif
