// The chip maker's host library, loaded at run time from the program's own folder, and the
// fourteen HidSmbus_ functions of hidsmbus/hidsmbus.h as calls through what it exports. Loading
// it ourselves lets the program say in its own words what is wrong with a missing or unsuitable
// library, where the system's loader would show its own message and close the console.
#include <windows.h>

#include <array>
#include <cstdio>
#include <string>

#include "hidsmbus/hidsmbus.h"
#include "platform/host_library.h"

namespace {

constexpr wchar_t kLibraryFileName[] = L"SLABHIDtoSMBus.dll";

// The functions the program calls, by their exported names, in the order of Function below.
enum Function {
    kGetNumDevices,
    kGetString,
    kOpen,
    kClose,
    kIsOpened,
    kSetSmbusConfig,
    kSetTimeouts,
    kGetProductString,
    kAddressReadRequest,
    kTransferStatusRequest,
    kGetTransferStatusResponse,
    kForceReadResponse,
    kGetReadResponse,
    kWriteRequest,
    kFunctionCount
};
constexpr std::array<const char *, kFunctionCount> kFunctionNames = {
    "HidSmbus_GetNumDevices",       "HidSmbus_GetString",
    "HidSmbus_Open",                "HidSmbus_Close",
    "HidSmbus_IsOpened",            "HidSmbus_SetSmbusConfig",
    "HidSmbus_SetTimeouts",         "HidSmbus_GetProductString",
    "HidSmbus_AddressReadRequest",  "HidSmbus_TransferStatusRequest",
    "HidSmbus_GetTransferStatusResponse", "HidSmbus_ForceReadResponse",
    "HidSmbus_GetReadResponse",     "HidSmbus_WriteRequest",
};

// What GetProcAddress found; every entry is set once LoadHostLibrary has succeeded.
std::array<FARPROC, kFunctionCount> loaded{};

// The exported function `which`, as the type of our declaration `Declared`.
template <typename Declared>
Declared *Loaded(Function which) {
    // Through a plain function-pointer type, as the compiler asks for casts between function types.
    return reinterpret_cast<Declared *>(reinterpret_cast<void (*)()>(loaded[which]));
}

// Text of the system's ANSI code page for messages on standard error.
std::string Narrow(const std::wstring &text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return std::string();
    }
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(size - 1));
    return narrow;
}

// The folder that holds the running program, with its trailing backslash; empty if unknown.
std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::wstring();
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

int LoadHostLibrary() {
    const std::wstring folder = ProgramFolder();
    const std::wstring path = folder + kLibraryFileName;
    // By its full path only: never a copy that happens to lie on the system's search path.
    const HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            std::fprintf(stderr, "ERROR: %s was not found in %s\n", Narrow(kLibraryFileName).c_str(),
                         Narrow(folder).c_str());
        } else if (error == ERROR_BAD_EXE_FORMAT) {
            std::fprintf(stderr, "ERROR: %s is not a 64-bit build.\n", Narrow(path).c_str());
        } else {
            std::fprintf(stderr, "ERROR: %s could not be loaded (Windows error %lu).\n", Narrow(path).c_str(),
                         static_cast<unsigned long>(error));
        }
        std::fprintf(stderr, "Put the 64-bit build of the CP2112 library %s beside pavo7-update.exe.\n",
                     Narrow(kLibraryFileName).c_str());
        return -1;
    }
    for (size_t i = 0; i < kFunctionCount; ++i) {
        loaded[i] = GetProcAddress(library, kFunctionNames[i]);
        if (loaded[i] == nullptr) {
            std::fprintf(stderr, "ERROR: %s lacks the function %s.\n", Narrow(path).c_str(), kFunctionNames[i]);
            std::fprintf(stderr, "Put the 64-bit build of the CP2112 library %s beside pavo7-update.exe.\n",
                         Narrow(kLibraryFileName).c_str());
            FreeLibrary(library);
            return -1;
        }
    }
    // The library stays loaded until the process ends.
    return 0;
}

