/*
 * Hashes the bytes that LoadImage put in memory; a failed load or another size returns before
 * `digest` is touched.
 */
#include <memory>

#include "image/image.h"
#include "image/image_digest.h"

int ImageFileSha256(const char *path, int64_t size, uint8_t digest[kSha256Bytes]) {
    std::unique_ptr<uint8_t[]> image;
    int64_t loadedSize = 0;
    if (LoadImage(path, &image, &loadedSize) != ImageLoad::kLoaded || loadedSize != size) {
        return -1;
    }
    return Sha256(image.get(), static_cast<size_t>(loadedSize), digest);
}
