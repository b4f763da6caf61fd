// The host library over a stand-in for hidapi that answers like a CP2112.
#include <cerrno>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hidsmbus/hidsmbus.h"
#include "hidsmbus/status.h"
#include "tests/hidsmbus/fake_hidapi.h"

namespace {

using fake_hidapi::Bytes;
constexpr uint16_t kVid = 0x10C4;
constexpr uint16_t kPid = 0x1B23;

// Every test starts with one bridge at index 0. Whatever handle is left in device is closed at the
// end, and then the fake's count of open hidapi handles must be zero, which also catches a handle
// leaked by a failed open. A test that closes the device itself sets it to null so that it is not
// closed a second time.
class LibraryTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this initializer is what resets the
    // fake. The reference leads to the global state, so changes made through it are seen by the
    // hidapi functions at once.
    fake_hidapi::Fake &fake = fake_hidapi::Reset();
    HidSmbusDevice device = nullptr;

    void TearDown() override {
        if (device != nullptr) {
            HidSmbus_Close(device);
        }
        EXPECT_EQ(fake_hidapi::State().openHandles, 0) << "every opened hidapi device is closed";
    }

    // Returns void because ASSERT_EQ can only be used in functions that do.
    void Open() { ASSERT_EQ(HidSmbus_Open(&device, 0, kVid, kPid), HIDSMBUS_SUCCESS); }

    // A failure gives a marker text, so that it can be told from a successful but empty string.
    std::string String(uint32_t selector, uint32_t index = 0) {
        char text[HIDSMBUS_STRING_CAPACITY];
        if (HidSmbus_GetString(index, kVid, kPid, text, selector) != HIDSMBUS_SUCCESS) {
            return "<failed>";
        }
        return text;
    }
};

