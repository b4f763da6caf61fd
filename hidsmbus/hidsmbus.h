/*
 * The CP2112 host library: the fourteen HidSmbus_ calls that pavo7-update makes.
 *
 * This header is a boundary. pavo7-update links these functions dynamically, so any
 * shared library that implements them with exactly these types and parameters stands in
 * for another without rebuilding the program: our own library over hidapi, the test
 * double under tests/, or the chip maker's library on Windows.
 *
 * Every call returns a status: 0 is success, any other value a failure.
 *
 * hidsmbus/functions.h lists the same fourteen functions as a table, from which what is made for
 * each of them alike comes (the Windows build's binding, the test library's exports); it is
 * checked against the declarations below wherever it is included.
 */
#ifndef HIDSMBUS_HIDSMBUS_H
#define HIDSMBUS_HIDSMBUS_H

#include <stdint.h>

#if defined(_WIN32) && defined(HIDSMBUS_BUILDING_LIBRARY)
#define HIDSMBUS_API __declspec(dllexport)
#elif defined(_WIN32) && defined(HIDSMBUS_NO_DLL_ATTRIBUTES)
/* Plain declarations: in pavo7-update.exe, which loads the library itself and calls it through
   functions of its own, and in test libraries whose exports a module-definition file lists. */
#define HIDSMBUS_API
#elif defined(_WIN32)
#define HIDSMBUS_API __declspec(dllimport)
#else
#define HIDSMBUS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HidSmbusDevice;   /* opaque handle of one opened bridge; NULL = none */
typedef int32_t HidSmbusStatus; /* 0 = success; any other value is a failure */

enum {
    HIDSMBUS_SUCCESS = 0,

    /* HidSmbus_GetString writes at most this many bytes, the terminating NUL included. */
    HIDSMBUS_STRING_CAPACITY = 260,
    /* HidSmbus_GetProductString writes at most this many bytes, the terminating NUL included:
       a CP2112 product string holds at most 30 characters. */
    HIDSMBUS_PRODUCT_STRING_CAPACITY = 31,

    /* String selectors of HidSmbus_GetString. */
    HIDSMBUS_STRING_VENDOR_ID = 1,
    HIDSMBUS_STRING_PRODUCT_ID = 2,
    HIDSMBUS_STRING_DEVICE_PATH = 3,
    HIDSMBUS_STRING_SERIAL_NUMBER = 4,
    HIDSMBUS_STRING_MANUFACTURER = 5,
    HIDSMBUS_STRING_PRODUCT = 6,
    /* Our library's own selector, beyond the chip maker's (whose library refuses it): why the
       last HidSmbus_Open of that device failed, in the words of the system below the library
       (hidapi's reason); empty when it did not fail. */
    HIDSMBUS_STRING_OPEN_FAILURE = 0x80,

    /* The transfer status byte of HidSmbus_GetTransferStatusResponse, as the bridge reports it. */
    HIDSMBUS_TRANSFER_IDLE = 0x00,     /* no transfer started, or its outcome already reported */
    HIDSMBUS_TRANSFER_BUSY = 0x01,     /* the transfer is still running */
    HIDSMBUS_TRANSFER_COMPLETE = 0x02, /* ended; reported once, then idle */
    HIDSMBUS_TRANSFER_ERROR = 0x03     /* ended with an error, e.g. its address not acknowledged */
};

/* Counts the attached devices with this vendor and product ID; they are then addressed by
   index 0 to count - 1. */
HIDSMBUS_API HidSmbusStatus HidSmbus_GetNumDevices(uint32_t *deviceCount, uint16_t vendorId,
                                                                 uint16_t productId);
/* Writes one string of a device that is not opened, chosen by selector, as NUL-terminated
   ASCII of at most HIDSMBUS_STRING_CAPACITY bytes. */
HIDSMBUS_API HidSmbusStatus HidSmbus_GetString(uint32_t deviceIndex, uint16_t vendorId,
                                                             uint16_t productId, char *text, uint32_t selector);
