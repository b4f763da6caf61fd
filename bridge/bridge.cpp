// The one CP2112 bridge of a run over the host library's functions: finding, opening and
// configuring it, register reads, and writes to the controller, plain or confirmed by the
// bridge's transfer status within the pause that follows every write.
#include "bridge/bridge.h"

#include <algorithm>
#include <cstring>

#include "bridge/host_calls.h"
#include "hidsmbus/status.h"
#include "platform/device_path.h"
#include "platform/pause.h"

namespace {

// USB identity of the bridge inside a PAVO-7.
constexpr uint16_t kVendorId = 0x10C4;
constexpr uint16_t kProductId = 0x1B23;
// A PAVO-7's bridge has a USB product string that begins with this.
constexpr char kPavo7ProductPrefix[] = "PAVO-7";

// SMBus settings of the unit's bus.
constexpr uint32_t kBitRateHz = 50000;
constexpr uint8_t kOwnSlaveAddress = 0x02;  // 8-bit form; the bridge never answers at it
constexpr int32_t kAutoReadRespond = 0;     // read data only on request (ForceReadResponse)
constexpr uint16_t kWriteTimeoutMs = 1000;
constexpr uint16_t kReadTimeoutMs = 1000;
constexpr int32_t kSclLowTimeout = 1;  // give up on a bus held low for more than 25 ms
constexpr uint16_t kTransferRetries = 2;
// How long the library waits for a transfer status or read response.
constexpr uint32_t kResponseTimeoutMs = 1000;

// Register reads send the register byte as a one-byte register address.
constexpr uint8_t kRegisterAddressLength = 1;
constexpr size_t kRegisterAddressCapacity = 16;

// Time for a write to finish on the bus and for the slave to act on it, from the moment the
// bridge took the write to the next write.
constexpr uint32_t kAfterWritePauseMs = 5;

constexpr int64_t kMicrosecondsPerMillisecond = 1000;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
// Every byte on the SMBus takes 9 clocks: 8 bits and the acknowledge.
constexpr int64_t kClocksPerByte = 9;

// How long a write of `count` bytes takes on the bus, its address byte included, in us rounded
// up: the earliest moment at which asking for its outcome can find it ended.
constexpr int64_t WriteBusTimeMicroseconds(uint8_t count) {
    return ((count + 1) * kClocksPerByte * kMicrosecondsPerSecond + kBitRateHz - 1) / kBitRateHz;
}
static_assert(WriteBusTimeMicroseconds(2) == 540, "a Write Byte takes 0.54 ms at 50 kHz");
static_assert(WriteBusTimeMicroseconds(18) == 3420, "an ISP_Update takes 3.42 ms at 50 kHz");

// While the bridge reports a transfer busy it is asked again after this long: its answers
// change no faster than the 1 ms USB frame in which they reach the host.
constexpr int64_t kStatusPollIntervalUs = 1000;

// The bridge opened by OpenDevice; empty before and after.
HidSmbusDevice device = nullptr;

// The bridge that the last open tried, and whether the library refused it access.
uint32_t lastOpenIndex = 0;
bool lastOpenRefusedAccess = false;

bool IsOpen() {
    if (device == nullptr) {
        return false;
    }
    int32_t opened = 0;
    return CallIsOpened(device, &opened) == HIDSMBUS_SUCCESS && opened != 0;
}

// Asks the bridge once for the status of the current or last transfer: 0 with its status byte,
// or -1 when either call fails. The detail, retry count and byte count are not needed.
int AskTransferStatus(uint8_t *status) {
    if (CallTransferStatusRequest(device) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    uint8_t detailedStatus = 0;
    uint16_t retryCount = 0;
    uint16_t bytesRead = 0;
    return CallGetTransferStatusResponse(device, status, &detailedStatus, &retryCount, &bytesRead) ==
                   HIDSMBUS_SUCCESS
               ? 0
               : -1;
}

// Asks the bridge for the status of the transfer under way, again while it answers busy (the
// transfer is still on the bus) and, when `idleIsEarly`, idle, and no longer than until
// `giveUpAt`: 0 with the last status byte, or -1 when a status call fails.
int AskWhilePending(int64_t giveUpAt, bool idleIsEarly, uint8_t *status) {
    for (;;) {
        if (AskTransferStatus(status) != 0) {
            return -1;
        }
        const int64_t now = MonotonicMicroseconds();
        const bool pending =
            *status == HIDSMBUS_TRANSFER_BUSY || (idleIsEarly && *status == HIDSMBUS_TRANSFER_IDLE);
        if (!pending || now >= giveUpAt) {
            return 0;
        }
        PauseUntil(std::min(now + kStatusPollIntervalUs, giveUpAt));
    }
}

// Asks the bridge for the status of the transfer under way until it has ended, and no longer
// than until `giveUpAt`. 0 only when it completed; -1 when it ended with an error, when the
// bridge is idle (it never started the transfer), when a status call fails, and when it is still
// busy at `giveUpAt`.
int AwaitTransferEnd(int64_t giveUpAt) {
    uint8_t status = 0;
    if (AskWhilePending(giveUpAt, false, &status) != 0) {
        return -1;
    }
    return status == HIDSMBUS_TRANSFER_COMPLETE ? 0 : -1;
}

}  // namespace

bool IsPavo7Product(const char *product) {
    return std::strncmp(product, kPavo7ProductPrefix, sizeof kPavo7ProductPrefix - 1) == 0;
}

int OpenDevice(char *serial) {
    lastOpenRefusedAccess = false;
    uint32_t count = 0;
    if (CountDevices(&count) != 0 || count == 0) {
        return -1;
    }
    // The first device whose serial number can be read is the one to open.
    char read[kDeviceStringCapacity];
    uint32_t index = 0;
    while (index < count && ReadSerialNumber(index, read) != 0) {
        ++index;
    }
    if (index == count || OpenDeviceAt(index) != 0) {
        return -1;
    }
    if (serial != nullptr) {
        std::memcpy(serial, read, sizeof read);
    }
    return 0;
}

int CountDevices(uint32_t *count) {
    return CallGetNumDevices(count, kVendorId, kProductId) == HIDSMBUS_SUCCESS ? 0 : -1;
}

namespace {

// Writes string `option` of bridge `index` as the library lists it into `text`
// (kDeviceStringCapacity bytes).
int ReadListedString(uint32_t index, uint32_t option, char *text) {
    return CallGetString(index, kVendorId, kProductId, text, option) == HIDSMBUS_SUCCESS ? 0 : -1;
}

bool SameText(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

// Writes the index of the first bridge whose string `option` is `wanted` (as `same` compares
// them) into *index; -1 when no attached bridge has it.
int FindDeviceWithString(uint32_t option, const char *wanted, bool (*same)(const char *, const char *),
                         uint32_t *index) {
    uint32_t count = 0;
    if (CountDevices(&count) != 0) {
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char candidate[kDeviceStringCapacity];
        if (ReadListedString(i, option, candidate) == 0 && same(candidate, wanted)) {
            *index = i;
            return 0;
        }
    }
    return -1;
}

}  // namespace

int ReadSerialNumber(uint32_t index, char *serial) {
    return ReadListedString(index, HIDSMBUS_STRING_SERIAL_NUMBER, serial);
}

int FindDeviceWithSerial(const char *serial, uint32_t *index) {
    return FindDeviceWithString(HIDSMBUS_STRING_SERIAL_NUMBER, serial, SameText, index);
}

int ReadDevicePath(uint32_t index, char *path) {
    return ReadListedString(index, HIDSMBUS_STRING_DEVICE_PATH, path);
}

int ReadListedProduct(uint32_t index, char *product) {
    return ReadListedString(index, HIDSMBUS_STRING_PRODUCT, product);
}

int FindDeviceWithPath(const char *path, uint32_t *index) {
    // Compared as the platform compares device paths: Windows' ignore case.
    return FindDeviceWithString(HIDSMBUS_STRING_DEVICE_PATH, path, SameDevicePath, index);
}

namespace {

// How often a bridge is found again after the list of bridges changed under the open.
constexpr int kOpenAttempts = 3;

// Bridge `index` is listed with string `option` `wanted`.
bool ListedAt(uint32_t index, uint32_t option, const char *wanted, bool (*same)(const char *, const char *)) {
    char listed[kDeviceStringCapacity];
    return ReadListedString(index, option, listed) == 0 && same(listed, wanted);
}

// Opens the bridge whose string `option` is `wanted`, at *index (see OpenDeviceWithSerial).
int OpenDeviceWithString(uint32_t option, const char *wanted, bool (*same)(const char *, const char *),
                         uint32_t *index) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (FindDeviceWithString(option, wanted, same, index) != 0) {
            return kNoSuchBridge;
        }
        if (OpenDeviceAt(*index) != 0) {
            // Refused, unless the bridge has moved meanwhile.
            uint32_t now = 0;
            if (FindDeviceWithString(option, wanted, same, &now) == 0 && now != *index) {
                continue;
            }
            return -1;
        }
        if (ListedAt(*index, option, wanted, same)) {
            return 0;
        }
        CloseDevice();
    }
    return -1;
}

}  // namespace

