// The fourteen HidSmbus_ functions over hidapi: each call encodes the CP2112 report it needs,
// hands it to hidapi, and decodes what comes back. Not thread-safe beyond one lock around every
// call, which is all that a single-threaded caller needs.
#include "hid_transport.h"  // hidapi, or the transport that offers its interface (the build chooses)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hidsmbus/functions.h"  // its list of the functions, checked here against hidsmbus.h
#include "hidsmbus/hidsmbus.h"
#include "hidsmbus/hidsmbus_extension.h"
#include "hidsmbus/monotonic_clock.h"
#include "hidsmbus/reports.h"
#include "hidsmbus/status.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr HidSmbusStatus kSuccess = HIDSMBUS_SUCCESS;

// How long GetTransferStatusResponse and GetReadResponse wait for their report unless
// SetTimeouts says otherwise; 0 would mean for ever.
constexpr uint32_t kDefaultResponseTimeoutMs = 1000;
// Reports of the kind not being waited for that are kept for the call that wants them. A chip
// sends one per request, so more than this means a device gone wrong: the oldest are dropped.
constexpr size_t kMaxKeptReports = 64;
// Reports dropped at most before a request that starts an exchange. hidraw queues at most 64
// input reports per open node, so this many reads empty whatever had arrived; a device that is
// still sending after that is not a CP2112 answering requests, and the request goes out anyway.
constexpr int kMaxDrainedReports = 64;
// GetReadResponse needs room for a whole read response.
constexpr uint8_t kMinChunkCapacity = cp2112::kMaxReadResponseLength;

struct InputReport {
    std::array<uint8_t, cp2112::kMaxReportSize> bytes{};
    size_t size = 0;
};

struct Device {
    hid_device *hid = nullptr;
    uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs;
    std::deque<InputReport> keptStatus;  // 0x16 reports that arrived while 0x13 was awaited
    std::deque<InputReport> keptRead;    // 0x13 reports that arrived while 0x16 was awaited
};

struct EnumeratedDevice {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
};

std::mutex libraryLock;
bool hidStarted = false;
// Open devices by handle value. Handle values are counted up and never reused, so a closed
// handle can never name another device, and a handle is looked up, never dereferenced.
std::map<uintptr_t, std::unique_ptr<Device>> openDevices;
uintptr_t lastHandle = 0;
// The node that the last HidSmbus_Open could not open, and hidapi's reason.
std::string failedOpenPath;
std::string failedOpenReason;

// Who is told of every report exchange (HidSmbusExtension_SetReportObserver); set and used under
// the library's lock.
HidSmbusReportObserver reportObserver = nullptr;
void *reportObserverContext = nullptr;

using hidsmbus::MonotonicNanoseconds;

// The four hidapi calls that exchange reports, each told to the observer when there is one.
// `received` says whether the report's bytes are what came back (as many as hidapi returned)
// rather than what was sent (all of them).
template <typename HidCall>
int Exchange(HidSmbusReportKind kind, const uint8_t *bytes, size_t length, bool received, HidCall call) {
    if (reportObserver == nullptr) {
        return call();
    }
    HidSmbusReportRecord record{};
    record.kind = kind;
    record.startNs = MonotonicNanoseconds();
    record.result = call();
    record.endNs = MonotonicNanoseconds();
    record.bytes = bytes;
    record.length = !received ? length : record.result > 0 ? std::min(static_cast<size_t>(record.result), length) : 0;
    reportObserver(&record, reportObserverContext);
    return record.result;
}

int WriteReport(hid_device *hid, const uint8_t *bytes, size_t length) {
    return Exchange(HIDSMBUS_REPORT_WRITE, bytes, length, false, [&] { return hid_write(hid, bytes, length); });
}

int ReadReport(hid_device *hid, uint8_t *bytes, size_t length, int timeoutMs) {
    return Exchange(HIDSMBUS_REPORT_READ, bytes, length, true,
                    [&] { return hid_read_timeout(hid, bytes, length, timeoutMs); });
}

int SendFeatureReport(hid_device *hid, const uint8_t *bytes, size_t length) {
    return Exchange(HIDSMBUS_REPORT_SET_FEATURE, bytes, length, false,
                    [&] { return hid_send_feature_report(hid, bytes, length); });
}

int GetFeatureReport(hid_device *hid, uint8_t *bytes, size_t length) {
    return Exchange(HIDSMBUS_REPORT_GET_FEATURE, bytes, length, true,
                    [&] { return hid_get_feature_report(hid, bytes, length); });
}

