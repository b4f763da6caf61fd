#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/bridge.h"
#include "image/block_layout.h"
#include "image/image.h"
#include "updater/console.h"
#include "updater/stages.h"

namespace {

// A PAVO-7's bridge has a USB product string that begins with this.
constexpr char kProductPrefix[] = "PAVO-7";
constexpr size_t kProductPrefixLength = sizeof kProductPrefix - 1;

}  // namespace

int CheckDevice(AnnouncedImage *image) {
    std::fputs("VELMORAND PAVO-7 FW UPDATE\n", stdout);

    int64_t imageSize = 0;
    std::string refusal;
    if (ReadImageVersion(&image->version, &imageSize, &refusal) != 0) {
        std::fputs("ERROR: Update file not found.\n", stderr);
        if (!refusal.empty()) {
            std::fprintf(stderr, "%s\n", refusal.c_str());
        }
        ExitPrompt();
        return -1;
    }
    image->size = imageSize;
    // An image that cannot be sent whole is refused before the unit is touched.
    if (imageSize == 0) {
        std::fputs("ERROR: Update file is empty.\n", stderr);
        ExitPrompt();
        return -1;
    }
    if (imageSize > kMaxImageSizeBytes) {
        std::fprintf(stderr, "ERROR: Update file is too large (%lld bytes, at most %lld).\n",
                     static_cast<long long>(imageSize), static_cast<long long>(kMaxImageSizeBytes));
        ExitPrompt();
        return -1;
    }

    if (OpenDevice() != 0) {
        std::fputs("ERROR: Could not open device. Make sure unit is powered on and USB cable is connected\r\n",
                   stderr);
        ExitPrompt();
        return -1;
    }
    if (ConfigureDevice() != 0) {
        std::fputs("ERROR: Could not configure device.\r\n", stderr);
        CloseDevice();
        ExitPrompt();
        return -1;
    }

    char product[kProductStringCapacity] = {};
    if (ReadProductString(product) != 0 || std::strncmp(product, kProductPrefix, kProductPrefixLength) != 0) {
        std::fputs("PAVO-7 Not Connected\r\n", stderr);
        CloseDevice();
        WaitForKey();
        return -1;
    }
    std::fputs("PAVO-7 Connected\r\n", stderr);
    return 0;
}
