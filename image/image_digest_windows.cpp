/*
 * Computes the digest through nested BCrypt steps: provider, object size, hash, data, finish.
 * `result` stays -1 until the last succeeds, and an opened handle is released on either outcome.
 */
#include "image/image_digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <vector>

namespace {

// Warnings and errors have the top bit set, so they are negative.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

int Sha256(const uint8_t *bytes, size_t length, uint8_t digest[kSha256Bytes]) {
    // BCryptHashData takes a 32-bit length: 4294967296 bytes would be cast to 0 and hashed as
    // empty input.
    if (length > std::numeric_limits<ULONG>::max()) {
        return -1;
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return -1;
    }
    // The hash object's memory is ours to give (Windows Vista and later).
    DWORD objectLength = 0;
    ULONG got = 0;
    int result = -1;
    if (Succeeded(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                    sizeof objectLength, &got, 0))) {
        // Declared before `hash`, which works in this memory until BCryptDestroyHash.
        std::vector<UCHAR> object(objectLength);
        BCRYPT_HASH_HANDLE hash = nullptr;
        if (Succeeded(BCryptCreateHash(algorithm, &hash, object.data(), objectLength, nullptr, 0, 0))) {
            if (Succeeded(BCryptHashData(hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(length), 0)) &&
                Succeeded(BCryptFinishHash(hash, digest, static_cast<ULONG>(kSha256Bytes), 0))) {
                result = 0;
            }
            BCryptDestroyHash(hash);
        }
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return result;
}
