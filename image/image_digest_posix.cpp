/*
 * Hashes in one libcrypto call; a written length other than 32 bytes counts as failure.
 */
#include "image/image_digest.h"

#include <openssl/evp.h>

int Sha256(const uint8_t *bytes, size_t length, uint8_t digest[kSha256Bytes]) {
    unsigned int written = 0;
    if (EVP_Digest(bytes, length, digest, &written, EVP_sha256(), nullptr) != 1 || written != kSha256Bytes) {
        return -1;
    }
    return 0;
}
