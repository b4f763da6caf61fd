// The Windows build's host libraries and the fourteen functions of hidsmbus/hidsmbus.h, each
// calling the function of the same name in the library that the run uses: our own, built into the
// program (hidsmbus/built_in.h), or the chip maker's SLABHIDtoSMBus.dll, loaded at run time from
// the program's own folder. Both bindings are made from the one list of the functions,
// hidsmbus/functions.h. Loading the DLL ourselves lets the program say in its own words what is
// wrong with a missing or unsuitable library, where the system's loader would show its own
// message and close the console.
#include "platform/host_library.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "hidsmbus/built_in.h"
#include "hidsmbus/functions.h"
#include "hidsmbus/hidsmbus_extension.h"
#include "platform/console_output.h"
#include "platform/host_library_reports.h"
#include "platform/wide_text_windows.h"

namespace {

constexpr wchar_t kLibraryFileName[] = L"SLABHIDtoSMBus.dll";
// The chip maker's library by the name that --host-library gives it.
constexpr char kChipMakersHostLibrary[] = "SLABHIDtoSMBus.dll";

// The function that each of the fourteen calls: loaded_HidSmbus_Open and so on, every one set
// once LoadHostLibrary has succeeded, to our own library's or to what GetProcAddress found in the
// chip maker's. The program calls none of the functions before that.
#define HIDSMBUS_LOADED_ADDRESS(name, parameters, arguments) FARPROC loaded_##name = nullptr;
HIDSMBUS_FUNCTIONS(HIDSMBUS_LOADED_ADDRESS)
#undef HIDSMBUS_LOADED_ADDRESS

// Our own library's functions, in the same places (through a plain function-pointer type, as the
// compiler asks for casts between function types).
#define HIDSMBUS_BUILT_IN_BINDING(name, parameters, arguments) \
    loaded_##name = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&BuiltIn_##name));
void BindBuiltIn() {
    HIDSMBUS_FUNCTIONS(HIDSMBUS_BUILT_IN_BINDING)
}
#undef HIDSMBUS_BUILT_IN_BINDING

// The library that LoadHostLibrary bound: our own, or the chip maker's module; neither before.
bool builtInBound = false;
HMODULE chipMakersLibrary = nullptr;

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

bool HostLibraryOffered(const char *name) {
    return std::strcmp(name, kBuiltInHostLibrary) == 0 || std::strcmp(name, kChipMakersHostLibrary) == 0;
}

const char *DefaultHostLibrary() {
    const std::wstring path = ProgramFolder() + kLibraryFileName;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool present = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return present ? kChipMakersHostLibrary : kBuiltInHostLibrary;
}

int LoadHostLibrary(const char *name) {
    if (std::strcmp(name, kBuiltInHostLibrary) == 0) {
        BindBuiltIn();
        builtInBound = true;
        return 0;
    }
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
    chipMakersLibrary = library;
    return 0;
}

HostLibraryExtension FindHostLibraryExtension(const char *name) {
    // Ours offers its reports; the chip maker's exports nothing beyond the fourteen functions, but
    // is asked all the same.
    if (builtInBound) {
        return std::strcmp(name, HIDSMBUS_EXTENSION_SET_REPORT_OBSERVER) == 0
                   ? reinterpret_cast<HostLibraryExtension>(&BuiltIn_HidSmbusExtension_SetReportObserver)
                   : nullptr;
    }
    if (chipMakersLibrary == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<HostLibraryExtension>(GetProcAddress(chipMakersLibrary, name));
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
