// The fourteen functions of the chip maker's host library as the Windows build finds them in
// SLABHIDtoSMBus.dll at run time: their exported names, and what LoadHostLibrary found for each.
#ifndef WINDOWS_HOST_LIBRARY_CALLS_H
#define WINDOWS_HOST_LIBRARY_CALLS_H

#include <windows.h>

enum HostLibraryFunction {
    kGetNumDevices,
    kGetString,
    kOpen,
    kClose,
    kIsOpened,
    kSetSmbusConfig,
    kSetTimeouts,
    kGetProductString,
    kAddressReadRequest,
    kTransferStatusRequest,
    kGetTransferStatusResponse,
    kForceReadResponse,
    kGetReadResponse,
    kWriteRequest,
    kHostLibraryFunctionCount
};

// The name under which the library exports `which`.
const char *HostLibraryFunctionName(HostLibraryFunction which);

// The address of `which` in the loaded library; null until LoadHostLibrary has succeeded.
FARPROC LoadedHostLibraryFunction(HostLibraryFunction which);

#endif
