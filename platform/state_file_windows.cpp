#include "platform/state_file.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/wide_text_windows.h"

namespace {

// Bytes read at a time.
constexpr DWORD kReadChunkBytes = 64 * 1024;

// The system's message for `error`, in UTF-8, without its line end and final full stop.
std::string SystemReason(DWORD error) {
    wchar_t *message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    std::string reason = length > 0 && message != nullptr ? Utf8FromWide(std::wstring(message, length))
                                                          : "Windows error " + std::to_string(error);
    LocalFree(message);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' ||
                               reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

// The ASCII names of the program's folder and files, as wide strings.
std::wstring Wide(const char *ascii) {
    std::wstring wide;
    for (const char *c = ascii; *c != '\0'; ++c) {
        wide += static_cast<wchar_t>(*c);
    }
    return wide;
}

// The program's folder in %LOCALAPPDATA%, read in its wide form so that a user name outside the
// ANSI code page does not matter.
int StateFolder(std::wstring *folder, std::string *reason) {
    const wchar_t *local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') {
        *reason = "LOCALAPPDATA is not set";
        return -1;
    }
    *folder = std::wstring(local) + L'\\' + Wide(kStateFolderName);
    return 0;
}

bool IsFolder(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes every folder of `folder` that does not exist yet, from its drive or share down.
int MakeFolders(const std::wstring &folder, std::string *reason) {
    for (size_t end = folder.find_first_of(L"\\/");; end = folder.find_first_of(L"\\/", end + 1)) {
        const std::wstring part = folder.substr(0, end);
        // "C:", "\\server" and the like are not folders to make.
        const bool made = part.empty() || IsFolder(part) || CreateDirectoryW(part.c_str(), nullptr) != 0 ||
                          GetLastError() == ERROR_ALREADY_EXISTS;
        if (!made && end == std::wstring::npos) {
            *reason = "cannot create the folder " + Utf8FromWide(part) + ": " + SystemReason(GetLastError());
            return -1;
        }
        if (end == std::wstring::npos) {
            return 0;
        }
    }
}

// A handle that closes itself.
class File {
public:
    explicit File(HANDLE handle) : handle_(handle) {}
    ~File() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    HANDLE get() const { return handle_; }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Whether an open handle is a file on a disk (not a pipe, console or device).
bool IsRegular(const File &file) {
    return GetFileType(file.get()) == FILE_TYPE_DISK;
}

}  // namespace

int StateFilePath(const char *name, std::string *path, std::string *reason) {
    std::wstring folder;
    if (StateFolder(&folder, reason) != 0) {
        return -1;
    }
    *path = Utf8FromWide(folder + L'\\' + Wide(name));
    return 0;
}

int AppendStateLine(const char *name, const std::string &line, std::string *reason) {
    std::wstring folder;
    if (StateFolder(&folder, reason) != 0 || MakeFolders(folder, reason) != 0) {
        return -1;
    }
    // Append access alone: the system puts every write at the end of the file, past any line
    // that another run appended meanwhile.
    const File file(CreateFileW((folder + L'\\' + Wide(name)).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        *reason = SystemReason(GetLastError());
        return -1;
    }
    if (!IsRegular(file)) {
        *reason = "not a regular file";
        return -1;
    }
    DWORD written = 0;
    if (WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) == 0) {
        *reason = SystemReason(GetLastError());
        return -1;
    }
    if (written != line.size()) {
        *reason = "written only in part (the disk may be full)";
        return -1;
    }
    return 0;
}

StateFileRead ReadStateFile(const char *name, std::string *content, std::string *reason) {
    std::wstring folder;
    if (StateFolder(&folder, reason) != 0) {
        return StateFileRead::kFailed;
    }
    const File file(CreateFileW((folder + L'\\' + Wide(name)).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return StateFileRead::kMissing;
        }
        *reason = SystemReason(error);
        return StateFileRead::kFailed;
    }
    if (!IsRegular(file)) {
        *reason = "not a regular file";
        return StateFileRead::kFailed;
    }
    content->clear();
    std::string chunk(kReadChunkBytes, '\0');
    for (;;) {
        DWORD count = 0;
        if (ReadFile(file.get(), chunk.data(), kReadChunkBytes, &count, nullptr) == 0) {
            *reason = SystemReason(GetLastError());
            return StateFileRead::kFailed;
        }
        if (count == 0) {
            return StateFileRead::kRead;
        }
        content->append(chunk.data(), count);
    }
}
