// The CP2112 report codec, with report bytes written out.
#include "hidsmbus/reports.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace cp2112;
using Bytes = std::vector<uint8_t>;

// Copies just the first report.size bytes, so a comparison checks the encoded length along with
// the content, and whatever lies in the buffer after that length plays no part.
Bytes Sent(const Report &report) {
    return Bytes(report.bytes.begin(), report.bytes.begin() + static_cast<long>(report.size));
}

TEST(EncodeTest, SmbusConfigurationOfTheUnitsBus) {
    // The values go in by position, so this line depends on the member order of
    // SmbusConfiguration. 50000 is 0xC350 and 1000 is 0x03E8, which gives both bytes of each
    // number a value of their own and makes a swapped byte order show.
    SmbusConfiguration configuration{50000, 0x02, false, 1000, 1000, true, 2};
    Report report;
    // ASSERT rather than EXPECT: after a refusal there is no encoded report worth comparing, so
    // the test stops here.
    ASSERT_EQ(EncodeSmbusConfiguration(configuration, &report), EncodeResult::kOk);
    EXPECT_EQ(Sent(report), (Bytes{
                                0x06,                    // SMBus configuration
                                0x00, 0x00, 0xC3, 0x50,  // clock 50000 Hz, big-endian
                                0x02,                    // own address
                                0x00,                    // auto send read off
                                0x03, 0xE8,              // write time-out 1000 ms
                                0x03, 0xE8,              // read time-out 1000 ms
                                0x01,                    // SCL-low time-out on
                                0x00, 0x02,              // 2 retries
                            }));
}

TEST(EncodeTest, SmbusConfigurationOutOfRangeIsRefused) {
    const SmbusConfiguration good{50000, 0x02, false, 1000, 1000, true, 2};
    Report report;
    // Each case starts again from the good configuration and spoils one field, so the result can
    // only come from that field.
    SmbusConfiguration bad = good;
    // Addresses are in 8-bit form, with bit 0 as the read/write bit. An odd value such as 0x03 is
    // therefore no address.
    bad.ownAddress = 0x03;
    EXPECT_EQ(EncodeSmbusConfiguration(bad, &report), EncodeResult::kBadAddress);
    bad = good;
    bad.clockSpeedHz = 0;
    EXPECT_EQ(EncodeSmbusConfiguration(bad, &report), EncodeResult::kBadValue);
    bad = good;
    // One above 1000, the value that the test before this one has accepted.
    bad.writeTimeoutMs = 1001;
    EXPECT_EQ(EncodeSmbusConfiguration(bad, &report), EncodeResult::kBadValue);
    bad = good;
    bad.retryTime = 1001;
    EXPECT_EQ(EncodeSmbusConfiguration(bad, &report), EncodeResult::kBadValue);
}

TEST(EncodeTest, AddressReadOfTheVersionRegister) {
    // Sixteen bytes are passed but a count of 1 goes with them, so only 0x04 may reach the report,
    // which ends after six bytes.
    const uint8_t registerAddress[16] = {0x04};
    Report report;
    ASSERT_EQ(EncodeDataWriteReadRequest(0x78, 2, registerAddress, 1, &report), EncodeResult::kOk);
    EXPECT_EQ(Sent(report), (Bytes{
                                0x11,        // data write read request
                                0x78,        // slave 7-bit 0x3C, write bit clear
                                0x00, 0x02,  // read 2 bytes, big-endian
                                0x01,        // one register-address byte
                                0x04,        // register 0x04
                            }));
}