// hidapi failures, mapped to our statuses in one place.
HidSmbusStatus OutputStatus(int hidResult) {
    return hidResult < 0 ? HidSmbusStatus{HIDSMBUS_DEVICE_IO_FAILED} : kSuccess;
}
HidSmbusStatus FeatureStatus(int hidResult) {
    return hidResult < 0 ? HidSmbusStatus{HIDSMBUS_DEVICE_IO_FAILED} : kSuccess;
}
HidSmbusStatus InputStatus(int hidResult) {
    return hidResult < 0 ? HidSmbusStatus{HIDSMBUS_READ_ERROR} : kSuccess;
}
HidSmbusStatus EncodeStatus(cp2112::EncodeResult result) {
    switch (result) {
    case cp2112::EncodeResult::kOk:
        return HIDSMBUS_SUCCESS;
    case cp2112::EncodeResult::kBadLength:
        return HIDSMBUS_INVALID_REQUEST_LENGTH;
    case cp2112::EncodeResult::kBadAddress:
    case cp2112::EncodeResult::kBadValue:
        break;
    }
    return HIDSMBUS_INVALID_PARAMETER;
}

bool StartHid() {
    if (!hidStarted) {
        hidStarted = hid_init() == 0;
    }
    return hidStarted;
}

Device *Find(HidSmbusDevice handle) {
    const auto found = openDevices.find(reinterpret_cast<uintptr_t>(handle));
    return found == openDevices.end() ? nullptr : found->second.get();
}

// hidapi's wide strings as ASCII; anything else becomes '?'.
std::string Ascii(const wchar_t *text) {
    std::string ascii;
    for (; text != nullptr && *text != L'\0'; ++text) {
        ascii += *text >= 0x20 && *text <= 0x7E ? static_cast<char>(*text) : '?';
    }
    return ascii;
}

// The bridges with these IDs, each once, in the order hidapi first lists them. hidapi lists
// one entry per top-level collection of a device's report descriptor; entries that share a
// device path are one device, and the first entry stands for it.
std::vector<EnumeratedDevice> Enumerate(uint16_t vendorId, uint16_t productId) {
    std::vector<EnumeratedDevice> devices;
    hid_device_info *list = hid_enumerate(vendorId, productId);
    for (const hid_device_info *info = list; info != nullptr; info = info->next) {
        EnumeratedDevice device;
        device.path = info->path != nullptr ? info->path : "";
        const auto samePath = [&device](const EnumeratedDevice &listed) { return listed.path == device.path; };
        if (std::any_of(devices.begin(), devices.end(), samePath)) {
            continue;
        }
        device.vendorId = info->vendor_id;
        device.productId = info->product_id;
        device.serialNumber = Ascii(info->serial_number);
        device.manufacturer = Ascii(info->manufacturer_string);
        device.product = Ascii(info->product_string);
        devices.push_back(device);
    }
    hid_free_enumeration(list);
    return devices;
}

std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

HidSmbusStatus Send(Device &device, const cp2112::Report &report) {
    return OutputStatus(WriteReport(device.hid, report.bytes.data(), report.size));
}

HidSmbusStatus GetFeature(Device &device, cp2112::ReportId id, size_t size, cp2112::Report *report) {
    *report = cp2112::EncodeGetFeatureRequest(id, size);
    const int received = GetFeatureReport(device.hid, report->bytes.data(), report->size);
    if (received < 0) {
        return FeatureStatus(received);
    }
    report->size = std::min(static_cast<size_t>(received), report->size);
    return HIDSMBUS_SUCCESS;
}

