/*
 * Turns the host library's report records into HidReport values. ObserveHostLibraryReports finds
 * the library's setter by name and registers Forward, which converts each record and hands it to
 * the single `observer` kept here, so a new registration replaces the last.
 */
#include "platform/host_library_reports.h"

#include "hidsmbus/hidsmbus_extension.h"

namespace {

constexpr int64_t kNanosecondsPerMicrosecond = 1000;

HidReportObserver observer = nullptr;

HidReportKind KindOf(int32_t kind) {
    switch (kind) {
    case HIDSMBUS_REPORT_READ:
        return HidReportKind::kRead;
    case HIDSMBUS_REPORT_SET_FEATURE:
        return HidReportKind::kSetFeature;
    case HIDSMBUS_REPORT_GET_FEATURE:
        return HidReportKind::kGetFeature;
    // A kind not listed above is reported as a write.
    default:
        return HidReportKind::kWrite;
    }
}

// The library gives its instants in nanoseconds of the clock that MonotonicMicroseconds() reads:
// CLOCK_MONOTONIC on Linux, the performance counter on Windows (hidsmbus/monotonic_clock.h).
void Forward(const HidSmbusReportRecord *record, void * /*context*/) {
    HidReport report;
    report.kind = KindOf(record->kind);
    report.bytes = record->bytes;
    report.length = record->length;
    report.result = record->result;
    // Integer division drops the fraction: 1999 ns becomes 1 us, so a short exchange can start and
    // end on the same microsecond.
    report.startUs = record->startNs / kNanosecondsPerMicrosecond;
    report.endUs = record->endNs / kNanosecondsPerMicrosecond;
    observer(report);
}

}  // namespace

int ObserveHostLibraryReports(HidReportObserver newObserver) {
    const HostLibraryExtension found = FindHostLibraryExtension(HIDSMBUS_EXTENSION_SET_REPORT_OBSERVER);
    if (found == nullptr) {
        return -1;
    }
    const auto setReportObserver = reinterpret_cast<decltype(&HidSmbusExtension_SetReportObserver)>(found);
    // Set before Forward is registered, as the library may call Forward from then on.
    observer = newObserver;
    setReportObserver(newObserver != nullptr ? Forward : nullptr, nullptr);
    return 0;
}