TEST(EncodeTest, AddressReadLimits) {
    const uint8_t registerAddress[16] = {};
    Report report;
    // Three ways for an address to be wrong: 0x79 has the read/write bit set, 0xF8 is 7-bit 0x7C,
    // in the range I2C reserves at the top, and 0x00 is the general call address.
    EXPECT_EQ(EncodeDataWriteReadRequest(0x79, 2, registerAddress, 1, &report), EncodeResult::kBadAddress);
    EXPECT_EQ(EncodeDataWriteReadRequest(0xF8, 2, registerAddress, 1, &report), EncodeResult::kBadAddress);
    EXPECT_EQ(EncodeDataWriteReadRequest(0x00, 2, registerAddress, 1, &report), EncodeResult::kBadAddress);
    EXPECT_EQ(EncodeDataWriteReadRequest(0x78, 0, registerAddress, 1, &report), EncodeResult::kBadLength);
    // One above the 512 bytes accepted below.
    EXPECT_EQ(EncodeDataWriteReadRequest(0x78, 513, registerAddress, 1, &report), EncodeResult::kBadLength);
    EXPECT_EQ(EncodeDataWriteReadRequest(0x78, 2, registerAddress, 0, &report), EncodeResult::kBadLength);
    // The array holds 16 bytes, so a count of 17 has to be refused before anything is copied, or
    // the encoder would read past its end.
    EXPECT_EQ(EncodeDataWriteReadRequest(0x78, 2, registerAddress, 17, &report), EncodeResult::kBadLength);
    ASSERT_EQ(EncodeDataWriteReadRequest(0x78, 512, registerAddress, 16, &report), EncodeResult::kOk);
    // 1 report ID + 1 slave address + 2 length bytes + 1 count + 16 register-address bytes = 21.
    EXPECT_EQ(report.size, 21u);
}

TEST(EncodeTest, ForceSendStatusRequestAndCancel) {
    Report report;
    ASSERT_EQ(EncodeDataReadForceSend(2, &report), EncodeResult::kOk);
    EXPECT_EQ(Sent(report), (Bytes{0x12, 0x00, 0x02}));  // force send, 2 bytes big-endian
    // 511 needs both length bytes (1 * 256 + 255), which shows that the high one is filled in too.
    ASSERT_EQ(EncodeDataReadForceSend(0x1FF, &report), EncodeResult::kOk);
    EXPECT_EQ(Sent(report), (Bytes{0x12, 0x01, 0xFF}));
    EXPECT_EQ(EncodeDataReadForceSend(0, &report), EncodeResult::kBadLength);
    // These two take no input that could be refused, so they return the report itself instead of a
    // result code.
    EXPECT_EQ(Sent(EncodeTransferStatusRequest()), (Bytes{0x15, 0x01}));  // status request, "request" byte 1
    EXPECT_EQ(Sent(EncodeCancelTransfer()), (Bytes{0x17, 0x01}));         // cancel, "cancel" byte 1
}

TEST(EncodeTest, DataWriteOfAnIspPacket) {
    // Two leading bytes and the 16 counted ones make 18, the 0x12 in the expected header. The
    // counting values would reveal a byte lost or moved.
    Bytes packet = {0x41, 0x10};
    for (uint8_t i = 0; i < 16; ++i) {
        packet.push_back(i);
    }
    Report report;
    ASSERT_EQ(EncodeDataWrite(0x50, packet.data(), packet.size(), &report), EncodeResult::kOk);
    Bytes expected = {0x14, 0x50, 0x12};  // data write, slave 7-bit 0x28, 18 bytes
    expected.insert(expected.end(), packet.begin(), packet.end());
    EXPECT_EQ(Sent(report), expected);
}

TEST(EncodeTest, DataWriteLimits) {
    // One byte more than a report carries, so that the refused length of 62 still describes memory
    // that exists.
    const Bytes data(62, 0xAA);
    Report report;
    EXPECT_EQ(EncodeDataWrite(0x50, data.data(), 0, &report), EncodeResult::kBadLength);
    EXPECT_EQ(EncodeDataWrite(0x50, data.data(), 62, &report), EncodeResult::kBadLength);
    EXPECT_EQ(EncodeDataWrite(0x51, data.data(), 2, &report), EncodeResult::kBadAddress);
    ASSERT_EQ(EncodeDataWrite(0x50, data.data(), 61, &report), EncodeResult::kOk);
    // Report ID, slave address and length byte take 3 bytes, and 61 data bytes fill the rest of
    // the 64.
    EXPECT_EQ(report.size, 64u);
}

