/*
 * Wraps each host-library function that the bridge uses in one function that forwards the
 * arguments and returns the library's status unchanged. While an observer is set, a wrapper takes
 * the time with Start, makes the call, and hands Report its inputs and outputs as lists of
 * CallValue. The observer runs inside Report, before the wrapper returns, so its work delays the
 * caller. With no observer a call costs little more than a pointer test, except that the wrappers
 * filling text or chunk buffers still clear them first and the write wrapper still reads the
 * clock.
 */
#include "bridge/host_calls.h"

#include <cstring>
#include <initializer_list>

#include "bridge/call_observer.h"
#include "platform/pause.h"

namespace {

// The register address that HidSmbus_AddressReadRequest takes is always this long.
constexpr size_t kRegisterAddressBytes = 16;

// Report calls through this without testing it, so each wrapper has to check it for null first.
CallObserver observer = nullptr;

// 64 signed bits hold every value passed here unchanged, including a uint32_t above the int32_t
// range.
CallValue Number(const char *name, int64_t value) {
    CallValue number;
    number.name = name;
    number.kind = CallValue::Kind::kNumber;
    number.number = value;
    return number;
}

// A string that the library wrote into a buffer of `capacity` bytes: up to its NUL.
CallValue Text(const char *name, const char *text, size_t capacity) {
    CallValue string;
    string.name = name;
    string.kind = CallValue::Kind::kText;
    string.data = text;
    // The scan stops at `capacity`, so a buffer left without a NUL is recorded whole and not read
    // beyond its end.
    string.length = strnlen(text, capacity);
    return string;
}

// Keeps the pointer and copies nothing, so the array must stay alive until the observer returns. A
// null pointer is recorded with length 0 whatever length was given: a write of 2 bytes from null
// shows no bytes beside a writeCount of 2.
CallValue Bytes(const char *name, const uint8_t *bytes, size_t length) {
    CallValue array;
    array.name = name;
    array.kind = CallValue::Kind::kBytes;
    array.data = bytes;
    array.length = bytes != nullptr ? length : 0;
    return array;
}

// The instant before a call, when somebody will be told of it.
int64_t Start() {
    // The 0 is never reported as a time, because without an observer the wrapper skips Report as
    // well.
    return observer != nullptr ? MonotonicMicroseconds() : 0;
}

// Tells the observer of a call that has returned (at `endUs`; now, by default).
void Report(const char *function, int64_t startUs, HidSmbusStatus status, std::initializer_list<CallValue> inputs,
            std::initializer_list<CallValue> outputs, int64_t endUs = -1) {
    HostLibraryCall call;
    call.function = function;
    call.startUs = startUs;
    // A negative `endUs` means that the wrapper took no end time itself. The clock is then read
    // here, before the observer is called, so that the observer's own work does not count as part
    // of the library call.
    call.endUs = endUs >= 0 ? endUs : MonotonicMicroseconds();
    // The arrays behind both lists are temporaries of the wrapper's call to Report. They last
    // until Report returns, which covers the observer's call but nothing after it.
    call.inputs = inputs.begin();
    call.inputCount = inputs.size();
    call.outputs = outputs.begin();
    call.outputCount = outputs.size();
    call.status = status;
    observer(call);
}

}  // namespace

// There is one place for an observer, so setting another replaces the one before.
void SetCallObserver(CallObserver newObserver) {
    observer = newObserver;
}

// With an observer set, the count is read back even when the call failed, so callers start it at
// 0.
HidSmbusStatus CallGetNumDevices(uint32_t *deviceCount, uint16_t vendorId, uint16_t productId) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_GetNumDevices(deviceCount, vendorId, productId);
    if (observer != nullptr) {
        Report("HidSmbus_GetNumDevices", start, status, {Number("vendorId", vendorId), Number("productId", productId)},
               {Number("deviceCount", *deviceCount)});
    }
    return status;
}

