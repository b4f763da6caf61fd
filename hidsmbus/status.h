/*
 * The failure statuses of our CP2112 host library, beside HIDSMBUS_SUCCESS (0) of hidsmbus.h.
 *
 * Callers of the fourteen HidSmbus_ calls need not look at these: every non-zero status is a
 * failure. They are named so that the library and its tests say which failure they mean; the
 * values follow the chip maker's numbering, so a status reads the same from either library.
 */
#ifndef HIDSMBUS_STATUS_H
#define HIDSMBUS_STATUS_H

enum {
    HIDSMBUS_DEVICE_NOT_FOUND = 0x01,       /* no device at that index with those IDs */
    HIDSMBUS_INVALID_HANDLE = 0x02,         /* a handle that is unknown, empty or closed */
    HIDSMBUS_INVALID_PARAMETER = 0x04,      /* an argument out of range, or a missing pointer */
    HIDSMBUS_INVALID_REQUEST_LENGTH = 0x05, /* a read or write byte count out of range */
    HIDSMBUS_READ_ERROR = 0x10,             /* reading an input report failed, or it was malformed */
    HIDSMBUS_WRITE_ERROR = 0x11,            /* sending an output report failed */
    HIDSMBUS_READ_TIMED_OUT = 0x12,         /* no answer within the response time-out */
    HIDSMBUS_DEVICE_IO_FAILED = 0x14,       /* a feature report failed, was malformed or not taken */
    HIDSMBUS_DEVICE_ACCESS_ERROR = 0x15,    /* no permission to open the device, or hidapi not started */
    HIDSMBUS_DEVICE_NOT_SUPPORTED = 0x16    /* the device with those IDs is not a CP2112 */
};

#endif
