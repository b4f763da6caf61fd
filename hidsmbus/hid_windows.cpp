// Our host library's HID transport on Windows (windows_transport/hid_transport.h): enumeration by
// SetupDi, attributes, strings and feature reports by hid.dll, input and output reports by
// overlapped ReadFile/WriteFile on a handle of the HID class driver. What Windows does
// differently from Linux's hidraw is absorbed here, so that library.cpp sees what hidapi gives it:
//   - Reports have the lengths that HidP_GetCaps names, report ID included: a write is padded to
//     the output report length, a feature report to the feature report length, and a read asks
//     for a whole input report.
//   - The class driver keeps each handle's input reports in a ring buffer and drops the oldest
//     when it is full; it is set to hold as many as hidraw's queue does (kInputBuffers).
//   - A read waits by an overlapped ReadFile and its event. A read that times out stays pending
//     into the next call, so that a report arriving later is read then, never lost.
#include <windows.h>

#include <setupapi.h>
// hidsdi.h brings hidusage.h and hidpi.h in the order they need; mingw-w64's copies declare C
// functions without saying so to C++.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hid_transport.h"
#include "hidsmbus/reports.h"

namespace {

// Input reports the class driver keeps per handle while no read takes them: as many as Linux's
// hidraw queues per open node, so that the library's drain of arrived reports (at most 64 reads)
// finds the same on both platforms. Windows' default is 32, its range 2 to 512.
constexpr ULONG kInputBuffers = 64;
// How long a write may take to go out before it is cancelled and fails, in ms: the bridge takes
// an output report every 1 ms USB frame, so a second means a device that no longer takes any.
constexpr DWORD kWriteTimeoutMs = 1000;
// Room for a USB string descriptor's text (at most 126 UTF-16 characters) and its end, in
// characters: hid.dll's string calls take at most 4093 bytes.
constexpr size_t kStringCharacters = 256;

// The text of the last failure, for hid_error.
std::wstring lastError;

void SetError(const wchar_t *what, DWORD error) {
    wchar_t *system = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t *>(&system), 0, nullptr);
    std::wstring text = what;
    text += L": ";
    if (length != 0 && system != nullptr) {
        std::wstring said(system, length);
        while (!said.empty() && (said.back() == L'\r' || said.back() == L'\n' || said.back() == L' ' ||
                                 said.back() == L'.')) {
            said.pop_back();
        }
        text += said + L" ";
    }
    if (system != nullptr) {
        LocalFree(system);
    }
    text += L"(Windows error " + std::to_wstring(error) + L")";
    lastError = text;
}

void SetError(const wchar_t *what) {
    lastError = what;
}

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle OpenInterface(const wchar_t *path, DWORD access, DWORD flags) {
    HANDLE handle = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                                nullptr);
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::wstring WideFromUtf8(const char *text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string Utf8FromWide(const wchar_t *text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return std::string();
    }
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(length - 1));
    return utf8;
}

// One of hid.dll's string calls; empty when it fails.
using StringCall = BOOLEAN(__stdcall *)(HANDLE, PVOID, ULONG);
std::wstring ReadString(HANDLE handle, StringCall call) {
    wchar_t text[kStringCharacters] = {};
    if (!call(handle, text, static_cast<ULONG>(sizeof text - sizeof text[0]))) {
        return std::wstring();
    }
    text[kStringCharacters - 1] = L'\0';
    return text;
}

wchar_t *CopyOf(const std::wstring &text) {
    wchar_t *copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char *CopyOf(const std::string &text) {
    char *copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void FreeInfo(hid_device_info *info) {
    delete[] info->path;
    delete[] info->serial_number;
    delete[] info->manufacturer_string;
    delete[] info->product_string;
    delete info;
}

// The product strings that the chips of the interfaces listed last gave, by interface path: each
// chip is asked once while it stays attached.
std::map<std::wstring, std::string> chipProductStrings;

// The product string that the CP2112 at `path` gives in its own report (0x23), as an update's
// product check reads it; empty when the interface cannot be opened for it (another program holds
// it alone) or gives no such report. Windows' HidD_GetProductString gives the same USB string on
// a real chip, but wine 8's bus for hidraw nodes gives Linux's HID name instead, the manufacturer's
// and the product's strings joined by a space, which no listing would take for a PAVO-7.
std::string ChipProductString(const wchar_t *path) {
    const UniqueHandle handle = OpenInterface(path, GENERIC_READ | GENERIC_WRITE, 0);
    if (!handle) {
        return std::string();
    }
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle.get(), &preparsed)) {
        return std::string();
    }
    HIDP_CAPS caps{};
    const NTSTATUS capsStatus = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (capsStatus != HIDP_STATUS_SUCCESS || caps.FeatureReportByteLength < 2) {
        return std::string();
    }
    std::vector<unsigned char> report(caps.FeatureReportByteLength, 0);
    report[0] = cp2112::kProductString;
    if (!HidD_GetFeature(handle.get(), report.data(), static_cast<ULONG>(report.size()))) {
        return std::string();
    }
    const auto product = cp2112::DecodeProductString(report.data(), report.size());
    return product ? std::string(product->text.data(), product->length) : std::string();
}

