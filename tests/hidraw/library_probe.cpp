// Runs a few calls of the host library against the first bridge and prints what they returned,
// for the tests that run it under hidraw-testbed (the system's hidapi on an emulated node):
//
//   hidraw_library_probe open                 "devices N", "path P" (the first one's), then
//                                             "open 0xSS" (HidSmbus_Open's status)
//   hidraw_library_probe read-timeout MS      "elapsed_ms E status 0xSS" for each of three reads
//                                             that have nothing to come, MS response time-out
//   hidraw_library_probe unplug               the write of block 0's SetBlockIndex ("write 0xSS"),
//                                             then a status request ("request 0xSS") and a read
//                                             ("elapsed_ms E status 0xSS"), 1000 ms response
//                                             time-out; run with PAVO7_EMU_UNPLUG_AT=0:index
//   hidraw_library_probe list                 "devices N", then for each device its index, path
//                                             and serial number ("" when it has none), on one line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hidsmbus/hidsmbus.h"
#include "hidsmbus/status.h"

namespace {

constexpr uint16_t kVendorId = 0x10C4;
constexpr uint16_t kProductId = 0x1B23;
constexpr int kReads = 3;
// The controller's bootloader (7-bit address 0x28) and its SetBlockIndex command.
constexpr uint8_t kBootloaderAddress = 0x28 << 1;
constexpr uint8_t kSetBlockIndex[] = {0x01, 0x00};
constexpr uint32_t kResponseTimeoutMs = 1000;

// One read of a transfer status, timed.
void TimedRead(HidSmbusDevice device) {
    uint8_t status = 0, detail = 0;
    uint16_t retries = 0, bytesRead = 0;
    const auto start = std::chrono::steady_clock::now();
    const HidSmbusStatus result = HidSmbus_GetTransferStatusResponse(device, &status, &detail, &retries, &bytesRead);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("elapsed_ms %.3f status 0x%02X\n", elapsed.count(), result);
}

int Open(HidSmbusDevice *device) {
    uint32_t count = 0;
    const HidSmbusStatus counted = HidSmbus_GetNumDevices(&count, kVendorId, kProductId);
    std::printf("devices %u\n", counted == HIDSMBUS_SUCCESS ? count : 0);
    char path[HIDSMBUS_STRING_CAPACITY] = "";
    HidSmbus_GetString(0, kVendorId, kProductId, path, HIDSMBUS_STRING_DEVICE_PATH);
    std::printf("path %s\n", path);
    const HidSmbusStatus opened = HidSmbus_Open(device, 0, kVendorId, kProductId);
    std::printf("open 0x%02X\n", opened);
    return opened == HIDSMBUS_SUCCESS ? 0 : 1;
}

void List() {
    uint32_t count = 0;
    const HidSmbusStatus counted = HidSmbus_GetNumDevices(&count, kVendorId, kProductId);
    std::printf("devices %u\n", counted == HIDSMBUS_SUCCESS ? count : 0);
    for (uint32_t i = 0; counted == HIDSMBUS_SUCCESS && i < count; ++i) {
        char path[HIDSMBUS_STRING_CAPACITY] = "";
        char serial[HIDSMBUS_STRING_CAPACITY] = "";
        HidSmbus_GetString(i, kVendorId, kProductId, path, HIDSMBUS_STRING_DEVICE_PATH);
        HidSmbus_GetString(i, kVendorId, kProductId, serial, HIDSMBUS_STRING_SERIAL_NUMBER);
        std::printf("%u %s \"%s\"\n", i, path, serial);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: hidraw_library_probe open | read-timeout MS | unplug | list\n", stderr);
        return 2;
    }
    HidSmbusDevice device = nullptr;
    if (std::strcmp(argv[1], "open") == 0) {
        const int result = Open(&device);
        if (result == 0) {
            HidSmbus_Close(device);
        }
        return result;
    }
    if (std::strcmp(argv[1], "read-timeout") == 0 && argc == 3) {
        if (Open(&device) != 0) {
            return 1;
        }
        HidSmbus_SetTimeouts(device, static_cast<uint32_t>(std::atoi(argv[2])));
        for (int i = 0; i < kReads; ++i) {
            TimedRead(device);
        }
        HidSmbus_Close(device);
        return 0;
    }
    if (std::strcmp(argv[1], "list") == 0) {
        List();
        return 0;
    }
    if (std::strcmp(argv[1], "unplug") == 0) {
        if (Open(&device) != 0) {
            return 1;
        }
        HidSmbus_SetTimeouts(device, kResponseTimeoutMs);
        std::printf("write 0x%02X\n", HidSmbus_WriteRequest(device, kBootloaderAddress, kSetBlockIndex,
                                                            sizeof kSetBlockIndex));
        std::printf("request 0x%02X\n", HidSmbus_TransferStatusRequest(device));
        TimedRead(device);
        HidSmbus_Close(device);
        return 0;
    }
    std::fputs("hidraw_library_probe: unknown command\n", stderr);
    return 2;
}