int OpenDeviceWithSerial(const char *serial) {
    uint32_t index = 0;
    return OpenDeviceWithString(HIDSMBUS_STRING_SERIAL_NUMBER, serial, SameText, &index);
}

int OpenDeviceWithPath(const char *path, char *serial) {
    uint32_t index = 0;
    const int opened = OpenDeviceWithString(HIDSMBUS_STRING_DEVICE_PATH, path, SameDevicePath, &index);
    if (opened != 0) {
        return opened;
    }
    // Its serial number from the list, read where the bridge is listed at the time.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (ReadSerialNumber(index, serial) == 0 && ListedAt(index, HIDSMBUS_STRING_DEVICE_PATH, path, SameDevicePath)) {
            return 0;
        }
        if (FindDeviceWithPath(path, &index) != 0) {
            break;
        }
    }
    serial[0] = '\0';
    return 0;
}

int OpenDeviceAt(uint32_t index) {
    lastOpenIndex = index;
    HidSmbusDevice opened = nullptr;
    const HidSmbusStatus status = CallOpen(&opened, index, kVendorId, kProductId);
    // The chip maker's library numbers its statuses as ours does.
    lastOpenRefusedAccess = status == HIDSMBUS_DEVICE_ACCESS_ERROR;
    if (status != HIDSMBUS_SUCCESS) {
        return -1;
    }
    device = opened;
    return 0;
}