TEST(DecodeTest, TransferStatusResponse) {
    // A report at its full 64 bytes, of which the decoded fields take up the first seven; the
    // zeros after them must not matter.
    Bytes bytes(64, 0);
    const Bytes head = {0x16, 0x02, 0x05, 0x01, 0x02, 0x00, 0x02};  // complete, succeeded, 258 retries, 2 read
    std::copy(head.begin(), head.end(), bytes.begin());
    const auto status = DecodeTransferStatusResponse(bytes.data(), bytes.size());
    // The decoders return an empty optional on refusal, so this has to hold before status is
    // dereferenced.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, kComplete);
    EXPECT_EQ(status->detail, 0x05);
    EXPECT_EQ(status->retries, 258);
    EXPECT_EQ(status->bytesRead, 2);
}

TEST(DecodeTest, DataReadResponse) {
    // The filler differs from every expected value, so a field read from the wrong offset cannot
    // pass by chance.
    Bytes bytes(64, 0xEE);
    bytes[0] = 0x13;  // read response
    bytes[1] = 0x02;  // complete
    bytes[2] = 0x02;  // two bytes
    bytes[3] = 0x01;
    bytes[4] = 0x07;
    const auto response = DecodeDataReadResponse(bytes.data(), bytes.size());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->length, 2);
    EXPECT_EQ(response->data[0], 0x01);
    EXPECT_EQ(response->data[1], 0x07);
}

TEST(DecodeTest, ProductStringToAscii) {
    // The descriptor's length byte counts itself, the type byte and two bytes per character, but
    // not the report ID: 2 + 6 * 2 = 14 = 0x0E. Characters are UTF-16, low byte first.
    const Bytes bytes = {0x23, 0x0E, 0x03, 'P', 0, 'A', 0, 'V', 0, 'O', 0, '-', 0, '7', 0};  // 6 characters
    const auto product = DecodeProductString(bytes.data(), bytes.size());
    ASSERT_TRUE(product);
    EXPECT_STREQ(product->text.data(), "PAVO-7");
    EXPECT_EQ(product->length, 6);

    // The length is 2 + 2 * 2 = 6. U+00E9 lies outside ASCII and comes out as a question mark, so
    // the text keeps one char per character.
    const Bytes wide = {0x23, 0x06, 0x03, 'A', 0, 0xE9, 0x00};  // "A" and e-acute
    ASSERT_TRUE(DecodeProductString(wide.data(), wide.size()));
    EXPECT_STREQ(DecodeProductString(wide.data(), wide.size())->text.data(), "A?");
}

TEST(DecodeTest, VersionAndConfiguration) {
    const Bytes version = {0x05, 0x0C, 0x02};  // CP2112, device version 2
    ASSERT_TRUE(DecodeVersionInformation(version.data(), version.size()));
    EXPECT_EQ(DecodeVersionInformation(version.data(), version.size())->partNumber, 0x0C);
    // The clock is 0x000186A0 = 100000. Time-outs and retries of 0 are accepted, whereas a clock
    // of 0 is refused in the malformed cases below.
    const Bytes defaults = {0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto configuration = DecodeSmbusConfiguration(defaults.data(), defaults.size());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->clockSpeedHz, 100000u);
    EXPECT_EQ(configuration->ownAddress, 0x02);
}

struct Malformed {
    const char *name;
    Bytes bytes;
};

// gtest finds this by argument-dependent lookup and shows the case's name in a failure instead of
// dumping its bytes.
void PrintTo(const Malformed &m, std::ostream *os) { *os << m.name; }

class MalformedTest : public testing::TestWithParam<Malformed> {};

