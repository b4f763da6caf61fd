// A Windows program for the suite through wine's HID stack, on Windows' own enumeration (SetupDi,
// the HID class's interface GUID):
//
//   hid_list_probe                 lists the HID interfaces, one line each,
//                                    VVVV:PPPP SERIAL PATH
//                                  with the vendor and product IDs in hexadecimal
//                                  (HidD_GetAttributes), the serial number string
//                                  (HidD_GetSerialNumberString; "-" when it has none) and the
//                                  interface's path ("????:???? - PATH" when it cannot be
//                                  opened); then "interfaces N".
//   hid_list_probe --wait-for N    waits until N interfaces of the CP2112's IDs are listed:
//                                  wine's HID bus driver announces the devices it finds after
//                                  the prefix has started, and a program that enumerates at
//                                  once may find none yet. Exit status 1, with a line on
//                                  standard error, when they are not there within 60 s.
#include <windows.h>

#include <setupapi.h>
// mingw-w64's header of hid.dll does not declare its functions as C ones for C++.
extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The longest string a HID device may return, in bytes (a USB string descriptor's limit).
constexpr ULONG kStringBytes = 255 * sizeof(wchar_t);
// The CP2112's USB IDs.
constexpr USHORT kVendorId = 0x10C4;
constexpr USHORT kProductId = 0x1B23;
// How long --wait-for waits, and how often it looks, in ms.
constexpr ULONGLONG kWaitMs = 60000;
constexpr DWORD kLookEveryMs = 20;

struct Interface {
    std::wstring path;
    bool opened = false;
    HIDD_ATTRIBUTES attributes{};
    std::wstring serial;  // empty: none
};

// No access rights are asked for: attributes and strings need none, and an interface that
// another program holds is still listed.
Interface Describe(const wchar_t *path, bool withSerial) {
    Interface found;
    found.path = path;
    const HANDLE device = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return found;
    }
    found.attributes.Size = sizeof found.attributes;
    found.opened = HidD_GetAttributes(device, &found.attributes);
    wchar_t serial[kStringBytes / sizeof(wchar_t) + 1] = {};
    if (withSerial && HidD_GetSerialNumberString(device, serial, kStringBytes)) {
        found.serial = serial;
    }
    CloseHandle(device);
    return found;
}

// Every HID interface present, in the enumeration's order; false when SetupDi fails.
bool Enumerate(bool withSerials, std::vector<Interface> *interfaces) {
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    const HDEVINFO set = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hid_list_probe: SetupDiGetClassDevsW failed: error %lu\n", GetLastError());
        return false;
    }
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &entry); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        std::vector<unsigned char> buffer(size);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, size, nullptr, nullptr)) {
            interfaces->push_back(Describe(detail->DevicePath, withSerials));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

int WaitFor(int wanted) {
    const ULONGLONG deadline = GetTickCount64() + kWaitMs;
    int bridges = 0;
    for (;;) {
        std::vector<Interface> interfaces;
        if (!Enumerate(false, &interfaces)) {
            return 1;
        }
        bridges = 0;
        for (const Interface &found : interfaces) {
            bridges += found.opened && found.attributes.VendorID == kVendorId && found.attributes.ProductID == kProductId;
        }
        if (bridges >= wanted) {
            return 0;
        }
        if (GetTickCount64() >= deadline) {
            break;
        }
        Sleep(kLookEveryMs);
    }
    std::fprintf(stderr, "hid_list_probe: %d of %d bridges listed after %llu ms\n", bridges, wanted, kWaitMs);
    return 1;
}

int List() {
    std::vector<Interface> interfaces;
    if (!Enumerate(true, &interfaces)) {
        return 1;
    }
    for (const Interface &found : interfaces) {
        if (found.opened) {
            std::printf("%04X:%04X %ls %ls\n", found.attributes.VendorID, found.attributes.ProductID,
                        found.serial.empty() ? L"-" : found.serial.c_str(), found.path.c_str());
        } else {
            std::printf("????:???? - %ls\n", found.path.c_str());
        }
    }
    std::printf("interfaces %zu\n", interfaces.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 1) {
        return List();
    }
    if (argc == 3 && std::strcmp(argv[1], "--wait-for") == 0) {
        return WaitFor(std::atoi(argv[2]));
    }
    std::fputs("usage: hid_list_probe [--wait-for N]\n", stderr);
    return 2;
}
