/*
 * Hands the UTF-8 path to fopen unconverted, byte for byte.
 */
#include "platform/open_file.h"

std::FILE *OpenFile(const char *path, const char *mode) {
    return std::fopen(path, mode);
}
