// libFuzzer target: the bridge's read loop (SmbusRead) against a host library whose answers come
// from the input: the read count and buffer size asked for, the status of every call, and each
// read-response chunk with its status, the length it reports (which may exceed what the call
// may write, or what is left) and its bytes. Once the input is used up every call fails, as the
// library's time-out does. SmbusRead must never write outside its destination, must return -1
// or a count from the asked count to the buffer's size, and the bytes it reports must be the
// chunks' bytes in order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridge/bridge.h"
#include "platform/pause.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The input, consumed from the front.
struct Input {
    const uint8_t *data = nullptr;
    size_t left = 0;

    bool Take(uint8_t *byte) {
        if (left == 0) {
            return false;
        }
        *byte = *data++;
        --left;
        return true;
    }
};

Input input;
std::vector<uint8_t> delivered;  // every byte the library has handed out as chunk data
int handle = 0;

// A call succeeds when its status byte from the input is even.
HidSmbusStatus NextStatus() {
    uint8_t byte = 0;
    return input.Take(&byte) && (byte & 1) == 0 ? HIDSMBUS_SUCCESS : 1;
}

}  // namespace

// The pauses of writes; SmbusRead takes none. The clock only moves on.
void PauseMilliseconds(uint32_t) {}
void PauseUntil(int64_t) {}
int64_t MonotonicMicroseconds() {
    static int64_t now = 0;
    return ++now;
}

extern "C" {

HidSmbusStatus HidSmbus_GetNumDevices(uint32_t *deviceCount, uint16_t, uint16_t) {
    *deviceCount = 1;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_GetString(uint32_t, uint16_t, uint16_t, char *text, uint32_t) {
    std::strcpy(text, "0001");
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_Open(HidSmbusDevice *device, uint32_t, uint16_t, uint16_t) {
    *device = &handle;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_Close(HidSmbusDevice) { return HIDSMBUS_SUCCESS; }

HidSmbusStatus HidSmbus_IsOpened(HidSmbusDevice, int32_t *opened) {
    *opened = 1;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_SetSmbusConfig(HidSmbusDevice, uint32_t, uint8_t, int32_t, uint16_t, uint16_t, int32_t,
                                       uint16_t) {
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_SetTimeouts(HidSmbusDevice, uint32_t) { return HIDSMBUS_SUCCESS; }

HidSmbusStatus HidSmbus_GetProductString(HidSmbusDevice, char *text, uint8_t *length) {
    std::strcpy(text, "PAVO-7");
    *length = 6;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_AddressReadRequest(HidSmbusDevice, uint8_t, uint16_t, uint8_t, const uint8_t[16]) {
    return NextStatus();
}

HidSmbusStatus HidSmbus_TransferStatusRequest(HidSmbusDevice) { return NextStatus(); }

HidSmbusStatus HidSmbus_GetTransferStatusResponse(HidSmbusDevice, uint8_t *status, uint8_t *detailedStatus,
                                                  uint16_t *retryCount, uint16_t *bytesRead) {
    uint8_t s0 = 0;
    uint8_t s1 = 0;
    input.Take(&s0);
    input.Take(&s1);
    *status = s0;
    *detailedStatus = s1;
    *retryCount = s1;
    *bytesRead = s0;
    return NextStatus();
}

HidSmbusStatus HidSmbus_ForceReadResponse(HidSmbusDevice, uint16_t) { return NextStatus(); }

HidSmbusStatus HidSmbus_GetReadResponse(HidSmbusDevice, uint8_t *status, uint8_t *buffer, uint8_t bufferSize,
                                        uint8_t *bytesRead) {
    uint8_t callStatus = 0;
    uint8_t chunkStatus = 0;
    uint8_t length = 0;
    if (!input.Take(&callStatus) || !input.Take(&chunkStatus) || !input.Take(&length)) {
        return 1;  // no answer within the time-out
    }
    // The library writes at most bufferSize bytes (zeros past the end of the input), yet may
    // report any length.
    const size_t written = std::min<size_t>(length, bufferSize);
    const size_t fromInput = std::min(written, input.left);
    std::memcpy(buffer, input.data, fromInput);
    std::memset(buffer + fromInput, 0, written - fromInput);
    delivered.insert(delivered.end(), buffer, buffer + written);
    input.data += fromInput;
    input.left -= fromInput;
    *status = chunkStatus;
    *bytesRead = length;
    return (callStatus & 1) == 0 ? HIDSMBUS_SUCCESS : 1;
}

HidSmbusStatus HidSmbus_WriteRequest(HidSmbusDevice, uint8_t, const uint8_t *, uint8_t) { return 1; }

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool opened = OpenDevice() == 0;
    Check(opened);
    if (size < 3) {
        return 0;
    }
    // The read count (any 16-bit value: out of range is refused) and the destination's size.
    const uint16_t count = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const size_t capacity = data[2];
    input = Input{data + 3, size - 3};
    delivered.clear();

    std::vector<uint8_t> destination(capacity);
    const int received = SmbusRead(0x78, count, 0x04, destination.data(), destination.size());
    if (received == -1) {
        return 0;
    }
    Check(count >= 1 && count <= kMaxReadCount);
    Check(received >= count && static_cast<size_t>(received) <= capacity);
    Check(static_cast<size_t>(received) <= delivered.size());
    Check(std::memcmp(destination.data(), delivered.data(), static_cast<size_t>(received)) == 0);
    return 0;
}
