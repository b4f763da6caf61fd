// The one CP2112 bridge of a run and the SMBus transfers made through it. This is the only
// code that calls the host library; everything else reaches the unit through these seven
// operations. They print nothing and report by their result: 0 for success, -1 for failure
// (SmbusRead: the number of bytes received, or -1).
#ifndef BRIDGE_BRIDGE_H
#define BRIDGE_BRIDGE_H

#include <cstddef>
#include <cstdint>

#include "hidsmbus/hidsmbus.h"

// Room that a product-string buffer must have for ReadProductString.
constexpr size_t kProductStringCapacity = HIDSMBUS_PRODUCT_STRING_CAPACITY;

// The most bytes one read response may carry; a read asks the library for chunks of this size.
constexpr uint8_t kReadChunkCapacity = 61;
// A read of `count` bytes may bring up to this many more, since its last chunk is taken whole.
constexpr size_t kReadOverrunBytes = kReadChunkCapacity - 1;
// SmbusRead accepts read counts from 1 to this: its 8-bit running total then never wraps.
constexpr uint16_t kMaxReadCount = 255 - kReadOverrunBytes;

// Room that a buffer for a serial number, node path or reason must have.
constexpr size_t kDeviceStringCapacity = HIDSMBUS_STRING_CAPACITY;

// Whether a bridge's USB product string names a PAVO-7: it begins with "PAVO-7".
bool IsPavo7Product(const char *product);

// Opens the first CP2112 with our vendor and product ID whose serial number can be read. When
// `serial` is given (kDeviceStringCapacity bytes), it receives that serial number.
int OpenDevice(char *serial = nullptr);

// Finding and opening one bridge among several, for choosing a unit and for listing them. The
// bridges with our vendor and product ID are numbered from 0 in the order the library lists them.

// Writes the number of attached bridges into *count.
int CountDevices(uint32_t *count);

// Writes the serial number of bridge `index` into `serial` (kDeviceStringCapacity bytes).
int ReadSerialNumber(uint32_t index, char *serial);

// Writes the index of the first bridge whose serial number is `serial` into *index; -1 when no
// attached bridge has it.
int FindDeviceWithSerial(const char *serial, uint32_t *index);

// Writes the device path of bridge `index` into `path` (kDeviceStringCapacity bytes): the
// system's name for it (a hidraw node on Linux), which tells bridges apart whatever their serial
// numbers. The chip maker's library gives it as it gives the serial number.
int ReadDevicePath(uint32_t index, char *path);

// Writes the USB product string of bridge `index` into `product` (kDeviceStringCapacity bytes),
// read from the system's list of devices: the bridge is not opened.
int ReadListedProduct(uint32_t index, char *product);

// Writes the index of the bridge whose device path is `path` into *index; -1 when no attached
// bridge has it.
int FindDeviceWithPath(const char *path, uint32_t *index);

// Opens bridge `index` as OpenDevice opens the first.
int OpenDeviceAt(uint32_t index);

// What OpenDeviceWithSerial and OpenDeviceWithPath return when no attached bridge has the serial
// number or device path.
constexpr int kNoSuchBridge = -2;

// Open the bridge with this serial number, or with this device path (writing its serial number
// into `serial`, kDeviceStringCapacity bytes, empty when it cannot be read): 0, kNoSuchBridge, or
// -1 when it cannot be opened. The library opens a bridge by its place in the list, which changes
// when a bridge is plugged in or out between the call that finds the place and the one that
// opens it: the bridge opened is checked to be still listed there with that serial number or
// path, and is closed and found again when it is not, so that another unit is never kept open.
int OpenDeviceWithSerial(const char *serial);
int OpenDeviceWithPath(const char *path, char *serial);

// After OpenDevice or OpenDeviceAt failed: 0 when the bridge was found but the system refused
// access to it (the library's access-error status), with the bridge's node path in `path` and
// the library's reason in `reason` (kDeviceStringCapacity bytes each; the reason is empty when
// the library gives none); -1 when the open failed for another reason.
int DescribeRefusedAccess(char *path, char *reason);

// Sets up the bridge's SMBus for the unit: 50 kHz, 1000 ms time-outs, 2 retries.
int ConfigureDevice();

// Writes the bridge's USB product string into `text`, which has room for
// kProductStringCapacity bytes. On -1 the content of `text` is not to be used.
int ReadProductString(char *text);

// Writes `reg` to the slave at `slaveAddress` (8-bit form) and reads `count` bytes (1 to
// kMaxReadCount) from it into `destination`, which holds `capacity` bytes. Returns the number
// of bytes received, which exceeds `count` when the last chunk brought more than was missing,
// or -1. Before it fetches the data it asks the bridge for the read's status, again while the
// bridge answers busy or idle, for at most the response time-out (1000 ms from the request), and
// then fetches whatever the status says. A chunk that would not fit in `destination`, or that is
// longer than asked for, fails the read; chunks that came before a failure stay in `destination`.
int SmbusRead(uint8_t slaveAddress, uint16_t count, uint8_t reg, uint8_t *destination, size_t capacity);

// Writes `count` bytes to the slave at `slaveAddress` (8-bit form) and then pauses 5 ms, so that
// the bus and the slave are free again for the next command. 0 means the bridge took the
// request, not that the slave acknowledged it.
int SmbusWrite(uint8_t slaveAddress, const uint8_t *bytes, uint8_t count);

// Writes as SmbusWrite does, and succeeds only when the bridge reports the transfer complete:
// the slave acknowledged its address and every byte. Once the transfer can have ended on the
// bus, the bridge is asked for its status, again while it is busy; an error, an idle bridge
// (the request was never started), a failing status call, or no final status within the
// response time-out (1000 ms from the write) fails it at once. On success it returns no sooner
// than 5 ms after the bridge took the write, as SmbusWrite does: the status is asked within that
// time. Nothing is retried; the chip's own address retries (ConfigureDevice) are the only ones.
// What the slave then does with the bytes is not known.
int SmbusWriteConfirmed(uint8_t slaveAddress, const uint8_t *bytes, uint8_t count);

// Closes the bridge. Afterwards every operation fails without reaching the library.
int CloseDevice();

#endif
