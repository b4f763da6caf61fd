/*
 * Implements the hidapi functions over one global state object, so a test sets up the answers
 * before a library call and reads what was sent afterwards. A written report is recorded and may
 * queue an input report at once, which a later timed read takes from the front; feature reports
 * are answered straight from the state. Most entry points first pass a shared check that counts
 * the call and can make it fail. All handles share the same state, so it has to be reset before
 * each test.
 */
#include "tests/hidsmbus/fake_hidapi.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>

// hidapi's header leaves this type incomplete, so it can be defined here. A handle is made with
// new in hid_open_path and deleted in hid_close.
struct hid_device_ {
    int index;
};

namespace fake_hidapi {
namespace {

Fake fake;

// Counts the call and tells whether it is to fail.
bool Fails(const char *call) {
    // The count goes up before the lookup, so the first call is number 1. With failAt set to 2,
    // the first call passes, the second fails and the third passes again.
    const int number = ++fake.calls[call];
    const auto found = fake.failAt.find(call);
    return found != fake.failAt.end() && (found->second == 0 || found->second == number);
}

// Allocated with calloc because hid_free_enumeration releases it with free. The extra zeroed
// element is the terminator, as only the characters themselves are copied.
wchar_t *Copy(const std::wstring &text) {
    auto *copy = static_cast<wchar_t *>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, text.c_str(), text.size());
    return copy;
}

// Runs inside hid_write, so the response is already queued when the write returns. Other report
// IDs, such as 0x14 for a write, queue nothing.
void Answer(const Bytes &request) {
    if (request.empty()) {
        return;
    }
    if (request[0] == 0x15 && fake.answersStatusRequests) {
        fake.input.push_back(fake.transferStatus);
    } else if (request[0] == 0x12 && !fake.readData.empty()) {
        Bytes response(64, 0);
        response[0] = 0x13;
        response[1] = 0x02;
        // The length comes from the queued data, not from the size the request asks for. Data 01
        // 07 gives 13 02 02 01 07 and then zeros; at most 61 bytes fit behind the three header
        // bytes.
        response[2] = static_cast<uint8_t>(fake.readData.front().size());
        std::copy(fake.readData.front().begin(), fake.readData.front().end(), response.begin() + 3);
        fake.readData.pop_front();
        fake.input.push_back(response);
    }
}

}  // namespace

Fake &Reset() {
    // Assigned in place, so references returned by earlier calls stay valid and see the fresh
    // state.
    fake = Fake();
    fake.devices.push_back({"/dev/hidraw7", 0x10C4, 0x1B23, L"0057463B", L"Silicon Labs", L"PAVO-7 Bridge"});
    const std::string product = "PAVO-7 Bridge";
    fake.productReport.assign(63, 0);
    fake.productReport[0] = 0x23;
    // The length covers itself, the type byte and two bytes per character: 13 characters give 2 +
    // 26 = 28.
    fake.productReport[1] = static_cast<uint8_t>(2 + 2 * product.size());
    fake.productReport[2] = 0x03;
    for (size_t i = 0; i < product.size(); ++i) {
        // Only the low byte is set; the high byte of each UTF-16 character stays zero from the
        // assign above.
        fake.productReport[3 + 2 * i] = static_cast<uint8_t>(product[i]);
    }
    return fake;
}

Fake &State() {
    return fake;
}

}  // namespace fake_hidapi

using fake_hidapi::Bytes;
using fake_hidapi::fake;
using fake_hidapi::Fails;

extern "C" {

int hid_init(void) {
    return Fails("hid_init") ? -1 : 0;
}

int hid_exit(void) {
    return 0;
}

hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    if (Fails("hid_enumerate")) {
        return nullptr;
    }
    hid_device_info *first = nullptr;
    // Points at the link to fill next, so the list keeps the order of fake.devices, on which
    // device indexes depend.
    hid_device_info **next = &first;
    for (const auto &device : fake.devices) {
        // A vendor or product ID of zero matches any device, as in hidapi.
        if ((vendor_id != 0 && device.vendorId != vendor_id) || (product_id != 0 && device.productId != product_id)) {
            continue;
        }
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(device.path.c_str());
        info->vendor_id = device.vendorId;
        info->product_id = device.productId;
        info->serial_number = fake_hidapi::Copy(device.serialNumber);
        info->manufacturer_string = fake_hidapi::Copy(device.manufacturer);
        info->product_string = fake_hidapi::Copy(device.product);
        *next = info;
        next = &info->next;
    }
    return first;
}

void hid_free_enumeration(hid_device_info *devices) {
    while (devices != nullptr) {
        // Read before the node is freed, since the link lies inside it.
        hid_device_info *next = devices->next;
        std::free(devices->path);
        std::free(devices->serial_number);
        std::free(devices->manufacturer_string);
        std::free(devices->product_string);
        std::free(devices);
        devices = next;
    }
}

hid_device *hid_open_path(const char *path) {
    if (Fails("hid_open_path")) {
        errno = fake.openErrno;
        return nullptr;
    }
    for (size_t i = 0; i < fake.devices.size(); ++i) {
        if (fake.devices[i].path == path) {
            ++fake.openHandles;
            return new hid_device_{static_cast<int>(i)};
        }
    }
    return nullptr;
}

void hid_close(hid_device *device) {
    --fake.openHandles;
    delete device;
}

// A failing write is neither recorded nor answered.
int hid_write(hid_device *, const unsigned char *data, size_t length) {
    if (Fails("hid_write")) {
        return -1;
    }
    const Bytes report(data, data + length);
    fake.written.push_back(report);
    fake_hidapi::Answer(report);
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device *, unsigned char *data, size_t length, int milliseconds) {
    // Recorded before the failure check, so failing reads are listed too.
    fake.readTimeouts.push_back(milliseconds);
    if (Fails("hid_read_timeout")) {
        return -1;
    }
    if (fake.input.empty()) {
        // Nothing will come: wait as a device with nothing to say makes hidapi wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(milliseconds, 0)));
        return 0;
    }
    const Bytes report = fake.input.front();
    // The whole report is taken off the queue, so bytes beyond the caller's buffer are dropped and
    // do not turn up in the next read.
    fake.input.pop_front();
    const size_t size = std::min(length, report.size());
    std::memcpy(data, report.data(), size);
    return static_cast<int>(size);
}

int hid_send_feature_report(hid_device *, const unsigned char *data, size_t length) {
    if (Fails("hid_send_feature_report")) {
        return -1;
    }
    const Bytes report(data, data + length);
    fake.featuresSent.push_back(report);
    // A refused configuration is still recorded and still reported as sent, so only reading it
    // back reveals the refusal.
    if (report[0] == 0x06 && fake.takesConfiguration) {
        fake.configuration = report;
    }
    return static_cast<int>(length);
}

int hid_get_feature_report(hid_device *, unsigned char *data, size_t length) {
    if (Fails("hid_get_feature_report")) {
        return -1;
    }
    Bytes report;
    // The caller puts the wanted report ID in the first byte; the same buffer then receives the
    // answer, ID included.
    switch (data[0]) {
    case 0x05:
        report = {0x05, fake.partNumber, 0x02};
        break;
    case 0x06:
        report = fake.configuration;
        break;
    case 0x23:
        report = fake.productReport;
        break;
    default:
        return -1;  // the chip stalls an unknown report
    }
    const size_t size = std::min(length, report.size());
    std::memcpy(data, report.data(), size);
    return static_cast<int>(size);
}

const wchar_t *hid_error(hid_device *) {
    return L"fake hidapi error";
}

}  // extern "C"
