// A stand-in for the hidapi calls of the host library, linked into the library's tests in
// place of hidapi. It answers like a CP2112 as far as the tests need: version, SMBus
// configuration and product-string feature reports; a transfer status for every status
// request; queued read data for every force send. Tests can also queue input reports of their
// own, make any hidapi call fail, and read what was sent.
#ifndef TESTS_HIDSMBUS_FAKE_HIDAPI_H
#define TESTS_HIDSMBUS_FAKE_HIDAPI_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace fake_hidapi {

using Bytes = std::vector<uint8_t>;

struct FakeDevice {
    std::string path;
    uint16_t vendorId = 0x10C4;
    uint16_t productId = 0x1B23;
    std::wstring serialNumber;
    std::wstring manufacturer;
    std::wstring product;
};

struct Fake {
    std::vector<FakeDevice> devices;
    uint8_t partNumber = 0x0C;
    Bytes productReport;         // feature 0x23 as the chip answers it
    bool takesConfiguration = true;  // whether a set 0x06 changes what a get 0x06 returns
    Bytes configuration = {0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    bool answersStatusRequests = true;
    Bytes transferStatus = {0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02};
    std::deque<Bytes> readData;  // data for the next force sends, one 0x13 report each
    std::deque<Bytes> input;     // input reports waiting to be read
    std::map<std::string, int> failAt;  // hidapi call name -> the call (from 1) that fails; 0 = every
    int openErrno = 0;                  // errno that a failing hid_open_path leaves
    // What happened:
    std::vector<Bytes> written;       // output reports, in order
    std::vector<Bytes> featuresSent;  // feature reports set, in order
    std::vector<int> readTimeouts;    // the timeout of every hid_read_timeout
    std::map<std::string, int> calls;
    int openHandles = 0;
};

// Starts every test afresh.
Fake &Reset();
Fake &State();

}  // namespace fake_hidapi

#endif
