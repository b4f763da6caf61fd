// Device paths of bridges as the platform compares them and as an operator types them.
#ifndef PLATFORM_DEVICE_PATH_H
#define PLATFORM_DEVICE_PATH_H

#include <string>

// True when `a` and `b` name the same device: byte for byte on Linux; on Windows, whose device
// interface paths are case-insensitive, with ASCII letters' case aside.
bool SameDevicePath(const char *a, const char *b);

// `path` as it can be pasted after --path on the platform's command lines: as it is on Linux
// (/dev/hidrawN); on Windows in double quotes, which cmd and PowerShell both take for a path
// that holds & and #.
std::string DevicePathForCommandLine(const char *path);

#endif