// Waits for the next input report with `wanted` as its ID: first among those kept, then from
// the device until the response time-out has passed. Reports of the other kind are kept in
// order until the next exchange starts; any other report is dropped.
HidSmbusStatus Receive(Device &device, cp2112::ReportId wanted, InputReport *report) {
    std::deque<InputReport> &keptWanted =
        wanted == cp2112::kTransferStatusResponse ? device.keptStatus : device.keptRead;
    std::deque<InputReport> &keptOther =
        wanted == cp2112::kTransferStatusResponse ? device.keptRead : device.keptStatus;
    const cp2112::ReportId other =
        wanted == cp2112::kTransferStatusResponse ? cp2112::kDataReadResponse : cp2112::kTransferStatusResponse;
    if (!keptWanted.empty()) {
        *report = keptWanted.front();
        keptWanted.pop_front();
        return HIDSMBUS_SUCCESS;
    }

    const bool forever = device.responseTimeoutMs == 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(device.responseTimeoutMs);
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return HIDSMBUS_READ_TIMED_OUT;
            }
            waitMs = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
        }
        InputReport received;
        const int size = ReadReport(device.hid, received.bytes.data(), received.bytes.size(), waitMs);
        if (size < 0) {
            return InputStatus(size);
        }
        if (size == 0) {
            continue;
        }
        received.size = static_cast<size_t>(size);
        if (received.bytes[0] == wanted) {
            *report = received;
            return HIDSMBUS_SUCCESS;
        }
        if (received.bytes[0] == other) {
            if (keptOther.size() == kMaxKeptReports) {
                keptOther.pop_front();
            }
            keptOther.push_back(received);
        }
    }
}

// Starts a new exchange (an address read or a data write; a transfer status request or a
// force send belongs to the exchange it follows): drops every read and status response that
// could be taken for one of its answers. Those kept from the exchange before go, and so does
// every input report that has already arrived without being asked for: a late answer to a
// request that timed out, or one the chip sent unasked at start-up. A report that cannot be read
// fails the request before it is sent.
HidSmbusStatus StartExchange(Device &device) {
    device.keptStatus.clear();
    device.keptRead.clear();
    for (int dropped = 0; dropped < kMaxDrainedReports; ++dropped) {
        InputReport arrived;
        const int size = ReadReport(device.hid, arrived.bytes.data(), arrived.bytes.size(), 0);
        if (size <= 0) {
            return InputStatus(size);
        }
    }
    return HIDSMBUS_SUCCESS;
}

}  // namespace

