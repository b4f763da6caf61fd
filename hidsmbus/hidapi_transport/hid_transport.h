// The HID transport of our host library where hidapi is the system's (Linux: its hidraw backend;
// the wine suite's test library: the emulated unit's build of hidapi). The build chooses this
// folder or windows_transport/ by its include path.
#ifndef HIDSMBUS_HID_TRANSPORT_H
#define HIDSMBUS_HID_TRANSPORT_H

#include <hidapi/hidapi.h>

#endif
