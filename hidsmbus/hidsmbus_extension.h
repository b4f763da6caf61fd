/*
 * What our host library offers beyond the fourteen functions of hidsmbus.h: the HID reports it
 * exchanges, handed to an observer (for the trace of a run). The chip maker's library has
 * nothing of the kind, so a program looks this function up at run time and works the same
 * without it.
 */
#ifndef HIDSMBUS_HIDSMBUS_EXTENSION_H
#define HIDSMBUS_HIDSMBUS_EXTENSION_H

#include <stddef.h>
#include <stdint.h>

#include "hidsmbus/hidsmbus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The hidapi call that exchanged a report. */
typedef enum {
    HIDSMBUS_REPORT_WRITE = 1,       /* hid_write: an output report */
    HIDSMBUS_REPORT_READ = 2,        /* hid_read_timeout: an input report, or none in time */
    HIDSMBUS_REPORT_SET_FEATURE = 3, /* hid_send_feature_report */
    HIDSMBUS_REPORT_GET_FEATURE = 4  /* hid_get_feature_report */
} HidSmbusReportKind;

/* One report exchange, once hidapi has returned. `bytes` holds `length` bytes: for a write or a
   set-feature the report as sent (report ID first), for a read or a get-feature what came back
   (none when `result` is 0 or less). `result` is hidapi's return value: the bytes written or
   read, 0 for a read that timed out, -1 for an error. The instants are those of the platform's
   monotonic clock in nanoseconds (CLOCK_MONOTONIC on Linux, QueryPerformanceCounter on Windows),
   before the call and after it returned. */
typedef struct {
    int32_t kind; /* HidSmbusReportKind */
    const uint8_t *bytes;
    size_t length;
    int32_t result;
    int64_t startNs;
    int64_t endNs;
} HidSmbusReportRecord;

/* Called inside the library call that made the exchange, on its thread; the record and its bytes
   live only for the duration of the call. It must not call the library. */
typedef void (*HidSmbusReportObserver)(const HidSmbusReportRecord *record, void *context);

/* Hands every report exchange from now on to `observer` with `context`; NULL: to nobody (the
   default). */
HIDSMBUS_API void HidSmbusExtension_SetReportObserver(HidSmbusReportObserver observer, void *context);

/* The name by which a program looks the function up. */
#define HIDSMBUS_EXTENSION_SET_REPORT_OBSERVER "HidSmbusExtension_SetReportObserver"

#ifdef __cplusplus
}
#endif

#endif
