// The HID reports that the host library exchanges, where the library tells of them: our own
// library over hidapi does (hidsmbus/hidsmbus_extension.h), the chip maker's does not. The
// function is looked up at run time, so that the program runs the same over either library.
#ifndef PLATFORM_HOST_LIBRARY_REPORTS_H
#define PLATFORM_HOST_LIBRARY_REPORTS_H

#include <cstddef>
#include <cstdint>

enum class HidReportKind { kWrite, kRead, kSetFeature, kGetFeature };

// One report exchange, as hidsmbus/hidsmbus_extension.h describes it, with its instants on the
// clock of MonotonicMicroseconds() (platform/pause.h).
struct HidReport {
    HidReportKind kind = HidReportKind::kWrite;
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    int result = 0;  // hidapi's return value
    int64_t startUs = 0;
    int64_t endUs = 0;
};

// Called inside the host-library call that made the exchange; the report lives only for the call.
using HidReportObserver = void (*)(const HidReport &report);

// Once LoadHostLibrary has succeeded: when the loaded library offers its reports, hands every
// exchange from now on to `observer` and returns 0; otherwise -1, and nothing is observed.
int ObserveHostLibraryReports(HidReportObserver observer);

// A function that the loaded host library exports beyond the fourteen, found by its name: null
// when the library has none of that name. How it is looked up is the platform's.
using HostLibraryExtension = void (*)();
HostLibraryExtension FindHostLibraryExtension(const char *name);

#endif
