// The host library's fourteen functions as bridge/ calls them: each calls the function of the
// same name in hidsmbus/hidsmbus.h with the same arguments and returns its status, and hands the
// call to the observer (bridge/call_observer.h), if one is set. Internal to bridge/.
#ifndef BRIDGE_HOST_CALLS_H
#define BRIDGE_HOST_CALLS_H

#include <cstdint>

#include "hidsmbus/hidsmbus.h"

HidSmbusStatus CallGetNumDevices(uint32_t *deviceCount, uint16_t vendorId, uint16_t productId);
// `text` has room for HIDSMBUS_STRING_CAPACITY bytes; it holds an empty string if the library
// writes none.
HidSmbusStatus CallGetString(uint32_t deviceIndex, uint16_t vendorId, uint16_t productId, char *text,
                             uint32_t selector);
HidSmbusStatus CallOpen(HidSmbusDevice *device, uint32_t deviceIndex, uint16_t vendorId, uint16_t productId);
HidSmbusStatus CallClose(HidSmbusDevice device);
HidSmbusStatus CallIsOpened(HidSmbusDevice device, int32_t *opened);
HidSmbusStatus CallSetSmbusConfig(HidSmbusDevice device, uint32_t bitRateHz, uint8_t ownAddress,
                                  int32_t autoReadRespond, uint16_t writeTimeoutMs, uint16_t readTimeoutMs,
                                  int32_t sclLowTimeout, uint16_t transferRetries);
HidSmbusStatus CallSetTimeouts(HidSmbusDevice device, uint32_t responseTimeoutMs);
// `text` has room for HIDSMBUS_PRODUCT_STRING_CAPACITY bytes; it holds an empty string if the
// library writes none.
HidSmbusStatus CallGetProductString(HidSmbusDevice device, char *text, uint8_t *length);
HidSmbusStatus CallAddressReadRequest(HidSmbusDevice device, uint8_t slaveAddress, uint16_t readCount,
                                      uint8_t registerAddressLength, const uint8_t registerAddress[16]);
HidSmbusStatus CallTransferStatusRequest(HidSmbusDevice device);
HidSmbusStatus CallGetTransferStatusResponse(HidSmbusDevice device, uint8_t *status, uint8_t *detailedStatus,
                                             uint16_t *retryCount, uint16_t *bytesRead);
HidSmbusStatus CallForceReadResponse(HidSmbusDevice device, uint16_t readCount);
// `chunk` (`capacity` bytes) is zeroed before the call.
HidSmbusStatus CallGetReadResponse(HidSmbusDevice device, uint8_t *status, uint8_t *chunk, uint8_t capacity,
                                   uint8_t *chunkLength);
// Also gives the instant (MonotonicMicroseconds) at which the library returned, before the
// observer was told: the pauses after a write are measured from it, so that an observer never
// moves them.
HidSmbusStatus CallWriteRequest(HidSmbusDevice device, uint8_t slaveAddress, const uint8_t *bytes,
                                uint8_t writeCount, int64_t *returnedAt);

#endif
