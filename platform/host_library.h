// Choosing the host library that carries the fourteen HidSmbus_ functions, and making them
// callable before the first of them is.
#ifndef PLATFORM_HOST_LIBRARY_H
#define PLATFORM_HOST_LIBRARY_H

// The host library by the name that --host-library, --version and the trace give it: our own
// (hidsmbus/), on Linux the libhidsmbus.so.1 loaded with the program, on Windows built into
// pavo7-update.exe.
constexpr char kBuiltInHostLibrary[] = "built-in";

// True when this platform offers the host library named `name`: "built-in" everywhere, and on
// Windows also "SLABHIDtoSMBus.dll", the chip maker's, loaded from the program's folder.
bool HostLibraryOffered(const char *name);

// The library that a run uses when none is named: on Windows the chip maker's DLL when it lies
// in the program's folder, otherwise our own; elsewhere our own.
const char *DefaultHostLibrary();

// Returns 0 once the fourteen functions of the library named `name` (one that HostLibraryOffered
// accepts) can be called. Our own library always can. The chip maker's SLABHIDtoSMBus.dll is
// loaded from the program's own folder; when it is missing, is not a 64-bit build or lacks one of
// the functions, this says so on standard error and returns -1.
int LoadHostLibrary(const char *name);

#endif
