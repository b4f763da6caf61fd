/*
 * Turns field values into CP2112 report bytes and received bytes back into structs, keeping no
 * state between calls. An encoder that can refuse its arguments checks them all before it clears
 * and fills *report, so a refused call leaves the caller's report as it was. A decoder first
 * settles the report ID and size, then the field values, and returns nullopt rather than a partly
 * filled struct. The SMBus configuration goes through the same offsets and range checks in both
 * directions, so whatever its encoder accepts decodes to an equal struct.
 */
#include "hidsmbus/reports.h"

#include <algorithm>

namespace cp2112 {
namespace {

// Field offsets, counted from the report ID at byte 0.
namespace smbus_configuration {
constexpr size_t kClockSpeed = 1;     // u32 BE, Hz
constexpr size_t kOwnAddress = 5;     // 8-bit form
constexpr size_t kAutoSendRead = 6;   // 0 or 1
constexpr size_t kWriteTimeout = 7;   // u16 BE, ms
constexpr size_t kReadTimeout = 9;    // u16 BE, ms
constexpr size_t kSclLowTimeout = 11; // 0 or 1
// The last field: 12 + 2 bytes end at 14, which must stay equal to kSmbusConfigurationSize.
constexpr size_t kRetryTime = 12;     // u16 BE, count
}  // namespace smbus_configuration

namespace data_write_read_request {
constexpr size_t kSlaveAddress = 1;          // 8-bit form
constexpr size_t kReadLength = 2;            // u16 BE
constexpr size_t kRegisterAddressLength = 4; // 1..16
constexpr size_t kRegisterAddress = 5;       // that many bytes, sent in this order
}  // namespace data_write_read_request

namespace data_read_force_send {
constexpr size_t kReadLength = 1;  // u16 BE
constexpr size_t kSize = 3;
}  // namespace data_read_force_send

namespace data_write {
constexpr size_t kSlaveAddress = 1;  // 8-bit form
constexpr size_t kLength = 2;        // 1..61
// With the longest write, 3 + 61 bytes fill the 64-byte report exactly.
constexpr size_t kData = 3;
}  // namespace data_write

// Transfer status request and cancel transfer carry one byte that must be 0x01.
constexpr size_t kCommandOffset = 1;
constexpr uint8_t kCommand = 0x01;
constexpr size_t kCommandReportSize = 2;

namespace version_information {
constexpr size_t kPartNumber = 1;
constexpr size_t kDeviceVersion = 2;
}  // namespace version_information

namespace transfer_status_response {
constexpr size_t kState = 1;      // S0
constexpr size_t kDetail = 2;     // S1
constexpr size_t kRetries = 3;    // S2, u16 BE
constexpr size_t kBytesRead = 5;  // S3, u16 BE
}  // namespace transfer_status_response

namespace data_read_response {
constexpr size_t kState = 1;
constexpr size_t kLength = 2;  // 0..61
constexpr size_t kData = 3;
}  // namespace data_read_response

namespace string_report {
// The descriptor starts at byte 1, after the report ID, so a report must hold 1 + descriptor
// length bytes. Six characters give a length of 14 and need 15 bytes.
constexpr size_t kDescriptorLength = 1;  // USB string descriptor: 2 + 2 * characters
constexpr size_t kDescriptorType = 2;    // 0x03
constexpr size_t kCharacters = 3;        // UTF-16LE
constexpr uint8_t kStringDescriptorType = 0x03;
constexpr size_t kDescriptorHeaderSize = 2;  // the length and type bytes
}  // namespace string_report

constexpr char kUnrepresentable = '?';
constexpr uint16_t kFirstPrintable = 0x20;
// Stops before 0x7F (DEL), which is a control character.
constexpr uint16_t kLastPrintable = 0x7E;

// Writes two bytes, high one first: 1000 (0x03E8) becomes 03 E8. The caller guarantees the room.
void PutU16BigEndian(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// Writes four bytes, highest first: 100000 (0x000186A0) becomes 00 01 86 A0.
void PutU32BigEndian(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

uint16_t GetU16BigEndian(const uint8_t *at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

uint32_t GetU32BigEndian(const uint8_t *at) {
    // Each byte is widened to unsigned 32 bits before the shift; a plain uint8_t would promote to
    // signed int, where a top byte of 0x80 or more reaches the sign bit.
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

// Only the characters of the string report use this order: 41 00 reads as 0x0041, 'A'.
uint16_t GetU16LittleEndian(const uint8_t *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

bool IsSlaveAddress(uint8_t address) {
    // Since bit 0 must be clear, the highest address that passes is 0xF6, although the limit
    // itself is 0xF7.
    return address >= kMinSlaveAddress && address <= kMaxSlaveAddress && (address & 1) == 0;
}

// The chip's own address may be any even 8-bit address but 0.
bool IsOwnAddress(uint8_t address) { return address != 0 && (address & 1) == 0; }

bool IsReadLength(uint16_t length) { return length >= kMinReadLength && length <= kMaxReadLength; }

// A flag byte other than 0 or 1 marks the whole report as malformed instead of being read as true.
bool IsFlag(uint8_t value) { return value <= 1; }

// One upper bound is enough because the states run without gaps from 0 (kIdle) to 3
// (kCompleteWithError); a state added after these has to move the bound.
bool IsTransferState(uint8_t value) { return value <= kCompleteWithError; }

// Field values the chip can hold, apart from the own address: a clock above 0, time-outs and
// the retry count within their limits.
bool HasValidValues(const SmbusConfiguration &configuration) {
    // Time-outs and retry count have no lower bound here, as 0 is a valid setting that means no
    // limit.
    return configuration.clockSpeedHz != 0 && configuration.writeTimeoutMs <= kMaxSmbusTimeoutMs &&
           configuration.readTimeoutMs <= kMaxSmbusTimeoutMs && configuration.retryTime <= kMaxRetryTime;
}

// A received report that has this ID and at least `needed` bytes.
bool HasIdAndSize(const uint8_t *bytes, size_t size, ReportId id, size_t needed) {
    // The order matters: the pointer and size are tested before bytes[0] is read, and each caller
    // asks for at least 3 bytes. Longer reports pass, because the chip may pad what it sends.
    return bytes != nullptr && size >= needed && bytes[0] == id;
}

}  // namespace

// Compares field by field, so a field added to SmbusConfiguration must be added here too, or two
// differing configurations would compare equal.
bool operator==(const SmbusConfiguration &a, const SmbusConfiguration &b) {
    return a.clockSpeedHz == b.clockSpeedHz && a.ownAddress == b.ownAddress && a.autoSendRead == b.autoSendRead &&
           a.writeTimeoutMs == b.writeTimeoutMs && a.readTimeoutMs == b.readTimeoutMs &&
           a.sclLowTimeout == b.sclLowTimeout && a.retryTime == b.retryTime;
}

EncodeResult EncodeSmbusConfiguration(const SmbusConfiguration &configuration, Report *report) {
    using namespace smbus_configuration;
    // The address is judged first: a configuration with both a bad address and a bad value gives
    // kBadAddress.
    if (!IsOwnAddress(configuration.ownAddress)) {
        return EncodeResult::kBadAddress;
    }
    if (!HasValidValues(configuration)) {
        return EncodeResult::kBadValue;
    }
    *report = Report{};
    // The assignment above zeroed all 64 bytes and the size, so nothing from an earlier use of the
    // same Report remains.
    uint8_t *bytes = report->bytes.data();
    bytes[0] = kSmbusConfiguration;
    PutU32BigEndian(bytes + kClockSpeed, configuration.clockSpeedHz);
    bytes[kOwnAddress] = configuration.ownAddress;
    bytes[kAutoSendRead] = configuration.autoSendRead ? 1 : 0;
    PutU16BigEndian(bytes + kWriteTimeout, configuration.writeTimeoutMs);
    PutU16BigEndian(bytes + kReadTimeout, configuration.readTimeoutMs);
    bytes[kSclLowTimeout] = configuration.sclLowTimeout ? 1 : 0;
    PutU16BigEndian(bytes + kRetryTime, configuration.retryTime);
    report->size = kSmbusConfigurationSize;
    return EncodeResult::kOk;
}

EncodeResult EncodeDataWriteReadRequest(uint8_t slaveAddress, uint16_t readLength, const uint8_t *registerAddress,
                                        size_t registerAddressLength, Report *report) {
    using namespace data_write_read_request;
    if (!IsSlaveAddress(slaveAddress)) {
        return EncodeResult::kBadAddress;
    }
    // A missing register address counts as a bad length, like a length of 0 or above 16.
    if (!IsReadLength(readLength) || registerAddress == nullptr ||
        registerAddressLength < kMinRegisterAddressLength || registerAddressLength > kMaxRegisterAddressLength) {
        return EncodeResult::kBadLength;
    }
    *report = Report{};
    uint8_t *bytes = report->bytes.data();
    bytes[0] = kDataWriteReadRequest;
    bytes[kSlaveAddress] = slaveAddress;
    PutU16BigEndian(bytes + kReadLength, readLength);
    // The cast loses nothing, as the length was limited to 16 above.
    bytes[kRegisterAddressLength] = static_cast<uint8_t>(registerAddressLength);
    std::copy_n(registerAddress, registerAddressLength, bytes + kRegisterAddress);
    // Only the register-address bytes in use are sent, as the chip needs no more.
    report->size = kRegisterAddress + registerAddressLength;
    return EncodeResult::kOk;
}

EncodeResult EncodeDataReadForceSend(uint16_t readLength, Report *report) {
    using namespace data_read_force_send;
    if (!IsReadLength(readLength)) {
        return EncodeResult::kBadLength;
    }
    *report = Report{};
    report->bytes[0] = kDataReadForceSend;
    PutU16BigEndian(report->bytes.data() + kReadLength, readLength);
    report->size = kSize;
    return EncodeResult::kOk;
}

EncodeResult EncodeDataWrite(uint8_t slaveAddress, const uint8_t *data, size_t length, Report *report) {
    using namespace data_write;
    if (!IsSlaveAddress(slaveAddress)) {
        return EncodeResult::kBadAddress;
    }
    // An empty write is refused, and a null pointer is reported as kBadLength too.
    if (data == nullptr || length < kMinWriteLength || length > kMaxWriteLength) {
        return EncodeResult::kBadLength;
    }
    *report = Report{};
    uint8_t *bytes = report->bytes.data();
    bytes[0] = kDataWrite;
    bytes[kSlaveAddress] = slaveAddress;
    bytes[kLength] = static_cast<uint8_t>(length);
    // The check above keeps this copy inside the buffer; the fixed-size array itself would not
    // stop a longer one.
    std::copy_n(data, length, bytes + kData);
    report->size = kData + length;
    return EncodeResult::kOk;
}

Report EncodeTransferStatusRequest() {
    // Report's member initializers already zero the buffer, and with no arguments there is nothing
    // to refuse, so the report is returned directly.
    Report report;
    report.bytes[0] = kTransferStatusRequest;
    report.bytes[kCommandOffset] = kCommand;
    report.size = kCommandReportSize;
    return report;
}

Report EncodeCancelTransfer() {
    Report report;
    report.bytes[0] = kCancelTransfer;
    report.bytes[kCommandOffset] = kCommand;
    report.size = kCommandReportSize;
    return report;
}

Report EncodeGetFeatureRequest(ReportId id, size_t size) {
    Report report;
    report.bytes[0] = id;
    // A size above 64 is cut to the buffer's length rather than refused, so the caller must use
    // report.size and not the size it asked for. The bytes after the ID stay zero until the reply
    // overwrites them.
    report.size = std::min(size, kMaxReportSize);
    return report;
}

std::optional<VersionInformation> DecodeVersionInformation(const uint8_t *bytes, size_t size) {
    using namespace version_information;
    // Only ID and size are checked; a part number other than kCp2112PartNumber still decodes, and
    // comparing it is left to the caller.
    if (!HasIdAndSize(bytes, size, kGetVersionInformation, kVersionInformationSize)) {
        return std::nullopt;
    }
    VersionInformation version;
    version.partNumber = bytes[kPartNumber];
    version.deviceVersion = bytes[kDeviceVersion];
    return version;
}

std::optional<SmbusConfiguration> DecodeSmbusConfiguration(const uint8_t *bytes, size_t size) {
    using namespace smbus_configuration;
    // The flag bytes at 6 and 11 are read only after the size test has passed, because || stops at
    // the first true operand.
    if (!HasIdAndSize(bytes, size, kSmbusConfiguration, kSmbusConfigurationSize) ||
        !IsFlag(bytes[kAutoSendRead]) || !IsFlag(bytes[kSclLowTimeout])) {
        return std::nullopt;
    }
    SmbusConfiguration configuration;
    configuration.clockSpeedHz = GetU32BigEndian(bytes + kClockSpeed);
    configuration.ownAddress = bytes[kOwnAddress];
    configuration.autoSendRead = bytes[kAutoSendRead] != 0;
    configuration.writeTimeoutMs = GetU16BigEndian(bytes + kWriteTimeout);
    configuration.readTimeoutMs = GetU16BigEndian(bytes + kReadTimeout);
    configuration.sclLowTimeout = bytes[kSclLowTimeout] != 0;
    configuration.retryTime = GetU16BigEndian(bytes + kRetryTime);
    // These are the checks the encoder makes, here applied to the decoded numbers: an own address
    // of 0 or a clock of 0 gives no result.
    if (!IsOwnAddress(configuration.ownAddress) || !HasValidValues(configuration)) {
        return std::nullopt;
    }
    return configuration;
}

std::optional<TransferStatus> DecodeTransferStatusResponse(const uint8_t *bytes, size_t size) {
    using namespace transfer_status_response;
    // A state byte of 0x04 or more is rejected, so callers can treat state as a TransferState. The
    // detail byte is passed on unchecked, as its meaning depends on the state.
    if (!HasIdAndSize(bytes, size, kTransferStatusResponse, kTransferStatusResponseSize) ||
        !IsTransferState(bytes[kState])) {
        return std::nullopt;
    }
    TransferStatus status;
    status.state = bytes[kState];
    status.detail = bytes[kDetail];
    status.retries = GetU16BigEndian(bytes + kRetries);
    status.bytesRead = GetU16BigEndian(bytes + kBytesRead);
    return status;
}

std::optional<ReadResponse> DecodeDataReadResponse(const uint8_t *bytes, size_t size) {
    using namespace data_read_response;
    // Only the three header bytes are required at first; how many data bytes must follow is known
    // once the length byte can be read.
    if (!HasIdAndSize(bytes, size, kDataReadResponse, kData) || !IsTransferState(bytes[kState])) {
        return std::nullopt;
    }
    // A length of 10 needs a report of at least 13 bytes, while 0 is accepted with the header
    // alone and gives an empty response.
    const uint8_t length = bytes[kLength];
    // The length must fit the report as received, not only the 61-byte field.
    if (length > kMaxReadResponseLength || size < kData + length) {
        return std::nullopt;
    }
    ReadResponse response;
    response.state = bytes[kState];
    response.length = length;
    // Bytes of response.data past the length stay zero, and padding in the received report is not
    // copied.
    std::copy_n(bytes + kData, length, response.data.begin());
    return response;
}

std::optional<ProductString> DecodeProductString(const uint8_t *bytes, size_t size) {
    using namespace string_report;
    if (!HasIdAndSize(bytes, size, kProductString, kCharacters) || bytes[kDescriptorType] != kStringDescriptorType) {
        return std::nullopt;
    }
    // The descriptor length counts its own two header bytes and two bytes per character.
    const size_t descriptorLength = bytes[kDescriptorLength];
    // The lower bound keeps the subtraction below from wrapping around, and an odd length would
    // split a character. The longest descriptor, 2 + 2 * 30 = 62 bytes, needs a 63-byte report.
    if (descriptorLength < kDescriptorHeaderSize || descriptorLength % 2 != 0 ||
        descriptorLength > kDescriptorHeaderSize + 2 * kMaxStringCharacters ||
        size < kDescriptorLength + descriptorLength) {
        return std::nullopt;
    }
    ProductString product;
    // A descriptor length of 14 gives (14 - 2) / 2 = 6 characters; 2 gives an empty string.
    product.length = static_cast<uint8_t>((descriptorLength - kDescriptorHeaderSize) / 2);
    for (size_t i = 0; i < product.length; ++i) {
        const uint16_t unit = GetU16LittleEndian(bytes + kCharacters + 2 * i);
        // Works on single UTF-16 units, so a character stored as a surrogate pair becomes two '?'.
        product.text[i] =
            unit >= kFirstPrintable && unit <= kLastPrintable ? static_cast<char>(unit) : kUnrepresentable;
    }
    // The array has one place more than kMaxStringCharacters, so the terminator fits even after 30
    // characters.
    product.text[product.length] = '\0';
    return product;
}

}  // namespace cp2112