// The interface at `path` as a list entry, when its IDs match; null otherwise. `products` gets the
// chip's product string of each entry, taken from `known` when it was read before.
hid_device_info *Describe(const wchar_t *path, unsigned short vendorId, unsigned short productId,
                          const std::map<std::wstring, std::string> &known,
                          std::map<std::wstring, std::string> *products) {
    // No access asked for: attributes and strings can be read even while another program holds
    // the device open.
    const UniqueHandle handle = OpenInterface(path, 0, 0);
    if (!handle) {
        return nullptr;
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(handle.get(), &attributes) || (vendorId != 0 && attributes.VendorID != vendorId) ||
        (productId != 0 && attributes.ProductID != productId)) {
        return nullptr;
    }
    auto *info = new hid_device_info{};
    info->path = CopyOf(Utf8FromWide(path));
    info->vendor_id = attributes.VendorID;
    info->product_id = attributes.ProductID;
    info->serial_number = CopyOf(ReadString(handle.get(), HidD_GetSerialNumberString));
    info->manufacturer_string = CopyOf(ReadString(handle.get(), HidD_GetManufacturerString));
    // The chip's own product string, read once while it stays attached; Windows' where the chip
    // cannot be asked.
    const auto knownProduct = known.find(path);
    std::string product = knownProduct != known.end() ? knownProduct->second : ChipProductString(path);
    if (!product.empty()) {
        (*products)[path] = product;
        info->product_string = CopyOf(WideFromUtf8(product.c_str()));
    } else {
        info->product_string = CopyOf(ReadString(handle.get(), HidD_GetProductString));
    }
    return info;
}

// Waits for the overlapped operation `overlapped` on `handle` for up to `timeoutMs`; when it has
// not ended by then it is cancelled. Its bytes in *transferred; false on failure or time-out, with
// the text of it kept.
bool Complete(HANDLE handle, OVERLAPPED *overlapped, DWORD timeoutMs, const wchar_t *what, DWORD *transferred) {
    if (WaitForSingleObject(overlapped->hEvent, timeoutMs) != WAIT_OBJECT_0) {
        CancelIo(handle);
        GetOverlappedResult(handle, overlapped, transferred, TRUE);
        SetError(what, ERROR_TIMEOUT);
        return false;
    }
    if (!GetOverlappedResult(handle, overlapped, transferred, TRUE)) {
        SetError(what, GetLastError());
        return false;
    }
    return true;
}

}  // namespace

struct HidWindowsDevice {
    UniqueHandle handle;
    size_t inputLength = 0;    // report ID included, as HidP_GetCaps names them
    size_t outputLength = 0;
    size_t featureLength = 0;

    UniqueHandle readEvent;
    OVERLAPPED readOverlapped{};
    std::vector<unsigned char> readBuffer;  // the pending read's, kept until it has ended
    bool readPending = false;

    UniqueHandle writeEvent;
};

extern "C" {

int hid_init(void) {
    return 0;
}

hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    const HDEVINFO set = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        SetError(L"cannot list the HID devices", GetLastError());
        return nullptr;
    }
    hid_device_info *first = nullptr;
    hid_device_info **last = &first;
    // The product strings of the interfaces listed now: those no longer attached are forgotten.
    std::map<std::wstring, std::string> products;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &interfaceData)) {
            break;
        }
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        // Held in 8-byte units, so that the structure is aligned as it must be.
        std::vector<uint64_t> storage((required + sizeof(uint64_t) - 1) / sizeof(uint64_t));
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, nullptr)) {
            continue;
        }
        hid_device_info *info = Describe(detail->DevicePath, vendor_id, product_id, chipProductStrings, &products);
        if (info != nullptr) {
            *last = info;
            last = &info->next;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    chipProductStrings = std::move(products);
    return first;
}

void hid_free_enumeration(hid_device_info *devices) {
    while (devices != nullptr) {
        hid_device_info *next = devices->next;
        FreeInfo(devices);
        devices = next;
    }
}

