#include <dlfcn.h>

#include "platform/host_library_reports.h"

HostLibraryExtension FindHostLibraryExtension(const char *name) {
    // The library was loaded with the program (libhidsmbus.so.1, or whichever build the library
    // path put first): its symbols are among the process's.
    return reinterpret_cast<HostLibraryExtension>(dlsym(RTLD_DEFAULT, name));
}