int DescribeRefusedAccess(char *path, char *reason) {
    if (!lastOpenRefusedAccess ||
        CallGetString(lastOpenIndex, kVendorId, kProductId, path, HIDSMBUS_STRING_DEVICE_PATH) !=
            HIDSMBUS_SUCCESS) {
        return -1;
    }
    // Only our own library keeps the reason; another refuses the selector and none is given.
    if (CallGetString(lastOpenIndex, kVendorId, kProductId, reason, HIDSMBUS_STRING_OPEN_FAILURE) !=
        HIDSMBUS_SUCCESS) {
        reason[0] = '\0';
    }
    return 0;
}

int ConfigureDevice() {
    if (!IsOpen()) {
        return -1;
    }
    if (CallSetSmbusConfig(device, kBitRateHz, kOwnSlaveAddress, kAutoReadRespond, kWriteTimeoutMs,
                                kReadTimeoutMs, kSclLowTimeout, kTransferRetries) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    if (CallSetTimeouts(device, kResponseTimeoutMs) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    return 0;
}

int ReadProductString(char *text) {
    if (device == nullptr) {
        return -1;
    }
    uint8_t length = 0;
    if (CallGetProductString(device, text, &length) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    return 0;
}

int SmbusRead(uint8_t slaveAddress, uint16_t count, uint8_t reg, uint8_t *destination, size_t capacity) {
    if (count == 0 || count > kMaxReadCount || !IsOpen()) {
        return -1;
    }
    uint8_t registerAddress[kRegisterAddressCapacity] = {reg};
    if (CallAddressReadRequest(device, slaveAddress, count, kRegisterAddressLength, registerAddress) !=
        HIDSMBUS_SUCCESS) {
        return -1;
    }
    const int64_t requested = MonotonicMicroseconds();
    // Only the calls' own statuses count: a transfer that the reply marks as failed still goes
    // on to fetch whatever data the bridge holds. A busy or idle reply is asked again, within the
    // response time-out: the bridge has the read's data only once the read has left the bus, and
    // asked for it sooner it hands over none; and a read that has started is never idle before
    // its outcome has been told, so an idle reply is one that the chip sent unasked while it was
    // set up, ahead of the answer.
    uint8_t status = 0;
    if (AskWhilePending(requested + int64_t{kResponseTimeoutMs} * kMicrosecondsPerMillisecond, true, &status) != 0) {
        return -1;
    }
    if (CallForceReadResponse(device, count) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    // Chunks are fetched until the read count is reached; the loop ends early only when the
    // library fails a fetch, which it does once no data comes within the response time-out.
    uint8_t total = 0;
    do {
        uint8_t chunk[kReadChunkCapacity];
        uint8_t chunkLength = 0;
        uint8_t chunkStatus = 0;
        if (CallGetReadResponse(device, &chunkStatus, chunk, kReadChunkCapacity, &chunkLength) !=
            HIDSMBUS_SUCCESS) {
            return -1;
        }
        if (chunkLength > kReadChunkCapacity || total + size_t{chunkLength} > capacity) {
            return -1;
        }
        if (chunkLength > 0) {  // an empty chunk may come for an empty destination (a null pointer)
            std::memcpy(destination + total, chunk, chunkLength);
        }
        total = static_cast<uint8_t>(total + chunkLength);
    } while (uint16_t{total} < count);
    return total;
}

int SmbusWrite(uint8_t slaveAddress, const uint8_t *bytes, uint8_t count) {
    if (!IsOpen()) {
        return -1;
    }
    int64_t handedOver = 0;
    if (CallWriteRequest(device, slaveAddress, bytes, count, &handedOver) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    PauseMilliseconds(kAfterWritePauseMs);
    return 0;
}

int SmbusWriteConfirmed(uint8_t slaveAddress, const uint8_t *bytes, uint8_t count) {
    if (!IsOpen()) {
        return -1;
    }
    // Both waits are measured from the moment the bridge had the write, so that the status
    // exchange takes its time out of the 5 ms and the next write still comes no sooner than 5 ms
    // after this one.
    int64_t handedOver = 0;
    if (CallWriteRequest(device, slaveAddress, bytes, count, &handedOver) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    PauseUntil(handedOver + WriteBusTimeMicroseconds(count));
    if (AwaitTransferEnd(handedOver + int64_t{kResponseTimeoutMs} * kMicrosecondsPerMillisecond) != 0) {
        return -1;
    }
    PauseUntil(handedOver + int64_t{kAfterWritePauseMs} * kMicrosecondsPerMillisecond);
    return 0;
}

int CloseDevice() {
    if (device == nullptr) {
        return -1;
    }
    HidSmbusDevice closing = device;
    device = nullptr;
    return CallClose(closing) == HIDSMBUS_SUCCESS ? 0 : -1;
}
