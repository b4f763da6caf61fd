#include <cstdio>
#include <string>

#include "bridge/bridge.h"
#include "image/block_layout.h"
#include "image/image.h"
#include "platform/console_output.h"
#include "updater/console.h"
#include "updater/stages.h"
#include "updater/trace.h"
#include "updater/worker_events.h"

namespace {

constexpr char kConfigureFailed[] = "ERROR: Could not configure device.\r\n";
constexpr char kNotPavo7[] = "PAVO-7 Not Connected\r\n";
constexpr char kConnected[] = "PAVO-7 Connected\r\n";

// Opens the chosen bridge: the first, or the one with the serial number or the device path the
// operator named. Notes the open bridge and its serial number in the record.
int OpenChosenDevice(const char *serial, const char *devicePath, RunRecord *record) {
    char opened[kDeviceStringCapacity] = {};
    if (devicePath != nullptr) {
        // Chosen by path: also a bridge whose serial number is shared or empty. Its serial number
        // is still the unit's name in the history.
        const int status = OpenDeviceWithPath(devicePath, opened);
        if (status == kNoSuchBridge) {
            PrintConsole(ConsoleStream::kStderr, "No bridge with device path %s is attached.\n", devicePath);
        }
        if (status != 0) {
            return -1;
        }
    } else if (serial == nullptr) {
        if (OpenDevice(opened) != 0) {
            return -1;
        }
    } else {
        const int status = OpenDeviceWithSerial(serial);
        if (status == kNoSuchBridge) {
            PrintConsole(ConsoleStream::kStderr, "No bridge with serial number %s is attached.\n", serial);
        }
        if (status != 0) {
            return -1;
        }
        std::snprintf(opened, sizeof opened, "%s", serial);
    }
    record->bridgeOpened = true;
    opened[sizeof opened - 1] = '\0';
    record->serial = opened;
    return 0;
}

}  // namespace

int CheckImage(const char *imagePath, AnnouncedImage *image, RunRecord *record) {
    WriteConsole(ConsoleStream::kStdout, kBannerLine);

    image->path = imagePath;
    int64_t imageSize = 0;
    std::string refusal;
    if (ReadImageVersion(imagePath, &image->version, &imageSize, &refusal) != 0) {
        WriteConsole(ConsoleStream::kStderr, "ERROR: Update file not found.\n");
        if (!refusal.empty()) {
            PrintConsole(ConsoleStream::kStderr, "%s\n", refusal.c_str());
        }
        ExitPrompt();
        return -1;
    }
    image->size = imageSize;
    // An image that cannot be sent whole is refused before the unit is touched.
    if (imageSize == 0) {
        WriteConsole(ConsoleStream::kStderr, "ERROR: Update file is empty.\n");
        ExitPrompt();
        return -1;
    }
    if (imageSize > kMaxImageSizeBytes) {
        PrintConsole(ConsoleStream::kStderr, "ERROR: Update file is too large (%lld bytes, at most %lld).\n",
                     static_cast<long long>(imageSize), static_cast<long long>(kMaxImageSizeBytes));
        ExitPrompt();
        return -1;
    }
    TraceImage(imagePath, imageSize);
    NoteImage(record, *image);
    return 0;
}

int CheckDevice(const char *imagePath, const char *serial, const char *devicePath, AnnouncedImage *image,
                RunRecord *record) {
    if (CheckImage(imagePath, image, record) != 0) {
        return -1;
    }
    record->chosenSerial = serial;
    record->chosenPath = devicePath;
    if (OpenChosenDevice(serial, devicePath, record) != 0) {
        TellIfAccessRefused();
        WriteConsole(ConsoleStream::kStderr, kCannotOpenDevice);
        // Not in the history (no bridge was opened), but a bench learns how its worker ended.
        TellBenchFailed("OpenDevice", kCannotOpenDevice);
        ExitPrompt();
        return -1;
    }
    if (ConfigureDevice() != 0) {
        WriteConsole(ConsoleStream::kStderr, kConfigureFailed);
        NoteFailure(record, "ConfigureDevice", kConfigureFailed);
        CloseDevice();
        ExitPrompt();
        return -1;
    }

    char product[kProductStringCapacity] = {};
    const bool productRead = ReadProductString(product) == 0;
    if (productRead) {
        record->productRead = true;
        product[sizeof product - 1] = '\0';
        record->product = product;
    }
    if (!productRead || !IsPavo7Product(product)) {
        WriteConsole(ConsoleStream::kStderr, kNotPavo7);
        NoteFailure(record, productRead ? "IsPavo7Product" : "ReadProductString", kNotPavo7);
        CloseDevice();
        WaitForOperator();
        return -1;
    }
    WriteConsole(ConsoleStream::kStderr, kConnected);
    TellBenchConnected(kConnected);
    return 0;
}