HidSmbusStatus CallGetString(uint32_t deviceIndex, uint16_t vendorId, uint16_t productId, char *text,
                             uint32_t selector) {
    // Callers pass uninitialised arrays. Should the library fail without writing anything, Text
    // then finds an empty string here instead of scanning leftover memory.
    text[0] = '\0';
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_GetString(deviceIndex, vendorId, productId, text, selector);
    if (observer != nullptr) {
        Report("HidSmbus_GetString", start, status,
               {Number("deviceIndex", deviceIndex), Number("vendorId", vendorId), Number("productId", productId),
                Number("selector", selector)},
               {Text("text", text, HIDSMBUS_STRING_CAPACITY)});
    }
    return status;
}

HidSmbusStatus CallOpen(HidSmbusDevice *device, uint32_t deviceIndex, uint16_t vendorId, uint16_t productId) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_Open(device, deviceIndex, vendorId, productId);
    if (observer != nullptr) {
        Report("HidSmbus_Open", start, status,
               {Number("deviceIndex", deviceIndex), Number("vendorId", vendorId), Number("productId", productId)},
               {});
    }
    return status;
}

// CloseDevice clears its own handle before it comes here, so a handle is not closed a second time
// even when this call fails.
HidSmbusStatus CallClose(HidSmbusDevice device) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_Close(device);
    if (observer != nullptr) {
        Report("HidSmbus_Close", start, status, {}, {});
    }
    return status;
}

// IsOpen asks this before a transfer or a configuration, so a record of the run shows this call
// ahead of each request sent.
HidSmbusStatus CallIsOpened(HidSmbusDevice device, int32_t *opened) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_IsOpened(device, opened);
    if (observer != nullptr) {
        Report("HidSmbus_IsOpened", start, status, {}, {Number("opened", *opened)});
    }
    return status;
}

// Neighbouring parameters share types, such as the two time-outs, so swapping them would compile
// without complaint; keep the library's order.
HidSmbusStatus CallSetSmbusConfig(HidSmbusDevice device, uint32_t bitRateHz, uint8_t ownAddress,
                                  int32_t autoReadRespond, uint16_t writeTimeoutMs, uint16_t readTimeoutMs,
                                  int32_t sclLowTimeout, uint16_t transferRetries) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_SetSmbusConfig(device, bitRateHz, ownAddress, autoReadRespond,
                                                          writeTimeoutMs, readTimeoutMs, sclLowTimeout,
                                                          transferRetries);
    if (observer != nullptr) {
        Report("HidSmbus_SetSmbusConfig", start, status,
               {Number("bitRateHz", bitRateHz), Number("ownAddress", ownAddress),
                Number("autoReadRespond", autoReadRespond), Number("writeTimeoutMs", writeTimeoutMs),
                Number("readTimeoutMs", readTimeoutMs), Number("sclLowTimeout", sclLowTimeout),
                Number("transferRetries", transferRetries)},
               {});
    }
    return status;
}

// ConfigureDevice passes the same constant from which SmbusRead and SmbusWriteConfirmed compute
// their polling deadlines, so both waits change together.
HidSmbusStatus CallSetTimeouts(HidSmbusDevice device, uint32_t responseTimeoutMs) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_SetTimeouts(device, responseTimeoutMs);
    if (observer != nullptr) {
        Report("HidSmbus_SetTimeouts", start, status, {Number("responseTimeoutMs", responseTimeoutMs)}, {});
    }
    return status;
}

HidSmbusStatus CallGetProductString(HidSmbusDevice device, char *text, uint8_t *length) {
    // Emptied for the same reason as in CallGetString, but the buffer has its own capacity
    // constant, which Text must be given here.
    text[0] = '\0';
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_GetProductString(device, text, length);
    if (observer != nullptr) {
        Report("HidSmbus_GetProductString", start, status, {},
               {Text("text", text, HIDSMBUS_PRODUCT_STRING_CAPACITY), Number("length", *length)});
    }
    return status;
}

