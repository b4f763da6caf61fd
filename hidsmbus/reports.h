// The CP2112's HID reports that the host library sends and receives.
//
// Encoders only fill a buffer and decoders only check one: no I/O here. Every report starts
// with its report ID at byte 0; a field's offset below counts from that byte. Multi-byte
// numbers are big-endian except where a field says otherwise. Decoders treat their input as
// untrusted: a wrong report ID, a report too short for its fields or a length field out of
// range gives no result, and nothing is read past the given size.
#ifndef HIDSMBUS_REPORTS_H
#define HIDSMBUS_REPORTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace cp2112 {

// Report IDs, named as the chip's documents name them.
enum ReportId : uint8_t {
    kGetVersionInformation = 0x05,   // feature, get
    kSmbusConfiguration = 0x06,      // feature, get and set
    kDataWriteReadRequest = 0x11,    // output: write a register address, then read ("address read")
    kDataReadForceSend = 0x12,       // output: hand over received data now
    kDataReadResponse = 0x13,        // input: received data
    kDataWrite = 0x14,               // output
    kTransferStatusRequest = 0x15,   // output
    kTransferStatusResponse = 0x16,  // input
    kCancelTransfer = 0x17,          // output
    kProductString = 0x23,           // feature, get
};

// Every report, its ID byte included, fits in one 64-byte USB packet.
constexpr size_t kMaxReportSize = 64;

// Sizes of the fixed-size reports, ID byte included.
constexpr size_t kVersionInformationSize = 3;
constexpr size_t kSmbusConfigurationSize = 14;
constexpr size_t kTransferStatusResponseSize = 7;  // the meaningful bytes; the chip pads to 64
constexpr size_t kStringReportSize = 63;            // manufacturer, product and serial strings

// The part number that a CP2112 reports in its version information.
constexpr uint8_t kCp2112PartNumber = 0x0C;

// Slave addresses are in the 8-bit form (7-bit address << 1, bit 0 the R/W bit, which must be
// 0); the chip acts only on 0x02..0xF7 and silently ignores a request with any other.
constexpr uint8_t kMinSlaveAddress = 0x02;
constexpr uint8_t kMaxSlaveAddress = 0xF7;
// Bytes of one read (address read, force send): 1 to the chip's 512-byte receive buffer.
constexpr uint16_t kMinReadLength = 1;
constexpr uint16_t kMaxReadLength = 512;
// Register-address bytes of one address read.
constexpr size_t kMinRegisterAddressLength = 1;
constexpr size_t kMaxRegisterAddressLength = 16;
// Bytes of one data write: what fits in a 64-byte report after ID, address and length.
constexpr size_t kMinWriteLength = 1;
constexpr size_t kMaxWriteLength = 61;
// Data bytes in one read response: what fits after ID, status and length.
constexpr size_t kMaxReadResponseLength = 61;
// Upper limit of the SMBus write and read time-outs (ms) and of the retry count; 0 = unlimited.
constexpr uint16_t kMaxSmbusTimeoutMs = 1000;
constexpr uint16_t kMaxRetryTime = 1000;
// Characters of a USB string held by the chip (UTF-16LE, two bytes each).
constexpr size_t kMaxStringCharacters = 30;

// An encoded output or feature report: `size` bytes of `bytes` are sent.
struct Report {
    std::array<uint8_t, kMaxReportSize> bytes{};
    size_t size = 0;
};

// Why an encoder refused its arguments; nothing is to be sent then.
enum class EncodeResult {
    kOk,
    kBadAddress,  // slave or own address out of range or odd
    kBadLength,   // read, write or register-address length out of range
    kBadValue,    // another field out of range
};

// Transfer status (S0) in the status and read-response reports.
enum TransferState : uint8_t {
    kIdle = 0x00,
    kBusy = 0x01,
    kComplete = 0x02,
    kCompleteWithError = 0x03,
};

// SMBus configuration, report 0x06. The chip holds it in RAM only.
struct SmbusConfiguration {
    uint32_t clockSpeedHz = 0;     // 0 makes the chip ignore the field
    uint8_t ownAddress = 0;        // the chip's own slave address, 8-bit form
    bool autoSendRead = false;     // push read data without a force send
    uint16_t writeTimeoutMs = 0;   // 0 = none, up to kMaxSmbusTimeoutMs
    uint16_t readTimeoutMs = 0;    // 0 = none, up to kMaxSmbusTimeoutMs
    bool sclLowTimeout = false;    // reset the bus when SCL stays low for more than 25 ms
    uint16_t retryTime = 0;        // 0 = no limit, up to kMaxRetryTime
};
bool operator==(const SmbusConfiguration &a, const SmbusConfiguration &b);

// Version information, report 0x05.
struct VersionInformation {
    uint8_t partNumber = 0;
    uint8_t deviceVersion = 0;
};

// Transfer status response, report 0x16.
struct TransferStatus {
    uint8_t state = kIdle;    // S0, a TransferState
    uint8_t detail = 0;       // S1, meaning depends on S0
    uint16_t retries = 0;     // S2
    uint16_t bytesRead = 0;   // S3
};

// Data read response, report 0x13.
struct ReadResponse {
    uint8_t state = kIdle;    // a TransferState
    uint8_t length = 0;       // valid bytes in data, 0..kMaxReadResponseLength
    std::array<uint8_t, kMaxReadResponseLength> data{};
};

// The product string, report 0x23, as NUL-terminated ASCII.
struct ProductString {
    std::array<char, kMaxStringCharacters + 1> text{};
    uint8_t length = 0;  // characters before the NUL
};

// Set SMBus configuration (feature 0x06): kBadAddress for an own address that is odd or out of
// range, kBadValue for a clock of 0 or a time-out or retry count above its limit.
EncodeResult EncodeSmbusConfiguration(const SmbusConfiguration &configuration, Report *report);
// Data write read request (output 0x11): sends 5 + registerAddressLength bytes.
EncodeResult EncodeDataWriteReadRequest(uint8_t slaveAddress, uint16_t readLength, const uint8_t *registerAddress,
                                        size_t registerAddressLength, Report *report);
// Data read force send (output 0x12).
EncodeResult EncodeDataReadForceSend(uint16_t readLength, Report *report);
// Data write (output 0x14): sends 3 + length bytes.
EncodeResult EncodeDataWrite(uint8_t slaveAddress, const uint8_t *data, size_t length, Report *report);
// Transfer status request (output 0x15).
Report EncodeTransferStatusRequest();
// Cancel transfer (output 0x17).
Report EncodeCancelTransfer();
// The first byte of a get-feature request: the buffer that hidapi fills, `size` bytes long.
Report EncodeGetFeatureRequest(ReportId id, size_t size);

// Decoders of the reports we receive; `size` counts the ID byte.
std::optional<VersionInformation> DecodeVersionInformation(const uint8_t *bytes, size_t size);
// Also rejects field values the chip cannot hold (see SmbusConfiguration).
std::optional<SmbusConfiguration> DecodeSmbusConfiguration(const uint8_t *bytes, size_t size);
std::optional<TransferStatus> DecodeTransferStatusResponse(const uint8_t *bytes, size_t size);
std::optional<ReadResponse> DecodeDataReadResponse(const uint8_t *bytes, size_t size);
// UTF-16LE to ASCII; a character outside printable ASCII becomes '?'.
std::optional<ProductString> DecodeProductString(const uint8_t *bytes, size_t size);

}  // namespace cp2112

#endif
