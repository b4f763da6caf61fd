#include "platform/host_library.h"

int LoadHostLibrary() {
    // Linked by name (libhidsmbus.so.1) and loaded with the program: a missing library stops
    // the program before main with the dynamic linker's own message.
    return 0;
}
