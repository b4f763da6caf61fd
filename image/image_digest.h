// The SHA-256 digest of an image's bytes, from the platform's own well-kept cryptography:
// OpenSSL's libcrypto on Linux, the system's BCrypt on Windows. For records that name the image
// a run installed (the trace, the history), without holding the image itself.
#ifndef IMAGE_IMAGE_DIGEST_H
#define IMAGE_IMAGE_DIGEST_H

#include <cstddef>
#include <cstdint>

constexpr size_t kSha256Bytes = 32;

// Writes the SHA-256 digest of the `length` bytes at `bytes` into `digest`. 0, or -1 when the
// library could not compute it (`digest` is then not to be used).
int Sha256(const uint8_t *bytes, size_t length, uint8_t digest[kSha256Bytes]);

// Writes the SHA-256 digest of the image file at `path`, as it is now, into `digest`: 0, or -1
// when the file cannot be read whole or no longer is `size` bytes long. Prints nothing.
int ImageFileSha256(const char *path, int64_t size, uint8_t digest[kSha256Bytes]);

#endif
