#include "platform/device_path.h"

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameDevicePath(const char *a, const char *b) {
    for (; *a != '\0' && Lower(*a) == Lower(*b); ++a, ++b) {
    }
    return Lower(*a) == Lower(*b);
}

std::string DevicePathForCommandLine(const char *path) {
    // A device interface path holds no double quote, and PowerShell's other specials within
    // double quotes ($ and `) do not occur in it.
    return std::string("\"") + path + "\"";
}
