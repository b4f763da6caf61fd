/*
 * Asks the filesystem whether two paths reach one file.
 */
#include "platform/open_file.h"

#include <filesystem>
#include <system_error>

bool SameFile(const char *first, const char *second) {
    // A failed lookup gives false, not an exception.
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::u8path(first), std::filesystem::u8path(second), error) &&
           !error;
}
