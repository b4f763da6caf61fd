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
//   hidraw_library_probe line MS GONE         for MS ms, or until GONE bridges have gone, the
//                                             bridges listed every 50 ms: "seen S"
//                                             when bridge S appears, which is then opened, sent one
//                                             transfer request and closed ("served S 0xSS", the
//                                             request's status), and "gone S" when it is no longer
//                                             listed (bridges without a serial number are left out)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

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

constexpr auto kLinePoll = std::chrono::milliseconds(50);

// The bridges listed now, by path, with their serial numbers; each at its index in the listing.
std::map<std::string, std::pair<uint32_t, std::string>> Listed() {
    std::map<std::string, std::pair<uint32_t, std::string>> listed;
    uint32_t count = 0;
    if (HidSmbus_GetNumDevices(&count, kVendorId, kProductId) != HIDSMBUS_SUCCESS) {
        return listed;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char path[HIDSMBUS_STRING_CAPACITY] = "";
        char serial[HIDSMBUS_STRING_CAPACITY] = "";
        HidSmbus_GetString(i, kVendorId, kProductId, path, HIDSMBUS_STRING_DEVICE_PATH);
        HidSmbus_GetString(i, kVendorId, kProductId, serial, HIDSMBUS_STRING_SERIAL_NUMBER);
        listed[path] = {i, serial};
    }
    return listed;
}

// A station in miniature: every bridge that appears is served once while it stays. A bridge listed
// without a serial number is one caught while its devices are being made or taken away (sysfs
// shows them one by one), and is left for the next round.
void FollowLine(int milliseconds, int departures) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::map<std::string, std::pair<uint32_t, std::string>> present;
    int gone = 0;
    while (std::chrono::steady_clock::now() < end && gone < departures) {
        auto listed = Listed();
        for (auto entry = listed.begin(); entry != listed.end();) {
            const auto known = present.find(entry->first);
            if (known != present.end()) {
                (entry++)->second.second = known->second.second;  // the serial number as first seen
            } else if (entry->second.second.empty()) {
                entry = listed.erase(entry);
            } else {
                ++entry;
            }
        }
        for (const auto &[path, entry] : present) {
            if (listed.count(path) == 0) {
                std::printf("gone %s\n", entry.second.c_str());
                ++gone;
            }
        }
        for (const auto &[path, entry] : listed) {
            if (present.count(path) != 0) {
                continue;
            }
            std::printf("seen %s\n", entry.second.c_str());
            HidSmbusDevice device = nullptr;
            if (HidSmbus_Open(&device, entry.first, kVendorId, kProductId) == HIDSMBUS_SUCCESS) {
                const HidSmbusStatus sent =
                    HidSmbus_WriteRequest(device, kBootloaderAddress, kSetBlockIndex, sizeof kSetBlockIndex);
                HidSmbus_Close(device);
                std::printf("served %s 0x%02X\n", entry.second.c_str(), sent);
            }
        }
        std::fflush(stdout);
        present = listed;
        std::this_thread::sleep_for(kLinePoll);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: hidraw_library_probe open | read-timeout MS | unplug | list | line MS GONE\n", stderr);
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
    if (std::strcmp(argv[1], "line") == 0 && argc == 4) {
        FollowLine(std::atoi(argv[2]), std::atoi(argv[3]));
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
