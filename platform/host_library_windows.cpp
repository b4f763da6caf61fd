// The chip maker's host library, loaded at run time from the program's own folder; the fourteen
// functions of hidsmbus/hidsmbus.h call through what it exports (windows/host_library_calls.cpp).
// Loading it ourselves lets the program say in its own words what is wrong with a missing or
// unsuitable library, where the system's loader would show its own message and close the console.
#include <windows.h>

#include <array>
#include <string>

#include "platform/console_output.h"
#include "platform/host_library.h"
#include "windows/host_library_calls.h"

namespace {

constexpr wchar_t kLibraryFileName[] = L"SLABHIDtoSMBus.dll";

// What GetProcAddress found; every entry is set once LoadHostLibrary has succeeded.
std::array<FARPROC, kHostLibraryFunctionCount> loaded{};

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
            PrintConsole(ConsoleStream::kStderr, "ERROR: %s was not found in %s\n", Narrow(kLibraryFileName).c_str(),
                         Narrow(folder).c_str());
        } else if (error == ERROR_BAD_EXE_FORMAT) {
            PrintConsole(ConsoleStream::kStderr, "ERROR: %s is not a 64-bit build.\n", Narrow(path).c_str());
        } else {
            PrintConsole(ConsoleStream::kStderr, "ERROR: %s could not be loaded (Windows error %lu).\n",
                         Narrow(path).c_str(), static_cast<unsigned long>(error));
        }
        PrintConsole(ConsoleStream::kStderr,
                     "Put the 64-bit build of the CP2112 library %s beside pavo7-update.exe.\n",
                     Narrow(kLibraryFileName).c_str());
        return -1;
    }
    for (size_t i = 0; i < kHostLibraryFunctionCount; ++i) {
        const char *name = HostLibraryFunctionName(static_cast<HostLibraryFunction>(i));
        loaded[i] = GetProcAddress(library, name);
        if (loaded[i] == nullptr) {
            PrintConsole(ConsoleStream::kStderr, "ERROR: %s lacks the function %s.\n", Narrow(path).c_str(), name);
            PrintConsole(ConsoleStream::kStderr,
                         "Put the 64-bit build of the CP2112 library %s beside pavo7-update.exe.\n",
                         Narrow(kLibraryFileName).c_str());
            FreeLibrary(library);
            return -1;
        }
    }
    // The library stays loaded until the process ends.
    return 0;
}

FARPROC LoadedHostLibraryFunction(HostLibraryFunction which) {
    return loaded[which];
}