// What a broken device may send: every decoder refuses it without reading past its end.
TEST_P(MalformedTest, IsRefused) {
    const Bytes &b = GetParam().bytes;
    // The || stops at the first decoder that accepts, which already fails the test; a passing case
    // has gone through all five. Each decoder thus also meets the other kinds of report and has to
    // refuse them by their first byte. For the empty case data() may be null, so the size must be
    // checked before any read.
    const bool any = DecodeDataReadResponse(b.data(), b.size()).has_value() ||
                     DecodeTransferStatusResponse(b.data(), b.size()).has_value() ||
                     DecodeProductString(b.data(), b.size()).has_value() ||
                     DecodeVersionInformation(b.data(), b.size()).has_value() ||
                     DecodeSmbusConfiguration(b.data(), b.size()).has_value();
    EXPECT_FALSE(any);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores. Apart from the empty and unknown ones, each case starts with a valid report ID, so
// that the refusal comes from the spoiled field. Limits behind the numbers: a 64-byte read
// response has room for 64 - 3 = 61 data bytes, 30 characters give a descriptor length of 2 + 30 *
// 2 = 62, and 0x03E9 is 1001.
INSTANTIATE_TEST_SUITE_P(
    Reports, MalformedTest,
    testing::Values(Malformed{"Empty", {}},
                    // read response claiming 62 data bytes, one more than the field holds
                    Malformed{"ReadLengthOverField", [] { Bytes b(64, 0); b[0] = 0x13; b[2] = 62; return b; }()},
                    // read response claiming 10 bytes in a 5-byte report
                    Malformed{"ReadLengthOverReport", {0x13, 0x02, 0x0A, 0x01, 0x02}},
                    Malformed{"ReadUnknownState", {0x13, 0x04, 0x00}},
                    Malformed{"StatusTooShort", {0x16, 0x02, 0x05, 0x00}},
                    Malformed{"StatusUnknownState", {0x16, 0x09, 0x05, 0x00, 0x00, 0x00, 0x00}},
                    // product string: odd length, too long for 30 characters, longer than the report,
                    // wrong descriptor type
                    Malformed{"ProductOddLength", {0x23, 0x05, 0x03, 'P', 0, 'A'}},
                    Malformed{"ProductOver30", [] { Bytes b(63, 0); b[0] = 0x23; b[1] = 64; b[2] = 3; return b; }()},
                    Malformed{"ProductOverReport", {0x23, 0x0A, 0x03, 'P', 0}},
                    Malformed{"ProductNotAString", {0x23, 0x04, 0x02, 'P', 0}},
                    Malformed{"VersionTooShort", {0x05, 0x0C}},
                    // configuration with an auto-send flag of 2, and a 14-byte one cut to 13
                    Malformed{"ConfigurationBadFlag", {0x06, 0, 0, 0xC3, 0x50, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0}},
                    Malformed{"ConfigurationTooShort", {0x06, 0, 0, 0xC3, 0x50, 0x02, 0x00, 0, 0, 0, 0, 0, 0}},
                    // configuration fields the chip cannot hold: a clock of 0, an own address that is odd
                    // or 0, time-outs of 1001 ms, 1001 retries
                    Malformed{"ConfigurationClockZero", {0x06, 0, 0, 0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0}},
                    Malformed{"ConfigurationOddOwnAddress", {0x06, 0, 0, 0xC3, 0x50, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0}},
                    Malformed{"ConfigurationOwnAddressZero", {0x06, 0, 0, 0xC3, 0x50, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0}},
                    Malformed{"ConfigurationWriteTimeoutOver",
                              {0x06, 0, 0, 0xC3, 0x50, 0x02, 0x00, 0x03, 0xE9, 0, 0, 0, 0, 0}},
                    Malformed{"ConfigurationReadTimeoutOver",
                              {0x06, 0, 0, 0xC3, 0x50, 0x02, 0x00, 0, 0, 0x03, 0xE9, 0, 0, 0}},
                    Malformed{"ConfigurationRetriesOver",
                              {0x06, 0, 0, 0xC3, 0x50, 0x02, 0x00, 0, 0, 0, 0, 0, 0x03, 0xE9}},
                    Malformed{"UnknownReport", Bytes(64, 0x42)}),
    [](const testing::TestParamInfo<Malformed> &info) { return info.param.name; });

}  // namespace
