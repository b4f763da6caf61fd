/*
 * The HID transport of our host library on Windows (hid_windows.cpp), over the Windows HID
 * interfaces: SetupDi enumeration, hid.dll and overlapped ReadFile/WriteFile. It offers the part
 * of hidapi's C interface that hidsmbus/library.cpp calls, under the same names and with the same
 * results, so that library.cpp is one code on every platform. The build chooses this folder or
 * hidapi_transport/ by its include path.
 *
 * Results, as hidapi gives them: -1 is a failure, whose text hid_error(NULL) then holds; a read
 * returns the bytes read (0: none arrived in time), a write the bytes the caller handed over.
 * Reports are handed over and back with their report ID in the first byte.
 */
#ifndef HIDSMBUS_HID_TRANSPORT_H
#define HIDSMBUS_HID_TRANSPORT_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One opened HID interface; its insides are the transport's own. */
typedef struct HidWindowsDevice hid_device;

/* One HID interface found by hid_enumerate; a list linked by `next`. */
struct hid_device_info {
    char *path;                    /* the device interface path, UTF-8: what hid_open_path takes */
    unsigned short vendor_id;      /* USB vendor ID */
    unsigned short product_id;     /* USB product ID */
    wchar_t *serial_number;        /* the USB serial number string; empty when none can be read */
    wchar_t *manufacturer_string;  /* the USB manufacturer string; empty when none */
    wchar_t *product_string;       /* the USB product string; empty when none */
    struct hid_device_info *next;  /* the next interface; NULL after the last */
};

/* Makes the transport ready; 0 (Windows' HID interfaces need nothing started). */
int hid_init(void);

/* The HID interfaces present with these IDs (0 matches any), in the system's order; NULL when
   there are none. Free the list with hid_free_enumeration. */
struct hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id);
void hid_free_enumeration(struct hid_device_info *devices);

/* Opens the interface at `path` (compared as Windows compares paths: case aside) for reading and
   writing reports; NULL on failure. */
hid_device *hid_open_path(const char *path);

/* Why the last call that failed failed, in words; with NULL, whatever device it was for. */
const wchar_t *hid_error(hid_device *device);

/* Closes the interface; a read that is still pending is cancelled first. */
void hid_close(hid_device *device);

/* Sends the output report `data` (report ID first), padded with zeros to the device's output
   report length: `length`, or -1. */
int hid_write(hid_device *device, const unsigned char *data, size_t length);

/* The next input report (report ID first), at most `length` bytes of it: waits up to
   `milliseconds` (-1: for ever) and returns its bytes, 0 when none arrived in time, -1. */
int hid_read_timeout(hid_device *device, unsigned char *data, size_t length, int milliseconds);

/* Sets the feature report `data` (report ID first), padded with zeros to the device's feature
   report length: `length`, or -1. */
int hid_send_feature_report(hid_device *device, const unsigned char *data, size_t length);

/* Gets the feature report whose ID is data[0] into `data`: at most `length` bytes of it, report
   ID first; the bytes given, or -1. */
int hid_get_feature_report(hid_device *device, unsigned char *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
