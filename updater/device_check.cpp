#include <cstdio>
#include <string>

#include "bridge/bridge.h"
#include "image/block_layout.h"
#include "image/image.h"
#include "platform/key_wait.h"
#include "updater/console.h"
#include "updater/stages.h"

namespace {

// Opens the chosen bridge: the first, or the one with the serial number the operator named.
int OpenChosenDevice(const char *serial) {
    if (serial == nullptr) {
        return OpenDevice();
    }
    uint32_t index = 0;
    if (FindDeviceWithSerial(serial, &index) != 0) {
        std::fprintf(stderr, "No bridge with serial number %s is attached.\n", serial);
        return -1;
    }
    return OpenDeviceAt(index);
}

}  // namespace

int CheckDevice(const char *imagePath, const char *serial, AnnouncedImage *image) {
    std::fputs("VELMORAND PAVO-7 FW UPDATE\n", stdout);

    image->path = imagePath;
    int64_t imageSize = 0;
    std::string refusal;
    if (ReadImageVersion(imagePath, &image->version, &imageSize, &refusal) != 0) {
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

    if (OpenChosenDevice(serial) != 0) {
        TellIfAccessRefused();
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
    if (ReadProductString(product) != 0 || !IsPavo7Product(product)) {
        std::fputs("PAVO-7 Not Connected\r\n", stderr);
        CloseDevice();
        WaitForKey();
        return -1;
    }
    std::fputs("PAVO-7 Connected\r\n", stderr);
    return 0;
}
