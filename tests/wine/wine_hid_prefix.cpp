// The wine suite through wine's HID stack makes its prefix once for a run of the suites and
// removes it after them (ctest's fixture tests):
//   wine_hid_prefix make      a fresh template, in place of any left by an earlier run
//   wine_hid_prefix remove    the template and every test's prefix left, their servers ended
#include <cstdio>
#include <cstring>
#include <exception>

#include "tests/wine/wine_hid.h"

int main(int argc, char **argv) {
    const bool make = argc == 2 && std::strcmp(argv[1], "make") == 0;
    if (!make && !(argc == 2 && std::strcmp(argv[1], "remove") == 0)) {
        std::fputs("usage: wine_hid_prefix make|remove\n", stderr);
        return 2;
    }
    try {
        RemoveWineHidPrefixes();
        if (make) {
            EnsureWineHidTemplate();
            std::printf("wine prefix for the tests through wine's HID stack made in %s\n",
                        WineHidPrefixes().c_str());
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "wine_hid_prefix: %s\n", error.what());
        return 1;
    }
    return 0;
}