TEST_F(LibraryTest, EnumeratesByVendorAndProduct) {
    // Same vendor but another product, so it must neither be counted nor take up an index: the
    // device added after it is index 1, not 2.
    fake.devices.push_back({"/dev/hidraw8", 0x10C4, 0xEA90, L"1", L"", L"CP2112 HID USB-to-SMBus Bridge"});
    fake.devices.push_back({"/dev/hidraw9", 0x10C4, 0x1B23, L"0057463C", L"Silicon Labs", L"PAVO-7 Bridge"});
    uint32_t count = 0;
    ASSERT_EQ(HidSmbus_GetNumDevices(&count, kVid, kPid), HIDSMBUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(String(HIDSMBUS_STRING_VENDOR_ID), "10C4");
    EXPECT_EQ(String(HIDSMBUS_STRING_PRODUCT_ID), "1B23");
    EXPECT_EQ(String(HIDSMBUS_STRING_DEVICE_PATH), "/dev/hidraw7");
    EXPECT_EQ(String(HIDSMBUS_STRING_SERIAL_NUMBER), "0057463B");
    EXPECT_EQ(String(HIDSMBUS_STRING_MANUFACTURER), "Silicon Labs");
    EXPECT_EQ(String(HIDSMBUS_STRING_PRODUCT), "PAVO-7 Bridge");
    EXPECT_EQ(String(HIDSMBUS_STRING_SERIAL_NUMBER, 1), "0057463C");
    EXPECT_EQ(String(HIDSMBUS_STRING_SERIAL_NUMBER, 2), "<failed>");
    // Device 0 exists, so these two fail because of the selector alone.
    EXPECT_EQ(String(7), "<failed>");
    EXPECT_EQ(String(0), "<failed>");
}

TEST_F(LibraryTest, StringsAreAsciiAndBounded) {
    fake.devices[0].path = std::string(400, 'p');
    // The character é is outside ASCII and has to come back as a question mark, with the
    // characters around it kept.
    fake.devices[0].serialNumber = L"00\u00e9X";
    // Eight guard bytes follow the capacity the library may fill. The path of 400 characters is
    // cut to 259, which leaves byte 259 for the terminator and byte 260 untouched.
    std::string text(HIDSMBUS_STRING_CAPACITY + 8, '#');
    ASSERT_EQ(HidSmbus_GetString(0, kVid, kPid, text.data(), HIDSMBUS_STRING_DEVICE_PATH), HIDSMBUS_SUCCESS);
    EXPECT_EQ(text.find('\0'), size_t{HIDSMBUS_STRING_CAPACITY - 1});
    EXPECT_EQ(text[HIDSMBUS_STRING_CAPACITY], '#') << "nothing written past 260 bytes";
    EXPECT_EQ(String(HIDSMBUS_STRING_SERIAL_NUMBER), "00?X");
}

TEST_F(LibraryTest, OpensOnlyACp2112) {
    // The library learns the part number from feature report 0x05, so the device has to be opened
    // in hidapi before it can be turned down. The check in TearDown then shows that it was closed
    // again.
    fake.partNumber = 0x0B;
    EXPECT_EQ(HidSmbus_Open(&device, 0, kVid, kPid), HIDSMBUS_DEVICE_NOT_SUPPORTED);
    device = nullptr;
    // The fake lists a single device, so index 1 is the first one past the end.
    EXPECT_EQ(HidSmbus_Open(&device, 1, kVid, kPid), HIDSMBUS_DEVICE_NOT_FOUND);
}

TEST_F(LibraryTest, ClosedOrUnknownHandleIsRefused) {
    Open();
    int32_t opened = 0;
    ASSERT_EQ(HidSmbus_IsOpened(device, &opened), HIDSMBUS_SUCCESS);
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(HidSmbus_Close(device), HIDSMBUS_SUCCESS);
    // Taken after the close, so that any report sent through a refused handle shows up as a
    // difference.
    const size_t written = fake.written.size();

    uint8_t status = 0, detail = 0, chunk[61], length = 0;
    uint16_t retries = 0, bytesRead = 0;
    const uint8_t data[2] = {0x02, 0x00};
    char text[HIDSMBUS_PRODUCT_STRING_CAPACITY];
    // Three kinds of bad handle: one that was valid and is closed, one that was never given out,
    // and null. The second points at no object, so the library has to recognise handles without
    // following them.
    for (HidSmbusDevice handle : {device, reinterpret_cast<HidSmbusDevice>(0x1234), HidSmbusDevice{nullptr}}) {
        EXPECT_EQ(HidSmbus_IsOpened(handle, &opened), HIDSMBUS_INVALID_HANDLE);
        // In the first round the variable still holds 1 from the open device, so this shows that
        // the output is cleared even when the handle is refused.
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(HidSmbus_Close(handle), HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_SetSmbusConfig(handle, 50000, 2, 0, 1000, 1000, 1, 2), HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_SetTimeouts(handle, 1000), HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_GetProductString(handle, text, &length), HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_AddressReadRequest(handle, 0x78, 2, 1, data), HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_TransferStatusRequest(handle), HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_GetTransferStatusResponse(handle, &status, &detail, &retries, &bytesRead),
                  HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_ForceReadResponse(handle, 2), HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_GetReadResponse(handle, &status, chunk, 61, &length), HIDSMBUS_INVALID_HANDLE);
        EXPECT_EQ(HidSmbus_WriteRequest(handle, 0x50, data, 2), HIDSMBUS_INVALID_HANDLE);
    }
    EXPECT_EQ(fake.written.size(), written);
    device = nullptr;
}

TEST_F(LibraryTest, ConfigurationIsWrittenAndReadBack) {
    Open();
    ASSERT_EQ(HidSmbus_SetSmbusConfig(device, 50000, 0x02, 0, 1000, 1000, 1, 2), HIDSMBUS_SUCCESS);
    ASSERT_EQ(fake.featuresSent.size(), 1u);
    // Values of more than one byte go out high byte first: 50000 is 00 00 C3 50, each 1000 is 03
    // E8, and the final 2 is 00 02.
    EXPECT_EQ(fake.featuresSent[0], (Bytes{0x06, 0x00, 0x00, 0xC3, 0x50, 0x02, 0x00, 0x03, 0xE8, 0x03, 0xE8, 0x01,
                                          0x00, 0x02}));
    EXPECT_EQ(fake.calls["hid_get_feature_report"], 2) << "the version at open, the configuration read back";
}

TEST_F(LibraryTest, ConfigurationTheChipDidNotTakeFails) {
    Open();
    // The fake still accepts the set report but goes on returning its default configuration, whose
    // first value is 00 01 86 A0 (100000) and not 50000. Only the comparison after reading back
    // can notice that.
    fake.takesConfiguration = false;
    EXPECT_NE(HidSmbus_SetSmbusConfig(device, 50000, 0x02, 0, 1000, 1000, 1, 2), HIDSMBUS_SUCCESS);
    // One above the 1000 used elsewhere, and refused as a bad argument.
    EXPECT_EQ(HidSmbus_SetSmbusConfig(device, 50000, 0x02, 0, 1001, 1000, 1, 2), HIDSMBUS_INVALID_PARAMETER);
}

TEST_F(LibraryTest, ProductString) {
    Open();
    // Four guard bytes behind the capacity show whether the library writes too far.
    char text[HIDSMBUS_PRODUCT_STRING_CAPACITY + 4];
    std::fill(std::begin(text), std::end(text), '#');
    uint8_t length = 0;
    ASSERT_EQ(HidSmbus_GetProductString(device, text, &length), HIDSMBUS_SUCCESS);
    EXPECT_STREQ(text, "PAVO-7 Bridge");
    EXPECT_EQ(length, 13);

    // 30 characters fill the 31 bytes exactly.
    fake.productReport.assign(63, 0);
    fake.productReport[0] = 0x23;
    // Two header bytes and 30 characters of two bytes each: 2 + 60 = 62.
    fake.productReport[1] = 62;
    fake.productReport[2] = 0x03;
    for (int i = 0; i < 30; ++i) {
        fake.productReport[3 + 2 * i] = 'A' + i % 26;
    }
    ASSERT_EQ(HidSmbus_GetProductString(device, text, &length), HIDSMBUS_SUCCESS);
    EXPECT_EQ(length, 30);
    EXPECT_EQ(text[30], '\0');
    // Index 30 holds the terminator, the last of the 31 bytes, so the guard byte at 31 must be
    // unchanged.
    EXPECT_EQ(text[31], '#');

    fake.productReport[1] = 64;  // longer than a string report can hold
    // A length of 64 would mean (64 - 2) / 2 = 31 characters, one more than fits. The call has to
    // fail and not shorten the text.
    EXPECT_EQ(HidSmbus_GetProductString(device, text, &length), HIDSMBUS_DEVICE_IO_FAILED);
}

TEST_F(LibraryTest, VersionReadSendsItsReportsAndGetsTheData) {
    Open();
    // Queued before the force send, because the fake builds the read response while that request
    // is being written.
    fake.readData.push_back({0x01, 0x07});
    // The array has 16 bytes, but the address length passed is 1, so only 04 may appear in the
    // report.
    const uint8_t registerAddress[16] = {0x04};
    ASSERT_EQ(HidSmbus_AddressReadRequest(device, 0x78, 2, 1, registerAddress), HIDSMBUS_SUCCESS);
    ASSERT_EQ(HidSmbus_TransferStatusRequest(device), HIDSMBUS_SUCCESS);
    uint8_t status = 0, detail = 0;
    // Starts at 9 so that the 0 expected below can only come from the response. The fake's status
    // report 16 02 05 00 00 00 02 decodes to status 02, detail 05, no retries and 2 bytes read.
    uint16_t retries = 9, bytesRead = 0;
    ASSERT_EQ(HidSmbus_GetTransferStatusResponse(device, &status, &detail, &retries, &bytesRead), HIDSMBUS_SUCCESS);
    EXPECT_EQ(status, 0x02);
    EXPECT_EQ(detail, 0x05);
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(bytesRead, 2);
    ASSERT_EQ(HidSmbus_ForceReadResponse(device, 2), HIDSMBUS_SUCCESS);
    uint8_t chunk[61] = {};
    uint8_t length = 0;
    ASSERT_EQ(HidSmbus_GetReadResponse(device, &status, chunk, 61, &length), HIDSMBUS_SUCCESS);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(chunk[0], 0x01);
    EXPECT_EQ(chunk[1], 0x07);
    // Comparing the whole list checks the order of the reports as well as their bytes, and that no
    // further report was sent.
    EXPECT_EQ(fake.written, (std::vector<Bytes>{
                                {0x11, 0x78, 0x00, 0x02, 0x01, 0x04},  // address read: slave, 2 bytes, register 04
                                {0x15, 0x01},                          // transfer status request
                                {0x12, 0x00, 0x02},                    // force send of 2 bytes
                            }));
}

TEST_F(LibraryTest, WriteSendsOneReportAndReturnsAtOnce) {
    Open();
    // Two leading bytes and 16 data bytes make the 18 bytes written below, which is the 0x12 in
    // the expected report.
    Bytes packet = {0x41, 0x10};
    for (uint8_t i = 0; i < 16; ++i) {
        packet.push_back(0xA0 + i);
    }
    ASSERT_EQ(HidSmbus_WriteRequest(device, 0x50, packet.data(), 18), HIDSMBUS_SUCCESS);
    Bytes expected = {0x14, 0x50, 0x12};
    expected.insert(expected.end(), packet.begin(), packet.end());
    EXPECT_EQ(fake.written, std::vector<Bytes>{expected});
    // A call that was never made has no entry in the map, and looking it up here yields 0.
    EXPECT_EQ(fake.calls["hid_read_timeout"], 0) << "no status is polled";
}

TEST_F(LibraryTest, WriteOutOfRangeSendsNothing) {
    Open();
    const Bytes data(62, 0x00);
    // Zero is below the allowed range and 62 just above it: a report of 64 bytes has room for 61
    // data bytes after the ID, address and length.
    EXPECT_EQ(HidSmbus_WriteRequest(device, 0x50, data.data(), 0), HIDSMBUS_INVALID_REQUEST_LENGTH);
    EXPECT_EQ(HidSmbus_WriteRequest(device, 0x50, data.data(), 62), HIDSMBUS_INVALID_REQUEST_LENGTH);
    // Addresses are passed in 8-bit form with the lowest bit clear, so an odd one is refused.
    EXPECT_EQ(HidSmbus_WriteRequest(device, 0x51, data.data(), 2), HIDSMBUS_INVALID_PARAMETER);
    // Even, but it stands for the 7-bit address 0x7D, which lies in the range that I2C reserves.
    EXPECT_EQ(HidSmbus_WriteRequest(device, 0xFA, data.data(), 2), HIDSMBUS_INVALID_PARAMETER);
    EXPECT_TRUE(fake.written.empty());
}

TEST_F(LibraryTest, TimeOutComesAfterTheResponseTimeoutAndNoLater) {
    Open();
    // Nothing is queued in the fake, so each read sleeps for as long as the library asks and then
    // returns 0.
    ASSERT_EQ(HidSmbus_SetTimeouts(device, 120), HIDSMBUS_SUCCESS);
    uint8_t status = 0, chunk[61], length = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HidSmbus_GetReadResponse(device, &status, chunk, 61, &length), HIDSMBUS_READ_TIMED_OUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The clock is only used for the lower bound, since a sleep can overrun on a busy machine. The
    // upper bound is taken from the waits requested.
    EXPECT_GE(waited, std::chrono::milliseconds(120));
    // No later: what the library asked hidapi to wait adds up to the time-out (ms rounded up).
    const int asked = std::accumulate(fake.readTimeouts.begin(), fake.readTimeouts.end(), 0);
    EXPECT_GE(asked, 120);
    // Rounding up may add up to 1 ms per read, so three reads, for example, may ask for 123 ms in
    // total.
    EXPECT_LE(asked, 120 + static_cast<int>(fake.readTimeouts.size()));
}

TEST_F(LibraryTest, ReportOfTheOtherKindIsKeptInOrder) {
    Open();
    Bytes first(64, 0), second(64, 0);
    first[0] = second[0] = 0x13;
    first[1] = second[1] = 0x02;
    // Each response carries a single data byte, A1 or A2, by which the order of delivery can be
    // told.
    first[2] = second[2] = 1;
    first[3] = 0xA1;
    second[3] = 0xA2;
    fake.input = {first, second};  // two read responses come before the status
    // The fake appends the status behind the two queued responses, so the library has to read past
    // both of them to find it.
    ASSERT_EQ(HidSmbus_TransferStatusRequest(device), HIDSMBUS_SUCCESS);
    uint8_t status = 0, detail = 0, chunk[61] = {}, length = 0;
    uint16_t retries = 0, bytesRead = 0;
    ASSERT_EQ(HidSmbus_GetTransferStatusResponse(device, &status, &detail, &retries, &bytesRead), HIDSMBUS_SUCCESS);
    EXPECT_EQ(detail, 0x05);
    // By now all three reports have left the fake's queue, so the two responses can only come from
    // what the library set aside. An unchanged count proves it.
    const int reads = fake.calls["hid_read_timeout"];
    ASSERT_EQ(HidSmbus_GetReadResponse(device, &status, chunk, 61, &length), HIDSMBUS_SUCCESS);
    EXPECT_EQ(chunk[0], 0xA1);
    ASSERT_EQ(HidSmbus_GetReadResponse(device, &status, chunk, 61, &length), HIDSMBUS_SUCCESS);
    EXPECT_EQ(chunk[0], 0xA2);
    EXPECT_EQ(fake.calls["hid_read_timeout"], reads) << "both came from what was kept";
    // Shortened because the next read has nothing to find and waits out the full time.
    ASSERT_EQ(HidSmbus_SetTimeouts(device, 20), HIDSMBUS_SUCCESS);
    EXPECT_EQ(HidSmbus_GetReadResponse(device, &status, chunk, 61, &length), HIDSMBUS_READ_TIMED_OUT)
        << "none is delivered twice";
}

TEST_F(LibraryTest, MalformedInputReportIsAReadError) {
    Open();
    Bytes broken(64, 0);
    broken[0] = 0x13;
    broken[1] = 0x02;
    broken[2] = 70;  // more data bytes than a report holds
    fake.input = {broken};
    uint8_t status = 0, chunk[61], length = 0;
    EXPECT_EQ(HidSmbus_GetReadResponse(device, &status, chunk, 61, &length), HIDSMBUS_READ_ERROR);
    // The buffer must hold the 61 bytes a full report can carry. One of 60 is refused as a bad
    // argument, although no report is waiting by then.
    EXPECT_EQ(HidSmbus_GetReadResponse(device, &status, chunk, 60, &length), HIDSMBUS_INVALID_PARAMETER);
}

// Every hidapi call that fails gives a failure status at once.
TEST_F(LibraryTest, FailingHidapiCallsGiveFailures) {
    struct Step {
        const char *hidCall;
        HidSmbusStatus expected;
    };
    for (const Step &step : {Step{"hid_write", HIDSMBUS_DEVICE_IO_FAILED}, Step{"hid_read_timeout", HIDSMBUS_READ_ERROR},
                             Step{"hid_send_feature_report", HIDSMBUS_DEVICE_IO_FAILED},
                             Step{"hid_get_feature_report", HIDSMBUS_DEVICE_IO_FAILED}}) {
        // The handle is null again at the end of each round, so resetting the state here leaves no
        // device open.
        fake_hidapi::Reset();
        Open();
        // Some calls wait in vain: when writes fail, for example, no status is ever queued. A
        // short time-out keeps those rounds quick.
        ASSERT_EQ(HidSmbus_SetTimeouts(device, 50), HIDSMBUS_SUCCESS);
        // Set only after the open, which itself needs a feature report to read the version. Zero
        // makes every later call fail.
        fake_hidapi::State().failAt[step.hidCall] = 0;
        fake_hidapi::State().readData.push_back({0x01, 0x07});
        const uint8_t registerAddress[16] = {0x04};
        uint8_t status = 0, detail = 0, chunk[61], length = 0;
        uint16_t retries = 0, bytesRead = 0;
        char text[HIDSMBUS_PRODUCT_STRING_CAPACITY];
        // Elements of a braced list are evaluated from left to right, so each request runs before
        // the call that reads its response.
        const std::vector<HidSmbusStatus> results = {
            HidSmbus_SetSmbusConfig(device, 50000, 0x02, 0, 1000, 1000, 1, 2),
            HidSmbus_GetProductString(device, text, &length),
            HidSmbus_AddressReadRequest(device, 0x78, 2, 1, registerAddress),
            HidSmbus_TransferStatusRequest(device),
            HidSmbus_GetTransferStatusResponse(device, &status, &detail, &retries, &bytesRead),
            HidSmbus_ForceReadResponse(device, 2),
            HidSmbus_GetReadResponse(device, &status, chunk, 61, &length),
            HidSmbus_WriteRequest(device, 0x50, registerAddress, 2),
        };
        // One matching status is enough, as each hidapi function serves only some of the calls. A
        // failing read, for example, shows up in the two response calls, while the requests can
        // still succeed.
        EXPECT_NE(std::find(results.begin(), results.end(), step.expected), results.end()) << step.hidCall;
        ASSERT_EQ(HidSmbus_Close(device), HIDSMBUS_SUCCESS);
        device = nullptr;
    }
}

// Only a node that the system refuses for lack of permission is an access error; hidapi's
// reason is kept for the device that failed, and the next successful open forgets it.
TEST_F(LibraryTest, RefusedPermissionIsAnAccessErrorWithHidapisReason) {
    struct Case {
        int error;
        HidSmbusStatus expected;
    };
    for (const Case c : {Case{EACCES, HIDSMBUS_DEVICE_ACCESS_ERROR}, Case{EPERM, HIDSMBUS_DEVICE_ACCESS_ERROR},
                         Case{ENOENT, HIDSMBUS_DEVICE_IO_FAILED}, Case{EBUSY, HIDSMBUS_DEVICE_IO_FAILED}}) {
        fake_hidapi::Fake &failing = fake_hidapi::Reset();
        // A second device that is never opened, to check that the reason is kept per device and
        // not for the library as a whole.
        failing.devices.push_back({"/dev/hidraw9", 0x10C4, 0x1B23, L"2", L"", L"PAVO-7"});
        // Only the first open fails, so the later Open succeeds without another reset, which would
        // hide whether the library itself forgets the reason.
        failing.failAt["hid_open_path"] = 1;
        failing.openErrno = c.error;
        EXPECT_EQ(HidSmbus_Open(&device, 0, kVid, kPid), c.expected) << c.error;
        EXPECT_EQ(String(HIDSMBUS_STRING_OPEN_FAILURE, 0), "fake hidapi error");
        // An empty text with a success status, since a failing call would give the marker.
        EXPECT_EQ(String(HIDSMBUS_STRING_OPEN_FAILURE, 1), "") << "another device did not fail";
        Open();
        EXPECT_EQ(String(HIDSMBUS_STRING_OPEN_FAILURE, 0), "");
        ASSERT_EQ(HidSmbus_Close(device), HIDSMBUS_SUCCESS);
        device = nullptr;
    }
}

}  // namespace
