/*
 * Case counts here: /dev/hidraw0 and /dev/Hidraw0 are different devices.
 */
#include "platform/device_path.h"

#include <cstring>

bool SameDevicePath(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

std::string DevicePathForCommandLine(const char *path) {
    return path;
}
