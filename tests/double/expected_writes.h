// What the bootloader should receive for an image, written out independently of the code
// under test: per 512-byte block its index, then 32 packets of 16 bytes, 0xFF after the
// image's end. Each write as "slave: bytes" in hex.
#ifndef TESTS_DOUBLE_EXPECTED_WRITES_H
#define TESTS_DOUBLE_EXPECTED_WRITES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string HexBytes(const std::vector<uint8_t> &bytes) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

inline std::vector<std::string> ExpectedBlockWrites(const std::vector<uint8_t> &image) {
    std::vector<std::string> writes;
    const size_t blocks = (image.size() + 511) / 512;
    for (size_t block = 0; block < blocks; ++block) {
        writes.push_back("0x50: " + HexBytes({0x01, static_cast<uint8_t>(block)}));
        for (size_t packet = 0; packet < 32; ++packet) {
            std::vector<uint8_t> bytes = {0x41, 0x10};
            for (size_t i = 0; i < 16; ++i) {
                const size_t offset = block * 512 + packet * 16 + i;
                bytes.push_back(offset < image.size() ? image[offset] : 0xFF);
            }
            writes.push_back("0x50: " + HexBytes(bytes));
        }
    }
    return writes;
}

#endif
