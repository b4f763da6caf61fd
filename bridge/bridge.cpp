#include "bridge/bridge.h"

#include <cstring>

#include "platform/pause.h"

namespace {

// USB identity of the bridge inside a PAVO-7.
constexpr uint16_t kVendorId = 0x10C4;
constexpr uint16_t kProductId = 0x1B23;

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

// Time for a write to finish on the bus and for the slave to act on it. The bridge is not
// polled for the outcome of a write.
constexpr uint32_t kAfterWritePauseMs = 5;

// The bridge opened by OpenDevice; empty before and after.
HidSmbusDevice device = nullptr;

bool IsOpen() {
    if (device == nullptr) {
        return false;
    }
    int32_t opened = 0;
    return HidSmbus_IsOpened(device, &opened) == HIDSMBUS_SUCCESS && opened != 0;
}

}  // namespace

int OpenDevice() {
    uint32_t count = 0;
    if (HidSmbus_GetNumDevices(&count, kVendorId, kProductId) != HIDSMBUS_SUCCESS || count == 0) {
        return -1;
    }
    // The first device whose serial number can be read is the one to open; the string itself
    // is not needed.
    char serial[HIDSMBUS_STRING_CAPACITY];
    uint32_t index = 0;
    while (index < count &&
           HidSmbus_GetString(index, kVendorId, kProductId, serial, HIDSMBUS_STRING_SERIAL_NUMBER) !=
               HIDSMBUS_SUCCESS) {
        ++index;
    }
    if (index == count) {
        return -1;
    }
    HidSmbusDevice opened = nullptr;
    if (HidSmbus_Open(&opened, index, kVendorId, kProductId) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    device = opened;
    return 0;
}

int ConfigureDevice() {
    if (!IsOpen()) {
        return -1;
    }
    if (HidSmbus_SetSmbusConfig(device, kBitRateHz, kOwnSlaveAddress, kAutoReadRespond, kWriteTimeoutMs,
                                kReadTimeoutMs, kSclLowTimeout, kTransferRetries) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    if (HidSmbus_SetTimeouts(device, kResponseTimeoutMs) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    return 0;
}

int ReadProductString(char *text) {
    if (device == nullptr) {
        return -1;
    }
    uint8_t length = 0;
    if (HidSmbus_GetProductString(device, text, &length) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    return 0;
}

int SmbusRead(uint8_t slaveAddress, uint16_t count, uint8_t reg, uint8_t *destination, size_t capacity) {
    if (count == 0 || count > kMaxReadCount || !IsOpen()) {
        return -1;
    }
    uint8_t registerAddress[kRegisterAddressCapacity] = {reg};
    if (HidSmbus_AddressReadRequest(device, slaveAddress, count, kRegisterAddressLength, registerAddress) !=
        HIDSMBUS_SUCCESS) {
        return -1;
    }
    if (HidSmbus_TransferStatusRequest(device) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    // Only the call's own status counts: a transfer that the reply marks as failed still goes
    // on to fetch whatever data the bridge holds.
    uint8_t status = 0;
    uint8_t detailedStatus = 0;
    uint16_t retryCount = 0;
    uint16_t bytesRead = 0;
    if (HidSmbus_GetTransferStatusResponse(device, &status, &detailedStatus, &retryCount, &bytesRead) !=
        HIDSMBUS_SUCCESS) {
        return -1;
    }
    if (HidSmbus_ForceReadResponse(device, count) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    // Chunks are fetched until the read count is reached; the loop ends early only when the
    // library fails a fetch, which it does once no data comes within the response time-out.
    uint8_t total = 0;
    do {
        uint8_t chunk[kReadChunkCapacity];
        uint8_t chunkLength = 0;
        uint8_t chunkStatus = 0;
        if (HidSmbus_GetReadResponse(device, &chunkStatus, chunk, kReadChunkCapacity, &chunkLength) !=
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
    if (HidSmbus_WriteRequest(device, slaveAddress, bytes, count) != HIDSMBUS_SUCCESS) {
        return -1;
    }
    PauseMilliseconds(kAfterWritePauseMs);
    return 0;
}

int CloseDevice() {
    if (device == nullptr) {
        return -1;
    }
    HidSmbusDevice closing = device;
    device = nullptr;
    return HidSmbus_Close(closing) == HIDSMBUS_SUCCESS ? 0 : -1;
}
