// The emulated unit behind hidapi's own functions: built as libhidapi-hidraw.so.0, it stands in
// for the system's hidapi when its folder comes first on the library path, and the unchanged host
// library and pavo7-update then talk to the emulated PAVO-7.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "emulator/bench.h"

struct hid_device_ {
    int index;
    int visit;  // the unit's visit on a line when it was opened: a unit plugged in again is another
};

namespace {

using namespace pavo7emu;

constexpr char kPathPrefix[] = "emulated-cp2112-";
constexpr uint16_t kVendorId = kUsbVendorId;
constexpr uint16_t kProductId = kUsbProductId;

std::mutex lock;

// hidapi's reason for the last failed hid_open_path, as hid_error(NULL) gives it.
std::wstring openError;

void SetEnvironment(const char *name, const std::string &value) {
#ifdef _WIN32
    _putenv((std::string(name) + "=" + value).c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// The file of a line that this process starts: every process it starts (a worker for each unit)
// finds the line's file in its environment and sees the units come and go as this one does. It is
// removed when this process ends.
class OwnLineFile {
public:
    explicit OwnLineFile(BenchSettings *settings) {
        if (!settings->line || !settings->lineFile.empty()) {
            return;
        }
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        const std::string name = "pavo7-emulated-line-" + std::to_string(WallNow()) + "-" +
                                 std::to_string(std::random_device()() % 1000000);
        path_ = (error ? std::filesystem::path(".") : folder) / name;
        settings->lineFile = path_.string();
        SetEnvironment("PAVO7_EMU_LINE_FILE", settings->lineFile);
    }
    ~OwnLineFile() {
        if (!path_.empty()) {
            std::error_code error;
            std::filesystem::remove(path_, error);
        }
    }
    OwnLineFile(const OwnLineFile &) = delete;
    OwnLineFile &operator=(const OwnLineFile &) = delete;

private:
    std::filesystem::path path_;
};

BenchSettings LineSettingsShared(BenchSettings settings) {
    static OwnLineFile lineFile(&settings);
    return settings;
}

Bench &TheBench() {
    // Created on first use, with the notice that no real unit is being updated. Its units keep
    // their files current from when they are taken up (at once, or as each is opened) and write
    // their logs when they are destroyed at exit.
    static Bench bench(LineSettingsShared(SettingsFromEnvironmentReported()), Clock::now());
    return bench;
}

// The unit that `device` was opened on, while its bridge is attached.
Unit *UnitOf(hid_device *device) {
    if (device == nullptr) {
        return nullptr;
    }
    Bench &bench = TheBench();
    Unit *unit = bench.Taken(device->index);
    const bool same = unit != nullptr && bench.TakenVisit(device->index) == device->visit;
    return same && !unit->Unplugged() && bench.Attached(device->index, Clock::now()) ? unit : nullptr;
}

wchar_t *Wide(const std::string &text) {
    auto *wide = static_cast<wchar_t *>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    for (size_t i = 0; i < text.size(); ++i) {
        wide[i] = static_cast<unsigned char>(text[i]);
    }
    return wide;
}

BridgeChip *Chip(hid_device *device) {
    Unit *unit = UnitOf(device);
    return unit != nullptr ? unit->Bridge() : nullptr;
}

int CopyWide(const std::string &text, wchar_t *string, size_t maxlen) {
    if (string == nullptr || maxlen == 0) {
        return -1;
    }
    size_t i = 0;
    for (; i + 1 < maxlen && i < text.size(); ++i) {
        string[i] = static_cast<unsigned char>(text[i]);
    }
    string[i] = L'\0';
    return 0;
}

}  // namespace

extern "C" {

int hid_init(void) {
    return 0;
}

int hid_exit(void) {
    return 0;
}

hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    std::lock_guard<std::mutex> guard(lock);
    Bench &bench = TheBench();
    const Time now = Clock::now();
    if ((vendor_id != 0 && vendor_id != kVendorId) || (product_id != 0 && product_id != kProductId)) {
        return nullptr;
    }
    hid_device_info *first = nullptr;
    hid_device_info **next = &first;
    for (int i = 0; i < bench.Count(); ++i) {
        if (!bench.Attached(i, now)) {
            continue;
        }
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        const std::string path = kPathPrefix + std::to_string(i);
        info->path = static_cast<char *>(std::calloc(path.size() + 1, 1));
        std::memcpy(info->path, path.c_str(), path.size());
        info->vendor_id = kVendorId;
        info->product_id = kProductId;
        info->serial_number = Wide(bench.Settings(i).serial);
        info->release_number = kUsbRelease;
        info->manufacturer_string = Wide(kManufacturer);
        info->product_string = Wide(bench.Settings(i).product);
        info->usage_page = 0xFF00;
        info->usage = 0x0001;
        info->interface_number = 0;
        info->bus_type = HID_API_BUS_USB;
        *next = info;
        next = &info->next;
    }
    return first;
}

void hid_free_enumeration(hid_device_info *devices) {
    while (devices != nullptr) {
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
    std::lock_guard<std::mutex> guard(lock);
    const size_t prefix = sizeof kPathPrefix - 1;
    if (path == nullptr || std::strncmp(path, kPathPrefix, prefix) != 0) {
        return nullptr;
    }
    char *end = nullptr;
    const long index = std::strtol(path + prefix, &end, 10);
    Bench &bench = TheBench();
    const Time now = Clock::now();
    if (end == path + prefix || *end != '\0' || index < 0 || index >= bench.Count() ||
        !bench.Attached(static_cast<int>(index), now)) {
        return nullptr;
    }
    if (bench.OpenRefused(static_cast<int>(index), now)) {
        // As hidapi's hidraw backend fails when open() of the node is refused.
        errno = EACCES;
        openError = L"Failed to open a device with path '";
        for (const char *c = path; *c != '\0'; ++c) {
            openError += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        }
        openError += L"': Permission denied";
        return nullptr;
    }
    openError.clear();
    // The unit is taken up as it is opened (unless it was already): its state as the last
    // process left it.
    const int unit = static_cast<int>(index);
    bench.TakeUp(unit, now);
    bench.Opened(unit, now);
    return new hid_device_{unit, bench.TakenVisit(unit)};
}

hid_device *hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *) {
    if ((vendor_id != kVendorId && vendor_id != 0) || (product_id != kProductId && product_id != 0)) {
        return nullptr;
    }
    return hid_open_path("emulated-cp2112-0");
}

void hid_close(hid_device *device) {
    if (device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    Bench &bench = TheBench();
    if (bench.TakenVisit(device->index) == device->visit) {
        bench.Closed(device->index, Clock::now());
    }
    delete device;
}

// An output report takes its USB frame: the write blocks until the end of the 1 ms frame in
// which the report goes out, as a blocking hidraw write to a full-speed device does, and the
// chip acts on the report at that instant. A device that is gone fails the write at once.
int hid_write(hid_device *device, const unsigned char *data, size_t length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (Chip(device) == nullptr) {
            return -1;
        }
    }
    const Time sent = EndOfFrame(Clock::now());
    std::this_thread::sleep_until(sent);

    std::lock_guard<std::mutex> guard(lock);
    Unit *unit = UnitOf(device);
    if (unit == nullptr || !unit->Output(data, length, sent)) {
        return -1;
    }
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device *device, unsigned char *data, size_t length, int milliseconds) {
    const Time deadline =
        milliseconds < 0 ? kNever : Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        Time next = kNever;
        {
            std::lock_guard<std::mutex> guard(lock);
            Unit *unit = UnitOf(device);
            if (unit == nullptr || data == nullptr) {
                return -1;
            }
            InputReport report;
            if (unit->TakeInput(Clock::now(), &report)) {
                const size_t size = std::min(length, report.size);
                std::memcpy(data, report.bytes.data(), size);
                return static_cast<int>(size);
            }
            next = unit->Bridge()->NextInputAt();
        }
        const Time wake = std::min(next, deadline);
        if (wake == kNever) {
            return 0;  // blocking for ever on a device that will say nothing: never wanted here
        }
        if (Clock::now() >= deadline) {
            return 0;
        }
        std::this_thread::sleep_until(wake);
    }
}

int hid_read(hid_device *device, unsigned char *data, size_t length) {
    return hid_read_timeout(device, data, length, -1);
}

int hid_set_nonblocking(hid_device *, int) {
    return 0;
}

int hid_send_feature_report(hid_device *device, const unsigned char *data, size_t length) {
    std::lock_guard<std::mutex> guard(lock);
    BridgeChip *chip = Chip(device);
    if (chip == nullptr || data == nullptr) {
        return -1;
    }
    return chip->SetFeature(data, length, Clock::now());
}

int hid_get_feature_report(hid_device *device, unsigned char *data, size_t length) {
    std::lock_guard<std::mutex> guard(lock);
    BridgeChip *chip = Chip(device);
    if (chip == nullptr || data == nullptr || length < 1) {
        return -1;
    }
    return chip->GetFeature(data, length, Clock::now());
}

int hid_get_manufacturer_string(hid_device *device, wchar_t *string, size_t maxlen) {
    std::lock_guard<std::mutex> guard(lock);
    return UnitOf(device) != nullptr ? CopyWide(kManufacturer, string, maxlen) : -1;
}

int hid_get_product_string(hid_device *device, wchar_t *string, size_t maxlen) {
    std::lock_guard<std::mutex> guard(lock);
    const Unit *unit = UnitOf(device);
    return unit != nullptr ? CopyWide(unit->Product(), string, maxlen) : -1;
}

int hid_get_serial_number_string(hid_device *device, wchar_t *string, size_t maxlen) {
    std::lock_guard<std::mutex> guard(lock);
    const Unit *unit = UnitOf(device);
    return unit != nullptr ? CopyWide(unit->SerialNumber(), string, maxlen) : -1;
}

const wchar_t *hid_error(hid_device *device) {
    if (device == nullptr && !openError.empty()) {
        return openError.c_str();
    }
    return L"emulated CP2112: device unplugged or request refused";
}

}  // extern "C"
