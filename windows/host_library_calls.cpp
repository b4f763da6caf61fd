// The fourteen functions of hidsmbus/hidsmbus.h in the Windows build: each calls the function of
// the same name that LoadHostLibrary (platform/host_library_windows.cpp) found in the chip maker's
// SLABHIDtoSMBus.dll. The program calls them only after LoadHostLibrary has succeeded.
#include "windows/host_library_calls.h"

#include <array>

#include "hidsmbus/hidsmbus.h"

namespace {

// The exported names, in the order of HostLibraryFunction.
constexpr std::array<const char *, kHostLibraryFunctionCount> kNames = {
    "HidSmbus_GetNumDevices",       "HidSmbus_GetString",
    "HidSmbus_Open",                "HidSmbus_Close",
    "HidSmbus_IsOpened",            "HidSmbus_SetSmbusConfig",
    "HidSmbus_SetTimeouts",         "HidSmbus_GetProductString",
    "HidSmbus_AddressReadRequest",  "HidSmbus_TransferStatusRequest",
    "HidSmbus_GetTransferStatusResponse", "HidSmbus_ForceReadResponse",
    "HidSmbus_GetReadResponse",     "HidSmbus_WriteRequest",
};

// The loaded function `which`, as the type of our declaration `Declared`.
template <typename Declared>
Declared *Loaded(HostLibraryFunction which) {
    // Through a plain function-pointer type, as the compiler asks for casts between function types.
    return reinterpret_cast<Declared *>(reinterpret_cast<void (*)()>(LoadedHostLibraryFunction(which)));
}

}  // namespace

// The enumerator is the index: kOpen is 2 and gives "HidSmbus_Open". A function added to the
// enumeration needs its name at the same place in kNames. kHostLibraryFunctionCount is no valid
// argument, as the array's [] does not check its index.
const char *HostLibraryFunctionName(HostLibraryFunction which) {
    return kNames[which];
}

extern "C" {

// The pattern of all the wrappers: decltype takes the type from our declaration, Loaded casts the
// address found for the constant to it, and the arguments and status pass through unchanged. The
// compiler checks the arguments against the declaration but cannot check the constant, so a wrong
// constant would still compile and call another function.
HidSmbusStatus HidSmbus_GetNumDevices(uint32_t *deviceCount, uint16_t vendorId, uint16_t productId) {
    return Loaded<decltype(HidSmbus_GetNumDevices)>(kGetNumDevices)(deviceCount, vendorId, productId);
}

// No buffer size goes with `text`: the caller must provide room for the string it selects.
HidSmbusStatus HidSmbus_GetString(uint32_t deviceIndex, uint16_t vendorId, uint16_t productId, char *text,
                                  uint32_t selector) {
    return Loaded<decltype(HidSmbus_GetString)>(kGetString)(deviceIndex, vendorId, productId, text, selector);
}

// Here `device` is a pointer, through which the library hands back the handle that the other calls
// take by value.
HidSmbusStatus HidSmbus_Open(HidSmbusDevice *device, uint32_t deviceIndex, uint16_t vendorId, uint16_t productId) {
    return Loaded<decltype(HidSmbus_Open)>(kOpen)(device, deviceIndex, vendorId, productId);
}

// The handle comes by value, so the caller's own variable keeps its old value after the close.
HidSmbusStatus HidSmbus_Close(HidSmbusDevice device) {
    return Loaded<decltype(HidSmbus_Close)>(kClose)(device);
}

// The answer comes through `opened`; the returned status tells only how the call itself went.
HidSmbusStatus HidSmbus_IsOpened(HidSmbusDevice device, int32_t *opened) {
    return Loaded<decltype(HidSmbus_IsOpened)>(kIsOpened)(device, opened);
}

// Several neighbouring parameters are plain integers that convert to one another, so two swapped
// timeouts would compile unnoticed: the order must stay that of the declaration.
HidSmbusStatus HidSmbus_SetSmbusConfig(HidSmbusDevice device, uint32_t bitRateHz, uint8_t ownAddress,
                                       int32_t autoReadRespond, uint16_t writeTimeoutMs, uint16_t readTimeoutMs,
                                       int32_t sclLowTimeout, uint16_t transferRetries) {
    return Loaded<decltype(HidSmbus_SetSmbusConfig)>(kSetSmbusConfig)(
        device, bitRateHz, ownAddress, autoReadRespond, writeTimeoutMs, readTimeoutMs, sclLowTimeout,
        transferRetries);
}

HidSmbusStatus HidSmbus_SetTimeouts(HidSmbusDevice device, uint32_t responseTimeoutMs) {
    return Loaded<decltype(HidSmbus_SetTimeouts)>(kSetTimeouts)(device, responseTimeoutMs);
}

// The length is a single byte, so it can report 255 at most.
HidSmbusStatus HidSmbus_GetProductString(HidSmbusDevice device, char *text, uint8_t *length) {
    return Loaded<decltype(HidSmbus_GetProductString)>(kGetProductString)(device, text, length);
}

// The [16] is only a pointer to the compiler and checks nothing; registerAddressLength alone tells
// the library how many of the bytes count.
HidSmbusStatus HidSmbus_AddressReadRequest(HidSmbusDevice device, uint8_t slaveAddress, uint16_t readCount,
                                           uint8_t registerAddressLength, const uint8_t registerAddress[16]) {
    return Loaded<decltype(HidSmbus_AddressReadRequest)>(kAddressReadRequest)(device, slaveAddress, readCount,
                                                                              registerAddressLength, registerAddress);
}

HidSmbusStatus HidSmbus_TransferStatusRequest(HidSmbusDevice device) {
    return Loaded<decltype(HidSmbus_TransferStatusRequest)>(kTransferStatusRequest)(device);
}

// The `status` byte describes the transfer and is separate from the returned HidSmbusStatus: a
// caller has to look at both.
HidSmbusStatus HidSmbus_GetTransferStatusResponse(HidSmbusDevice device, uint8_t *status, uint8_t *detailedStatus,
                                                  uint16_t *retryCount, uint16_t *bytesRead) {
    return Loaded<decltype(HidSmbus_GetTransferStatusResponse)>(kGetTransferStatusResponse)(
        device, status, detailedStatus, retryCount, bytesRead);
}

HidSmbusStatus HidSmbus_ForceReadResponse(HidSmbusDevice device, uint16_t readCount) {
    return Loaded<decltype(HidSmbus_ForceReadResponse)>(kForceReadResponse)(device, readCount);
}

// Both capacity and chunkLength are single bytes, while a read request counts in 16 bits, so a
// long read takes several calls: 300 bytes in chunks of 61 need five, the last with 56.
HidSmbusStatus HidSmbus_GetReadResponse(HidSmbusDevice device, uint8_t *status, uint8_t *chunk, uint8_t capacity,
                                        uint8_t *chunkLength) {
    return Loaded<decltype(HidSmbus_GetReadResponse)>(kGetReadResponse)(device, status, chunk, capacity,
                                                                        chunkLength);
}

// A count above 255 does not fit writeCount and would be narrowed at the call, 256 becoming 0, so
// longer data must be split beforehand.
HidSmbusStatus HidSmbus_WriteRequest(HidSmbusDevice device, uint8_t slaveAddress, const uint8_t *bytes,
                                     uint8_t writeCount) {
    return Loaded<decltype(HidSmbus_WriteRequest)>(kWriteRequest)(device, slaveAddress, bytes, writeCount);
}

}  // extern "C"