extern "C" {

HidSmbusStatus HidSmbus_GetNumDevices(uint32_t *deviceCount, uint16_t vendorId, uint16_t productId) {
    std::lock_guard<std::mutex> lock(libraryLock);
    if (deviceCount == nullptr) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    if (!StartHid()) {
        return HIDSMBUS_DEVICE_ACCESS_ERROR;
    }
    *deviceCount = static_cast<uint32_t>(Enumerate(vendorId, productId).size());
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_GetString(uint32_t deviceIndex, uint16_t vendorId, uint16_t productId, char *text,
                                  uint32_t selector) {
    std::lock_guard<std::mutex> lock(libraryLock);
    if (text == nullptr || ((selector < HIDSMBUS_STRING_VENDOR_ID || selector > HIDSMBUS_STRING_PRODUCT) &&
                            selector != HIDSMBUS_STRING_OPEN_FAILURE)) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    if (!StartHid()) {
        return HIDSMBUS_DEVICE_ACCESS_ERROR;
    }
    const std::vector<EnumeratedDevice> devices = Enumerate(vendorId, productId);
    if (deviceIndex >= devices.size()) {
        return HIDSMBUS_DEVICE_NOT_FOUND;
    }
    const EnumeratedDevice &device = devices[deviceIndex];
    std::string value;
    switch (selector) {
    case HIDSMBUS_STRING_VENDOR_ID:
        value = Hex4(device.vendorId);
        break;
    case HIDSMBUS_STRING_PRODUCT_ID:
        value = Hex4(device.productId);
        break;
    case HIDSMBUS_STRING_DEVICE_PATH:
        value = device.path;
        break;
    case HIDSMBUS_STRING_SERIAL_NUMBER:
        value = device.serialNumber;
        break;
    case HIDSMBUS_STRING_MANUFACTURER:
        value = device.manufacturer;
        break;
    case HIDSMBUS_STRING_OPEN_FAILURE:
        value = device.path == failedOpenPath ? failedOpenReason : "";
        break;
    default:
        value = device.product;
        break;
    }
    const size_t kept = std::min(value.size(), size_t{HIDSMBUS_STRING_CAPACITY - 1});
    std::memcpy(text, value.data(), kept);
    text[kept] = '\0';
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_Open(HidSmbusDevice *device, uint32_t deviceIndex, uint16_t vendorId, uint16_t productId) {
    std::lock_guard<std::mutex> lock(libraryLock);
    if (device == nullptr) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    if (!StartHid()) {
        return HIDSMBUS_DEVICE_ACCESS_ERROR;
    }
    const std::vector<EnumeratedDevice> devices = Enumerate(vendorId, productId);
    if (deviceIndex >= devices.size()) {
        return HIDSMBUS_DEVICE_NOT_FOUND;
    }
    auto opened = std::make_unique<Device>();
    failedOpenPath.clear();
    failedOpenReason.clear();
    errno = 0;
    opened->hid = hid_open_path(devices[deviceIndex].path.c_str());
    if (opened->hid == nullptr) {
        // hidraw's open() leaves its errno; hidapi keeps the text of the failure for us.
        const bool refused = errno == EACCES || errno == EPERM;
        failedOpenPath = devices[deviceIndex].path;
        failedOpenReason = Ascii(hid_error(nullptr));
        return refused ? HIDSMBUS_DEVICE_ACCESS_ERROR : HIDSMBUS_DEVICE_IO_FAILED;
    }
    // Only a CP2112 speaks the reports this library sends.
    cp2112::Report version;
    HidSmbusStatus status = GetFeature(*opened, cp2112::kGetVersionInformation, cp2112::kVersionInformationSize,
                                       &version);
    if (status == HIDSMBUS_SUCCESS) {
        const auto decoded = cp2112::DecodeVersionInformation(version.bytes.data(), version.size);
        if (!decoded) {
            status = HIDSMBUS_DEVICE_IO_FAILED;
        } else if (decoded->partNumber != cp2112::kCp2112PartNumber) {
            status = HIDSMBUS_DEVICE_NOT_SUPPORTED;
        }
    }
    if (status != HIDSMBUS_SUCCESS) {
        hid_close(opened->hid);
        return status;
    }
    const uintptr_t handle = ++lastHandle;
    openDevices[handle] = std::move(opened);
    *device = reinterpret_cast<HidSmbusDevice>(handle);
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_Close(HidSmbusDevice device) {
    std::lock_guard<std::mutex> lock(libraryLock);
    const auto found = openDevices.find(reinterpret_cast<uintptr_t>(device));
    if (found == openDevices.end()) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    hid_close(found->second->hid);
    openDevices.erase(found);
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_IsOpened(HidSmbusDevice device, int32_t *opened) {
    std::lock_guard<std::mutex> lock(libraryLock);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    *opened = Find(device) != nullptr ? 1 : 0;
    return *opened != 0 ? kSuccess : HidSmbusStatus{HIDSMBUS_INVALID_HANDLE};
}

HidSmbusStatus HidSmbus_SetSmbusConfig(HidSmbusDevice device, uint32_t bitRateHz, uint8_t ownAddress,
                                       int32_t autoReadRespond, uint16_t writeTimeoutMs, uint16_t readTimeoutMs,
                                       int32_t sclLowTimeout, uint16_t transferRetries) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    if ((autoReadRespond != 0 && autoReadRespond != 1) || (sclLowTimeout != 0 && sclLowTimeout != 1)) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    cp2112::SmbusConfiguration wanted;
    wanted.clockSpeedHz = bitRateHz;
    wanted.ownAddress = ownAddress;
    wanted.autoSendRead = autoReadRespond != 0;
    wanted.writeTimeoutMs = writeTimeoutMs;
    wanted.readTimeoutMs = readTimeoutMs;
    wanted.sclLowTimeout = sclLowTimeout != 0;
    wanted.retryTime = transferRetries;
    cp2112::Report report;
    HidSmbusStatus status = EncodeStatus(cp2112::EncodeSmbusConfiguration(wanted, &report));
    if (status != HIDSMBUS_SUCCESS) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    status = FeatureStatus(SendFeatureReport(opened->hid, report.bytes.data(), report.size));
    if (status != HIDSMBUS_SUCCESS) {
        return status;
    }
    // The chip never acknowledges a setting and ignores values it does not take: read it back.
    status = GetFeature(*opened, cp2112::kSmbusConfiguration, cp2112::kSmbusConfigurationSize, &report);
    if (status != HIDSMBUS_SUCCESS) {
        return status;
    }
    const auto taken = cp2112::DecodeSmbusConfiguration(report.bytes.data(), report.size);
    return taken && *taken == wanted ? kSuccess : HidSmbusStatus{HIDSMBUS_DEVICE_IO_FAILED};
}

HidSmbusStatus HidSmbus_SetTimeouts(HidSmbusDevice device, uint32_t responseTimeoutMs) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    opened->responseTimeoutMs = responseTimeoutMs;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_GetProductString(HidSmbusDevice device, char *text, uint8_t *length) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    if (text == nullptr || length == nullptr) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    cp2112::Report report;
    const HidSmbusStatus status = GetFeature(*opened, cp2112::kProductString, cp2112::kStringReportSize, &report);
    if (status != HIDSMBUS_SUCCESS) {
        return status;
    }
    const auto product = cp2112::DecodeProductString(report.bytes.data(), report.size);
    if (!product) {
        return HIDSMBUS_DEVICE_IO_FAILED;
    }
    static_assert(HIDSMBUS_PRODUCT_STRING_CAPACITY == cp2112::kMaxStringCharacters + 1, "room for 30 and the NUL");
    std::memcpy(text, product->text.data(), product->length + size_t{1});
    *length = product->length;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_AddressReadRequest(HidSmbusDevice device, uint8_t slaveAddress, uint16_t readCount,
                                           uint8_t registerAddressLength, const uint8_t registerAddress[16]) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    cp2112::Report report;
    HidSmbusStatus status = EncodeStatus(
        cp2112::EncodeDataWriteReadRequest(slaveAddress, readCount, registerAddress, registerAddressLength, &report));
    if (status == HIDSMBUS_SUCCESS) {
        status = StartExchange(*opened);
    }
    return status != HIDSMBUS_SUCCESS ? status : Send(*opened, report);
}

HidSmbusStatus HidSmbus_TransferStatusRequest(HidSmbusDevice device) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    return Send(*opened, cp2112::EncodeTransferStatusRequest());
}

HidSmbusStatus HidSmbus_GetTransferStatusResponse(HidSmbusDevice device, uint8_t *status, uint8_t *detailedStatus,
                                                  uint16_t *retryCount, uint16_t *bytesRead) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    if (status == nullptr || detailedStatus == nullptr || retryCount == nullptr || bytesRead == nullptr) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    InputReport report;
    const HidSmbusStatus received = Receive(*opened, cp2112::kTransferStatusResponse, &report);
    if (received != HIDSMBUS_SUCCESS) {
        return received;
    }
    const auto decoded = cp2112::DecodeTransferStatusResponse(report.bytes.data(), report.size);
    if (!decoded) {
        return HIDSMBUS_READ_ERROR;
    }
    *status = decoded->state;
    *detailedStatus = decoded->detail;
    *retryCount = decoded->retries;
    *bytesRead = decoded->bytesRead;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_ForceReadResponse(HidSmbusDevice device, uint16_t readCount) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    cp2112::Report report;
    const HidSmbusStatus status = EncodeStatus(cp2112::EncodeDataReadForceSend(readCount, &report));
    return status != HIDSMBUS_SUCCESS ? status : Send(*opened, report);
}

HidSmbusStatus HidSmbus_GetReadResponse(HidSmbusDevice device, uint8_t *status, uint8_t *chunk, uint8_t capacity,
                                        uint8_t *chunkLength) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    if (status == nullptr || chunk == nullptr || chunkLength == nullptr || capacity < kMinChunkCapacity) {
        return HIDSMBUS_INVALID_PARAMETER;
    }
    InputReport report;
    const HidSmbusStatus received = Receive(*opened, cp2112::kDataReadResponse, &report);
    if (received != HIDSMBUS_SUCCESS) {
        return received;
    }
    const auto decoded = cp2112::DecodeDataReadResponse(report.bytes.data(), report.size);
    if (!decoded) {
        return HIDSMBUS_READ_ERROR;
    }
    *status = decoded->state;
    std::memcpy(chunk, decoded->data.data(), decoded->length);
    *chunkLength = decoded->length;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_WriteRequest(HidSmbusDevice device, uint8_t slaveAddress, const uint8_t *bytes,
                                     uint8_t writeCount) {
    std::lock_guard<std::mutex> lock(libraryLock);
    Device *opened = Find(device);
    if (opened == nullptr) {
        return HIDSMBUS_INVALID_HANDLE;
    }
    cp2112::Report report;
    HidSmbusStatus status = EncodeStatus(cp2112::EncodeDataWrite(slaveAddress, bytes, writeCount, &report));
    if (status == HIDSMBUS_SUCCESS) {
        status = StartExchange(*opened);
    }
    // The write goes out and the call returns: its outcome on the bus is not waited for.
    return status != HIDSMBUS_SUCCESS ? status : Send(*opened, report);
}

void HidSmbusExtension_SetReportObserver(HidSmbusReportObserver observer, void *context) {
    std::lock_guard<std::mutex> lock(libraryLock);
    reportObserver = observer;
    reportObserverContext = context;
}

}  // extern "C"