/* Opens the device at that index and fills in its handle. A device that the system does not let
   this process open (no permission) fails with the access-error status, 0x15 in the chip
   maker's numbering and ours. */
HIDSMBUS_API HidSmbusStatus HidSmbus_Open(HidSmbusDevice *device, uint32_t deviceIndex,
                                                        uint16_t vendorId, uint16_t productId);
/* Releases the device; the handle is not valid afterwards. */
HIDSMBUS_API HidSmbusStatus HidSmbus_Close(HidSmbusDevice device);
/* Sets *opened non-zero while the device is open. */
HIDSMBUS_API HidSmbusStatus HidSmbus_IsOpened(HidSmbusDevice device, int32_t *opened);
/* Configures the bridge's SMBus: bit rate in Hz, own slave address (8-bit form), automatic
   read response (0 = off), write and read time-outs in ms, SCL-low time-out (0 = off),
   transfer retries. */
HIDSMBUS_API HidSmbusStatus HidSmbus_SetSmbusConfig(HidSmbusDevice device, uint32_t bitRateHz,
                                                                  uint8_t ownAddress, int32_t autoReadRespond,
                                                                  uint16_t writeTimeoutMs, uint16_t readTimeoutMs,
                                                                  int32_t sclLowTimeout, uint16_t transferRetries);
/* Sets how long the library waits for a transfer status or read response, in ms (0 = forever). */
HIDSMBUS_API HidSmbusStatus HidSmbus_SetTimeouts(HidSmbusDevice device, uint32_t responseTimeoutMs);
/* Writes the bridge's USB product string as NUL-terminated ASCII of at most
   HIDSMBUS_PRODUCT_STRING_CAPACITY bytes, and its length without the NUL. */
HIDSMBUS_API HidSmbusStatus HidSmbus_GetProductString(HidSmbusDevice device, char *text,
                                                                    uint8_t *length);
/* Starts a register read: writes registerAddressLength bytes of registerAddress to the slave,
   then reads readCount bytes from it. The data is fetched with HidSmbus_ForceReadResponse and
   HidSmbus_GetReadResponse. */
HIDSMBUS_API HidSmbusStatus HidSmbus_AddressReadRequest(HidSmbusDevice device, uint8_t slaveAddress,
                                                                      uint16_t readCount,
                                                                      uint8_t registerAddressLength,
                                                                      const uint8_t registerAddress[16]);
/* Asks the bridge for the status of the current or last transfer. */
HIDSMBUS_API HidSmbusStatus HidSmbus_TransferStatusRequest(HidSmbusDevice device);
/* Waits for the answer to HidSmbus_TransferStatusRequest, at most the response time-out:
   the transfer status byte (HIDSMBUS_TRANSFER_...), its detail byte, the number of retries and
   of bytes read. */
HIDSMBUS_API HidSmbusStatus HidSmbus_GetTransferStatusResponse(HidSmbusDevice device, uint8_t *status,
                                                                             uint8_t *detailedStatus,
                                                                             uint16_t *retryCount,
                                                                             uint16_t *bytesRead);
/* Asks the bridge to hand over up to readCount bytes of read data. */
HIDSMBUS_API HidSmbusStatus HidSmbus_ForceReadResponse(HidSmbusDevice device, uint16_t readCount);
/* Waits for one chunk of read data: at most capacity bytes into chunk, their number in
   *chunkLength. Fails once no data comes within the response time-out. */
HIDSMBUS_API HidSmbusStatus HidSmbus_GetReadResponse(HidSmbusDevice device, uint8_t *status,
                                                                   uint8_t *chunk, uint8_t capacity,
                                                                   uint8_t *chunkLength);
/* Starts a write of writeCount bytes (1 to 61) to the slave and returns once the bridge has
   been given the request; the outcome on the bus is not waited for. */
HIDSMBUS_API HidSmbusStatus HidSmbus_WriteRequest(HidSmbusDevice device, uint8_t slaveAddress,
                                                                const uint8_t *bytes, uint8_t writeCount);

#ifdef __cplusplus
}
#endif

#endif
