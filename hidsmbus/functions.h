// The fourteen HidSmbus_ functions of hidsmbus/hidsmbus.h, listed once. hidsmbus.h stays the
// contract (what each function does); what is made for every function alike comes from this list
// and is never written out again:
//   - the Windows build's binding (platform/host_library_windows.cpp): each function's lookup in
//     the loaded SLABHIDtoSMBus.dll, the check that none is lacking, and the function of our own
//     that calls it;
//   - the exports of the wine suite's test host library, emulated-pavo7-hostlib.dll
//     (tests/wine/windows_side/CMakeLists.txt reads the names from this file: one entry per
//     line beginning with `X(`).
//
// HIDSMBUS_FUNCTIONS(X) expands to X(name, parameters, arguments) for each function: its name,
// its parameters as hidsmbus.h declares them, and the same parameters' names as a call passes
// them on. Every function returns HidSmbusStatus. Including this header checks each entry against
// its declaration in hidsmbus.h.
#ifndef HIDSMBUS_FUNCTIONS_H
#define HIDSMBUS_FUNCTIONS_H

#include <type_traits>

#include "hidsmbus/hidsmbus.h"

#define HIDSMBUS_FUNCTIONS(X)                                                                                     \
    X(HidSmbus_GetNumDevices, (uint32_t *deviceCount, uint16_t vendorId, uint16_t productId),                     \
      (deviceCount, vendorId, productId))                                                                         \
    X(HidSmbus_GetString, (uint32_t deviceIndex, uint16_t vendorId, uint16_t productId, char *text,               \
                           uint32_t selector),                                                                    \
      (deviceIndex, vendorId, productId, text, selector))                                                         \
    X(HidSmbus_Open, (HidSmbusDevice *device, uint32_t deviceIndex, uint16_t vendorId, uint16_t productId),       \
      (device, deviceIndex, vendorId, productId))                                                                 \
    X(HidSmbus_Close, (HidSmbusDevice device),                                                                    \
      (device))                                                                                                   \
    X(HidSmbus_IsOpened, (HidSmbusDevice device, int32_t *opened),                                                \
      (device, opened))                                                                                           \
    X(HidSmbus_SetSmbusConfig, (HidSmbusDevice device, uint32_t bitRateHz, uint8_t ownAddress,                    \
                                int32_t autoReadRespond, uint16_t writeTimeoutMs, uint16_t readTimeoutMs,         \
                                int32_t sclLowTimeout, uint16_t transferRetries),                                 \
      (device, bitRateHz, ownAddress, autoReadRespond, writeTimeoutMs, readTimeoutMs, sclLowTimeout,              \
       transferRetries))                                                                                          \
    X(HidSmbus_SetTimeouts, (HidSmbusDevice device, uint32_t responseTimeoutMs),                                  \
      (device, responseTimeoutMs))                                                                                \
    X(HidSmbus_GetProductString, (HidSmbusDevice device, char *text, uint8_t *length),                            \
      (device, text, length))                                                                                     \
    X(HidSmbus_AddressReadRequest, (HidSmbusDevice device, uint8_t slaveAddress, uint16_t readCount,              \
                                    uint8_t registerAddressLength, const uint8_t registerAddress[16]),            \
      (device, slaveAddress, readCount, registerAddressLength, registerAddress))                                  \
    X(HidSmbus_TransferStatusRequest, (HidSmbusDevice device),                                                    \
      (device))                                                                                                   \
    X(HidSmbus_GetTransferStatusResponse, (HidSmbusDevice device, uint8_t *status, uint8_t *detailedStatus,       \
                                           uint16_t *retryCount, uint16_t *bytesRead),                            \
      (device, status, detailedStatus, retryCount, bytesRead))                                                    \
    X(HidSmbus_ForceReadResponse, (HidSmbusDevice device, uint16_t readCount),                                    \
      (device, readCount))                                                                                        \
    X(HidSmbus_GetReadResponse, (HidSmbusDevice device, uint8_t *status, uint8_t *chunk, uint8_t capacity,        \
                                 uint8_t *chunkLength),                                                           \
      (device, status, chunk, capacity, chunkLength))                                                             \
    X(HidSmbus_WriteRequest, (HidSmbusDevice device, uint8_t slaveAddress, const uint8_t *bytes,                  \
                              uint8_t writeCount),                                                                \
      (device, slaveAddress, bytes, writeCount))

// Each entry says what hidsmbus.h declares: the same name, return type and parameter types.
#define HIDSMBUS_CHECK_DECLARATION(name, parameters, arguments)                                                   \
    static_assert(std::is_same<decltype(name), HidSmbusStatus parameters>::value,                                 \
                  #name " is declared otherwise in hidsmbus/hidsmbus.h");
HIDSMBUS_FUNCTIONS(HIDSMBUS_CHECK_DECLARATION)
#undef HIDSMBUS_CHECK_DECLARATION

#endif