extern "C" {

HidSmbusStatus HidSmbus_GetNumDevices(uint32_t *deviceCount, uint16_t vendorId, uint16_t productId) {
    return Loaded<decltype(HidSmbus_GetNumDevices)>(kGetNumDevices)(deviceCount, vendorId, productId);
}

HidSmbusStatus HidSmbus_GetString(uint32_t deviceIndex, uint16_t vendorId, uint16_t productId, char *text,
                                  uint32_t selector) {
    return Loaded<decltype(HidSmbus_GetString)>(kGetString)(deviceIndex, vendorId, productId, text, selector);
}

HidSmbusStatus HidSmbus_Open(HidSmbusDevice *device, uint32_t deviceIndex, uint16_t vendorId, uint16_t productId) {
    return Loaded<decltype(HidSmbus_Open)>(kOpen)(device, deviceIndex, vendorId, productId);
}

HidSmbusStatus HidSmbus_Close(HidSmbusDevice device) {
    return Loaded<decltype(HidSmbus_Close)>(kClose)(device);
}

HidSmbusStatus HidSmbus_IsOpened(HidSmbusDevice device, int32_t *opened) {
    return Loaded<decltype(HidSmbus_IsOpened)>(kIsOpened)(device, opened);
}

HidSmbusStatus HidSmbus_SetSmbusConfig(HidSmbusDevice device, uint32_t bitRateHz, uint8_t ownAddress,
                                       int32_t autoReadRespond, uint16_t writeTimeoutMs, uint16_t readTimeoutMs,
                                       int32_t sclLowTimeout, uint16_t transferRetries) {
    return Loaded<decltype(HidSmbus_SetSmbusConfig)>(kSetSmbusConfig)(
        device, bitRateHz, ownAddress, autoReadRespond, writeTimeoutMs, readTimeoutMs, sclLowTimeout,
        transferRetries);
}

HidSmbusStatus HidSmbus_SetTimeouts(HidSmbusDevice device, uint32_t responseTimeoutMs) {
    return Loaded<decltype(HidSmbus_SetTimeouts)>(kSetTimeouts)(device, responseTimeoutMs);
}

HidSmbusStatus HidSmbus_GetProductString(HidSmbusDevice device, char *text, uint8_t *length) {
    return Loaded<decltype(HidSmbus_GetProductString)>(kGetProductString)(device, text, length);
}

HidSmbusStatus HidSmbus_AddressReadRequest(HidSmbusDevice device, uint8_t slaveAddress, uint16_t readCount,
                                           uint8_t registerAddressLength, const uint8_t registerAddress[16]) {
    return Loaded<decltype(HidSmbus_AddressReadRequest)>(kAddressReadRequest)(device, slaveAddress, readCount,
                                                                              registerAddressLength, registerAddress);
}

HidSmbusStatus HidSmbus_TransferStatusRequest(HidSmbusDevice device) {
    return Loaded<decltype(HidSmbus_TransferStatusRequest)>(kTransferStatusRequest)(device);
}

HidSmbusStatus HidSmbus_GetTransferStatusResponse(HidSmbusDevice device, uint8_t *status, uint8_t *detailedStatus,
                                                  uint16_t *retryCount, uint16_t *bytesRead) {
    return Loaded<decltype(HidSmbus_GetTransferStatusResponse)>(kGetTransferStatusResponse)(
        device, status, detailedStatus, retryCount, bytesRead);
}

HidSmbusStatus HidSmbus_ForceReadResponse(HidSmbusDevice device, uint16_t readCount) {
    return Loaded<decltype(HidSmbus_ForceReadResponse)>(kForceReadResponse)(device, readCount);
}

HidSmbusStatus HidSmbus_GetReadResponse(HidSmbusDevice device, uint8_t *status, uint8_t *chunk, uint8_t capacity,
                                        uint8_t *chunkLength) {
    return Loaded<decltype(HidSmbus_GetReadResponse)>(kGetReadResponse)(device, status, chunk, capacity,
                                                                        chunkLength);
}

HidSmbusStatus HidSmbus_WriteRequest(HidSmbusDevice device, uint8_t slaveAddress, const uint8_t *bytes,
                                     uint8_t writeCount) {
    return Loaded<decltype(HidSmbus_WriteRequest)>(kWriteRequest)(device, slaveAddress, bytes, writeCount);
}

}  // extern "C"
