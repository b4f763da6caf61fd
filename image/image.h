// The firmware image file: raw firmware bytes whose first byte is the new firmware's minor
// version number. PAVO7.bin in the working directory unless the operator names another file.
#ifndef IMAGE_IMAGE_H
#define IMAGE_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>

// The image that an update installs when no other is named.
constexpr char kImageFileName[] = "PAVO7.bin";

// What the start of a run announced of the image: the transfer sends it only if the file at
// `path` still has this length and first byte.
struct AnnouncedImage {
    uint8_t version = 0;                // the first byte
    int64_t size = 0;                   // bytes
    std::string path = kImageFileName;  // the file named on the command line, or the default
};

// The new firmware's version as the program shows it: the image holds only the minor number (its
// first byte, shown as an unsigned number); the major number of our firmware is always 1.
std::string ImageVersionText(uint8_t firstByte);

// Opens the image file at `path`, reads its first byte and closes it again. Opening never waits:
// a FIFO, a device or a folder of that name is refused without being read.
// Returns 0 when the file was opened, with its first byte in *version and its length in bytes in
// *imageSize; -1 when it cannot be opened (missing, not accessible, not a regular file, its end
// cannot be reached, or its first byte cannot be read). On -1, *refusal (when given) holds one
// short line for the operator saying what the file is or why it cannot be opened; it is empty
// for a file that does not exist. An empty file opens: *imageSize is then 0 and *version 0.
// Prints nothing.
int ReadImageVersion(const char *path, uint8_t *version, int64_t *imageSize, std::string *refusal = nullptr);

enum class ImageLoad {
    kLoaded,       // the whole image is in the buffer
    kNotFound,     // the file cannot be opened (also not a regular file); nothing allocated
    kNotReadable,  // the file opened, but is empty, too large for the block count, or read short,
                   // or no buffer could be had for it; nothing is handed over
};

// Reads the whole image file at `path` into one buffer exactly as long as the file, which passes to the
// caller with its length. The file is closed again before this returns. Prints nothing.
ImageLoad LoadImage(const char *path, std::unique_ptr<uint8_t[]> *image, int64_t *imageSize);

#endif
