#include "platform/host_library.h"

#include <cstring>

bool HostLibraryOffered(const char *name) {
    return std::strcmp(name, kBuiltInHostLibrary) == 0;
}

const char *DefaultHostLibrary() {
    return kBuiltInHostLibrary;
}

int LoadHostLibrary(const char * /*name*/) {
    // Linked by name (libhidsmbus.so.1) and loaded with the program: a missing library stops
    // the program before main with the dynamic linker's own message.
    return 0;
}