// `registerAddress` must point to 16 readable bytes even when `registerAddressLength` is 1, since
// all 16 are recorded. SmbusRead meets this with a zero-filled array: register 0x20 gives 0x20 and
// fifteen zeros.
HidSmbusStatus CallAddressReadRequest(HidSmbusDevice device, uint8_t slaveAddress, uint16_t readCount,
                                      uint8_t registerAddressLength, const uint8_t registerAddress[16]) {
    const int64_t start = Start();
    const HidSmbusStatus status =
        HidSmbus_AddressReadRequest(device, slaveAddress, readCount, registerAddressLength, registerAddress);
    if (observer != nullptr) {
        Report("HidSmbus_AddressReadRequest", start, status,
               {Number("slaveAddress", slaveAddress), Number("readCount", readCount),
                Number("registerAddressLength", registerAddressLength),
                Bytes("registerAddress", registerAddress, kRegisterAddressBytes)},
               {});
    }
    return status;
}

// Only asks; the answer is fetched by CallGetTransferStatusResponse, and AskTransferStatus makes
// the two calls as a pair.
HidSmbusStatus CallTransferStatusRequest(HidSmbusDevice device) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_TransferStatusRequest(device);
    if (observer != nullptr) {
        Report("HidSmbus_TransferStatusRequest", start, status, {}, {});
    }
    return status;
}

HidSmbusStatus CallGetTransferStatusResponse(HidSmbusDevice device, uint8_t *status, uint8_t *detailedStatus,
                                             uint16_t *retryCount, uint16_t *bytesRead) {
    const int64_t start = Start();
    // `returned` says whether the exchange with the library worked, while `*status` is the state
    // of the SMBus transfer. A failed transfer can therefore come with a successful return.
    const HidSmbusStatus returned = HidSmbus_GetTransferStatusResponse(device, status, detailedStatus, retryCount,
                                                                       bytesRead);
    if (observer != nullptr) {
        Report("HidSmbus_GetTransferStatusResponse", start, returned, {},
               {Number("status", *status), Number("detailedStatus", *detailedStatus),
                Number("retryCount", *retryCount), Number("bytesRead", *bytesRead)});
    }
    return returned;
}

// Needed because the bridge is configured not to send read data by itself. SmbusRead calls it once
// per read and then collects the chunks.
HidSmbusStatus CallForceReadResponse(HidSmbusDevice device, uint16_t readCount) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_ForceReadResponse(device, readCount);
    if (observer != nullptr) {
        Report("HidSmbus_ForceReadResponse", start, status, {Number("readCount", readCount)}, {});
    }
    return status;
}

HidSmbusStatus CallGetReadResponse(HidSmbusDevice device, uint8_t *status, uint8_t *chunk, uint8_t capacity,
                                   uint8_t *chunkLength) {
    // A library that reports more than it wrote leaves zeros, not whatever the buffer held.
    std::memset(chunk, 0, capacity);
    const int64_t start = Start();
    const HidSmbusStatus returned = HidSmbus_GetReadResponse(device, status, chunk, capacity, chunkLength);
    if (observer != nullptr) {
        // A length beyond the capacity is recorded as it came; the bytes only as far as the buffer.
        const size_t recorded = *chunkLength < capacity ? *chunkLength : capacity;
        // With a capacity of 61 and a reported length of 70, the record holds 61 bytes and a
        // chunkLength of 70. The caller gets the 70 too, and SmbusRead fails the read on it.
        Report("HidSmbus_GetReadResponse", start, returned, {Number("capacity", capacity)},
               {Number("status", *status), Bytes("chunk", chunk, recorded), Number("chunkLength", *chunkLength)});
    }
    return returned;
}

HidSmbusStatus CallWriteRequest(HidSmbusDevice device, uint8_t slaveAddress, const uint8_t *bytes,
                                uint8_t writeCount, int64_t *returnedAt) {
    const int64_t start = Start();
    const HidSmbusStatus status = HidSmbus_WriteRequest(device, slaveAddress, bytes, writeCount);
    *returnedAt = MonotonicMicroseconds();
    // The end time is already taken, observer or not, so the observer's work cannot shift it.
    // SmbusWriteConfirmed counts its bus time, its deadline and its 5 ms from that instant, and
    // the record ends the call at the same one.
    if (observer != nullptr) {
        Report("HidSmbus_WriteRequest", start, status,
               {Number("slaveAddress", slaveAddress), Bytes("bytes", bytes, writeCount),
                Number("writeCount", writeCount)},
               {}, *returnedAt);
    }
    return status;
}
