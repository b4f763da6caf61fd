// Making the host library's fourteen HidSmbus_ functions callable before the first of them is.
#ifndef PLATFORM_HOST_LIBRARY_H
#define PLATFORM_HOST_LIBRARY_H

// Returns 0 once the fourteen functions can be called. On Linux the dynamic linker has loaded
// the library with the program, so this always succeeds. On Windows the chip maker's
// SLABHIDtoSMBus.dll is loaded from the program's own folder; when it is missing, is not a
// 64-bit build or lacks one of the functions, this says so on standard error and returns -1.
int LoadHostLibrary();

#endif