hid_device *hid_open_path(const char *path) {
    auto device = std::make_unique<HidWindowsDevice>();
    device->handle =
        OpenInterface(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    if (!device->handle) {
        SetError(L"cannot open the device", GetLastError());
        return nullptr;
    }
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device->handle.get(), &preparsed)) {
        SetError(L"cannot read the device's report descriptor", GetLastError());
        return nullptr;
    }
    HIDP_CAPS caps{};
    const NTSTATUS capsStatus = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (capsStatus != HIDP_STATUS_SUCCESS) {
        SetError(L"cannot read the device's report lengths");
        return nullptr;
    }
    device->inputLength = caps.InputReportByteLength;
    device->outputLength = caps.OutputReportByteLength;
    device->featureLength = caps.FeatureReportByteLength;
    if (!HidD_SetNumInputBuffers(device->handle.get(), kInputBuffers)) {
        SetError(L"cannot size the device's input buffer", GetLastError());
        return nullptr;
    }
    device->readEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    device->writeEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!device->readEvent || !device->writeEvent) {
        SetError(L"cannot create an event", GetLastError());
        return nullptr;
    }
    device->readBuffer.resize(device->inputLength);
    return device.release();
}

const wchar_t *hid_error(hid_device * /*device*/) {
    return lastError.c_str();
}

void hid_close(hid_device *device) {
    if (device == nullptr) {
        return;
    }
    if (device->readPending) {
        // The read's buffer lives until the driver is done with it.
        DWORD ignored = 0;
        CancelIo(device->handle.get());
        GetOverlappedResult(device->handle.get(), &device->readOverlapped, &ignored, TRUE);
    }
    delete device;
}

int hid_write(hid_device *device, const unsigned char *data, size_t length) {
    if (length == 0 || length > device->outputLength) {
        SetError(L"the output report does not fit the device's");
        return -1;
    }
    std::vector<unsigned char> report(device->outputLength, 0);
    std::memcpy(report.data(), data, length);
    OVERLAPPED overlapped{};
    overlapped.hEvent = device->writeEvent.get();
    ResetEvent(overlapped.hEvent);
    if (!WriteFile(device->handle.get(), report.data(), static_cast<DWORD>(report.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        SetError(L"cannot write an output report", GetLastError());
        return -1;
    }
    DWORD written = 0;
    if (!Complete(device->handle.get(), &overlapped, kWriteTimeoutMs, L"cannot write an output report", &written)) {
        return -1;
    }
    // Windows counts the padded report (wine: without its ID); the caller is told of its own bytes,
    // as hidapi's hidraw backend tells.
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device *device, unsigned char *data, size_t length, int milliseconds) {
    if (!device->readPending) {
        std::memset(&device->readOverlapped, 0, sizeof device->readOverlapped);
        device->readOverlapped.hEvent = device->readEvent.get();
        ResetEvent(device->readOverlapped.hEvent);
        if (!ReadFile(device->handle.get(), device->readBuffer.data(), static_cast<DWORD>(device->readBuffer.size()),
                      nullptr, &device->readOverlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            SetError(L"cannot read an input report", GetLastError());
            return -1;
        }
        device->readPending = true;
    }
    if (milliseconds >= 0) {
        const DWORD waited = WaitForSingleObject(device->readEvent.get(), static_cast<DWORD>(milliseconds));
        if (waited == WAIT_TIMEOUT) {
            // Still pending: the next call takes its report.
            return 0;
        }
        if (waited != WAIT_OBJECT_0) {
            SetError(L"cannot wait for an input report", GetLastError());
            return -1;
        }
    }
    DWORD read = 0;
    const BOOL ended = GetOverlappedResult(device->handle.get(), &device->readOverlapped, &read, TRUE);
    device->readPending = false;
    if (!ended) {
        SetError(L"cannot read an input report", GetLastError());
        return -1;
    }
    const unsigned char *report = device->readBuffer.data();
    size_t size = std::min<size_t>(read, device->readBuffer.size());
    // A device without numbered reports has them read with a 0 in front, which hidraw does not give.
    if (size > 0 && report[0] == 0) {
        ++report;
        --size;
    }
    const size_t copied = std::min(size, length);
    std::memcpy(data, report, copied);
    return static_cast<int>(copied);
}

int hid_send_feature_report(hid_device *device, const unsigned char *data, size_t length) {
    if (length == 0 || length > device->featureLength) {
        SetError(L"the feature report does not fit the device's");
        return -1;
    }
    std::vector<unsigned char> report(device->featureLength, 0);
    std::memcpy(report.data(), data, length);
    if (!HidD_SetFeature(device->handle.get(), report.data(), static_cast<ULONG>(report.size()))) {
        SetError(L"cannot set a feature report", GetLastError());
        return -1;
    }
    return static_cast<int>(length);
}

int hid_get_feature_report(hid_device *device, unsigned char *data, size_t length) {
    if (length == 0 || device->featureLength == 0) {
        SetError(L"the device has no feature report of that size");
        return -1;
    }
    std::vector<unsigned char> report(device->featureLength, 0);
    report[0] = data[0];
    if (!HidD_GetFeature(device->handle.get(), report.data(), static_cast<ULONG>(report.size()))) {
        SetError(L"cannot get a feature report", GetLastError());
        return -1;
    }
    const size_t copied = std::min(length, report.size());
    std::memcpy(data, report.data(), copied);
    return static_cast<int>(copied);
}

}  // extern "C"
