#include <windows.h>

#include "platform/host_library_reports.h"

HostLibraryExtension FindHostLibraryExtension(const char *name) {
    // The library that LoadHostLibrary loaded from the program's folder. The chip maker's exports
    // nothing beyond the fourteen functions.
    const HMODULE library = GetModuleHandleW(L"SLABHIDtoSMBus.dll");
    if (library == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<HostLibraryExtension>(GetProcAddress(library, name));
}
