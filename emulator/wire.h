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

// Where each field of a report sits, counted from the report ID at byte 0. Multi-byte fields are
// big-endian (GetU16BE and the others below).
constexpr size_t kReportIdByte = 0;

// Report 0x05, version information.
namespace version_report {
constexpr size_t kPartNumber = 1;
constexpr size_t kDeviceVersion = 2;
}  // namespace version_report

// Report 0x06, SMBus configuration.
namespace smbus_config {
constexpr size_t kClockSpeed = 1;     // u32, Hz; 0 is not taken
constexpr size_t kOwnAddress = 5;     // 8-bit form, bit 0 clear
constexpr size_t kAutoSendRead = 6;   // 0 or 1
constexpr size_t kWriteTimeout = 7;   // u16, ms, 0 for none
constexpr size_t kReadTimeout = 9;    // u16, ms, 0 for none
constexpr size_t kSclLowTimeout = 11; // 0 or 1
constexpr size_t kRetries = 12;       // u16, address retries, 0 for no limit
}  // namespace smbus_config

// Report 0x11, address read: write a register address, then read after a repeated start.
namespace write_read_request {
constexpr size_t kSlaveAddress = 1;           // 8-bit form
constexpr size_t kReadLength = 2;             // u16, 1..512
constexpr size_t kRegisterAddressLength = 4;  // 1..16
constexpr size_t kRegisterAddress = 5;        // that many bytes, sent in this order
}  // namespace write_read_request

// Report 0x12, hand over the data of the last read.
namespace force_send {
constexpr size_t kReadLength = 1;  // u16, 1..512
constexpr size_t kSize = 3;
}  // namespace force_send

// Report 0x13, read data.
namespace read_response {
constexpr size_t kState = 1;   // a TransferStatus
constexpr size_t kLength = 2;  // data bytes, 0..61
constexpr size_t kData = 3;
}  // namespace read_response

// Report 0x14, write.
namespace write_request {
constexpr size_t kSlaveAddress = 1;  // 8-bit form
constexpr size_t kLength = 2;        // data bytes, 1..61
constexpr size_t kData = 3;          // what goes on the bus after the address
}  // namespace write_request

// Reports 0x15 (transfer status request) and 0x17 (cancel transfer): one byte, kRequestByte.
namespace request_report {
constexpr size_t kRequest = 1;
constexpr size_t kSize = 2;
}  // namespace request_report

// Report 0x16, transfer status.
namespace status_response {
constexpr size_t kState = 1;      // S0, a TransferStatus
constexpr size_t kDetail = 2;     // S1, a BusyDetail or CompleteDetail
constexpr size_t kRetries = 3;    // S2, u16: address retries of the last transfer
constexpr size_t kBytesRead = 5;  // S3, u16: bytes read by the last transfer
}  // namespace status_response

// Reports 0x22 to 0x24: a USB string descriptor.
namespace string_report {
constexpr size_t kDescriptorLength = 1;  // 2 + 2 per character
constexpr size_t kDescriptorType = 2;    // kStringDescriptorType
constexpr size_t kCharacters = 3;        // UTF-16LE
constexpr size_t kBytesPerCharacter = 2;
constexpr uint8_t kStringDescriptorType = 0x03;
constexpr size_t kHeaderSize = 2;        // the length and type bytes
constexpr size_t kMaxCharacters = 30;    // what fits in the report
}  // namespace string_report

// Every interrupt report, input or output, is at most 64 bytes, the report ID included; the
// chip sends every input report as a full 64-byte packet.
constexpr size_t kInterruptReportSize = 64;
// Feature report sizes, the report ID included.
constexpr size_t kVersionReportSize = 3;
constexpr size_t kSmbusConfigReportSize = 14;
constexpr size_t kStringReportSize = 63;

// Transfer status: S0 of report 0x16, and the state byte of report 0x13.
enum TransferStatus : uint8_t {
    kStatusIdle = 0x00,
    kStatusBusy = 0x01,
    kStatusComplete = 0x02,
    kStatusError = 0x03,
};

// The state's name in the unit's log and the checker's differences.
inline const char *TransferStatusName(uint8_t state) {
    switch (state) {
    case kStatusIdle:
        return "idle";
    case kStatusBusy:
        return "busy";
    case kStatusComplete:
        return "complete";
    case kStatusError:
        return "error";
    default:
        return "unknown";
    }
}

// Detail, S1 of report 0x16: its meaning depends on S0.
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
constexpr uint8_t kRequestByte = 0x01;  // request_report::kRequest of reports 0x15 and 0x17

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
