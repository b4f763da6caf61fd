// The Windows build's host library: the chip maker's SLABHIDtoSMBus.dll, loaded at run time from
// the program's own folder, and the fourteen functions of hidsmbus/hidsmbus.h, each calling the
// function of the same name that the loader found in it. Both are made from the one list of the
// functions, hidsmbus/functions.h. Loading the library ourselves lets the program say in its own
// words what is wrong with a missing or unsuitable library, where the system's loader would show
// its own message and close the console.
#include "platform/host_library.h"

#include <windows.h>

#include <string>

#include "hidsmbus/functions.h"
#include "platform/console_output.h"
#include "platform/wide_text_windows.h"

namespace {

constexpr wchar_t kLibraryFileName[] = L"SLABHIDtoSMBus.dll";

// What GetProcAddress found for each function: loaded_HidSmbus_Open and so on, every one set
// once LoadHostLibrary has succeeded. The program calls none of the functions before that.
#define HIDSMBUS_LOADED_ADDRESS(name, parameters, arguments) FARPROC loaded_##name = nullptr;
HIDSMBUS_FUNCTIONS(HIDSMBUS_LOADED_ADDRESS)
#undef HIDSMBUS_LOADED_ADDRESS

// Each function by the name the library exports it under, and where its address is kept.
struct Binding {
    const char *name;
    FARPROC *address;
};
#define HIDSMBUS_BINDING(name, parameters, arguments) Binding{#name, &loaded_##name},
constexpr Binding kBindings[] = {HIDSMBUS_FUNCTIONS(HIDSMBUS_BINDING)};
#undef HIDSMBUS_BINDING

// A loaded address as the type of our declaration `Declared`.
template <typename Declared>
Declared *As(FARPROC address) {
    // Through a plain function-pointer type, as the compiler asks for casts between function types.
    return reinterpret_cast<Declared *>(reinterpret_cast<void (*)()>(address));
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
            PrintConsole(ConsoleStream::kStderr, "ERROR: %s was not found in %s\n",
                         Utf8FromWide(kLibraryFileName).c_str(), Utf8FromWide(folder).c_str());
        } else if (error == ERROR_BAD_EXE_FORMAT) {
            PrintConsole(ConsoleStream::kStderr, "ERROR: %s is not a 64-bit build.\n", Utf8FromWide(path).c_str());
        } else {
            PrintConsole(ConsoleStream::kStderr, "ERROR: %s could not be loaded (Windows error %lu).\n",
                         Utf8FromWide(path).c_str(), static_cast<unsigned long>(error));
        }
        PrintConsole(ConsoleStream::kStderr,
                     "Put the 64-bit build of the CP2112 library %s beside pavo7-update.exe.\n",
                     Utf8FromWide(kLibraryFileName).c_str());
        return -1;
    }
    for (const Binding &binding : kBindings) {
        *binding.address = GetProcAddress(library, binding.name);
        if (*binding.address == nullptr) {
            PrintConsole(ConsoleStream::kStderr, "ERROR: %s lacks the function %s.\n", Utf8FromWide(path).c_str(),
                         binding.name);
            PrintConsole(ConsoleStream::kStderr,
                         "Put the 64-bit build of the CP2112 library %s beside pavo7-update.exe.\n",
                         Utf8FromWide(kLibraryFileName).c_str());
            FreeLibrary(library);
            return -1;
        }
    }
    // The library stays loaded until the process ends.
    return 0;
}

// The fourteen functions of hidsmbus/hidsmbus.h: each calls its namesake in the loaded library.
extern "C" {

#define HIDSMBUS_CALL_LOADED(name, parameters, arguments)                                              \
    HidSmbusStatus name parameters {                                                                   \
        return As<decltype(name)>(loaded_##name) arguments;                                            \
    }
HIDSMBUS_FUNCTIONS(HIDSMBUS_CALL_LOADED)
#undef HIDSMBUS_CALL_LOADED

}  // extern "C"
