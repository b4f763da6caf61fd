// The CP2112's HID reports as the chip's documents name them, and the big-endian fields they
// carry. Pure helpers: no state, no I/O.
#ifndef EMULATOR_WIRE_H
#define EMULATOR_WIRE_H

#include <cstddef>
#include <cstdint>

namespace pavo7emu {

// Report IDs. Byte 0 of every report.
enum ReportId : uint8_t {
    kReportResetDevice = 0x01,         // feature, Set
    kReportVersion = 0x05,             // feature, Get: part number, device version
    kReportSmbusConfig = 0x06,         // feature, Get/Set
    kReportDataRead = 0x10,            // output: read from a slave
    kReportDataWriteRead = 0x11,       // output: write a register address, then read
    kReportDataReadForceSend = 0x12,   // output: hand over buffered read data
    kReportDataReadResponse = 0x13,    // input: read data
    kReportDataWrite = 0x14,           // output: write to a slave
    kReportTransferStatusRequest = 0x15,   // output
    kReportTransferStatusResponse = 0x16,  // input
    kReportCancelTransfer = 0x17,          // output
    kReportManufacturerString = 0x22,      // feature, Get
    kReportProductString = 0x23,           // feature, Get
    kReportSerialString = 0x24,            // feature, Get
};

// Every interrupt report, input or output, is at most 64 bytes, the report ID included; the
// chip sends every input report as a full 64-byte packet.
constexpr size_t kInterruptReportSize = 64;
// Feature report sizes, the report ID included.
constexpr size_t kVersionReportSize = 3;
constexpr size_t kSmbusConfigReportSize = 14;
constexpr size_t kStringReportSize = 63;

// Transfer status, byte 1 (S0) of report 0x16 and the status byte of report 0x13.
enum TransferStatus : uint8_t {
    kStatusIdle = 0x00,
    kStatusBusy = 0x01,
    kStatusComplete = 0x02,
    kStatusError = 0x03,
};

// Detail, byte 2 (S1) of report 0x16: its meaning depends on S0.
enum BusyDetail : uint8_t {
    kBusyAddressAcked = 0x00,
    kBusyAddressNacked = 0x01,  // still retrying
    kBusyReading = 0x02,
    kBusyWriting = 0x03,
};
enum CompleteDetail : uint8_t {
    kCompleteTimeoutAddressNacked = 0x00,
    kCompleteSucceeded = 0x05,  // succeeded after S2 retries
};

// The CP2112 reports part number 0x0C; device version 2 and later know the repeated start that
// report 0x11 needs.
constexpr uint8_t kPartNumber = 0x0C;
constexpr uint8_t kDeviceVersion = 0x02;

// Limits of the data transfer reports; requests outside them are ignored by the chip.
constexpr uint8_t kLowestSlaveAddress = 0x02;   // 8-bit form, bit 0 clear
constexpr uint8_t kHighestSlaveAddress = 0xF7;
constexpr uint16_t kMaxReadLength = 512;
constexpr uint8_t kMaxWriteLength = 61;
constexpr uint8_t kMaxTargetAddressLength = 16;
constexpr uint8_t kMaxResponseData = 61;  // data bytes in one report 0x13
constexpr uint16_t kMaxConfigTimeoutMs = 1000;
constexpr uint16_t kMaxConfigRetries = 1000;
constexpr uint8_t kRequestByte = 0x01;  // byte 1 of reports 0x15 and 0x17

inline uint16_t GetU16BE(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetU32BE(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void PutU16BE(uint8_t *p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}
inline void PutU32BE(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

}  // namespace pavo7emu

#endif
