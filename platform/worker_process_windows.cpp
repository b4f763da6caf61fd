#include "platform/worker_process.h"

#include <windows.h>

#include <cstdlib>

#include "platform/wide_text_windows.h"

namespace {

constexpr DWORD kReadBytes = 4096;
// Anonymous pipes cannot be waited on together: Await looks at them this often.
constexpr uint32_t kLookIntervalMs = 10;
// Room for the executable's path: Windows' long paths.
constexpr DWORD kLongPathChars = 32768;

HANDLE AsHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string SystemReason(DWORD error) {
    return "Windows error " + std::to_string(error);
}

// One argument as the C runtime's command-line parser (CommandLineToArgvW) reads it back.
void AppendQuoted(const std::wstring &argument, std::wstring *line) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line->append(argument);
        return;
    }
    line->push_back(L'"');
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line->push_back(c);
    }
    // Backslashes before the closing quote are doubled.
    line->append(backslashes * 2, L'\\');
    line->push_back(L'"');
}

// Reads what the pipe holds now into *text; closes it and sets it to -1 at its end or a failure.
void Drain(intptr_t *handle, std::string *text) {
    while (*handle != -1) {
        DWORD available = 0;
        if (!PeekNamedPipe(AsHandle(*handle), nullptr, 0, nullptr, &available, nullptr)) {
            // ERROR_BROKEN_PIPE: the worker has closed its end.
            CloseHandle(AsHandle(*handle));
            *handle = -1;
            return;
        }
        if (available == 0) {
            return;
        }
        char buffer[kReadBytes];
        DWORD got = 0;
        if (!ReadFile(AsHandle(*handle), buffer, available < kReadBytes ? available : kReadBytes, &got, nullptr) ||
            got == 0) {
            CloseHandle(AsHandle(*handle));
            *handle = -1;
            return;
        }
        text->append(buffer, got);
    }
}

}  // namespace

std::string OwnExecutable() {
    std::wstring path(kLongPathChars, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), kLongPathChars);
    if (length == 0 || length >= kLongPathChars) {
        return {};
    }
    path.resize(length);
    return Utf8FromWide(path);
}

WorkerProcess::~WorkerProcess() {
    for (const intptr_t handle : {out_, err_, channel_, process_}) {
        if (handle != -1) {
            CloseHandle(AsHandle(handle));
        }
    }
}

int WorkerProcess::Start(const std::vector<std::string> &arguments, const char *channelOption,
                         std::string *reason) {
    // Only the worker's own ends are inheritable, and only while it is created: a worker holding
    // another's pipe would keep that pipe from ever ending.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    HANDLE channelRead = nullptr;
    HANDLE channelWrite = nullptr;
    const auto closeAll = [&] {
        for (HANDLE handle : {outRead, outWrite, errRead, errWrite, channelRead, channelWrite}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    };
    if (!CreatePipe(&outRead, &outWrite, &inheritable, 0) || !CreatePipe(&errRead, &errWrite, &inheritable, 0) ||
        !CreatePipe(&channelRead, &channelWrite, &inheritable, 0)) {
        *reason = SystemReason(GetLastError());
        closeAll();
        return -1;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(channelRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nullInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);

    // An inherited handle has the same value in the worker: its number names the channel.
    std::vector<std::string> withChannel = arguments;
    withChannel.insert(withChannel.begin() + 1,
                       {channelOption, std::to_string(reinterpret_cast<uintptr_t>(channelWrite))});
    std::wstring line;
    for (const std::string &argument : withChannel) {
        if (!line.empty()) {
            line.push_back(L' ');
        }
        AppendQuoted(WideFromUtf8(argument), &line);
    }
    const std::wstring executable = WideFromUtf8(arguments.front());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullInput;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION started{};
    // In this program's console and process group: Ctrl+C, Ctrl+Break and closing the console
    // reach the worker as they reach this program.
    const BOOL created = CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &started);
    const DWORD error = GetLastError();
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(channelWrite);
    outWrite = errWrite = channelWrite = nullptr;
    if (nullInput != INVALID_HANDLE_VALUE) {
        CloseHandle(nullInput);
    }
    if (!created) {
        *reason = SystemReason(error);
        closeAll();
        return -1;
    }
    CloseHandle(started.hThread);
    process_ = reinterpret_cast<intptr_t>(started.hProcess);
    out_ = reinterpret_cast<intptr_t>(outRead);
    err_ = reinterpret_cast<intptr_t>(errRead);
    channel_ = reinterpret_cast<intptr_t>(channelRead);
    return 0;
}

bool WorkerProcess::ReadAvailable(std::string *out, std::string *err, std::string *channel) {
    Drain(&out_, out);
    Drain(&err_, err);
    Drain(&channel_, channel);
    return out_ == -1 && err_ == -1 && channel_ == -1;
}

int WorkerProcess::WaitForEnd() {
    if (ended_ || process_ == -1) {
        return exitStatus_;
    }
    WaitForSingleObject(AsHandle(process_), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(AsHandle(process_), &code);
    ended_ = true;
    // As a POSIX shell shows it: -1 is 255.
    exitStatus_ = static_cast<int>(code & 0xFF);
    return exitStatus_;
}

void WorkerProcess::Stop() {
    // Nothing to pass on: the console has told the worker itself (see the header).
}

void WorkerProcess::Await(const std::vector<WorkerProcess *> &workers, uint32_t timeoutMs) {
    const ULONGLONG giveUpAt = GetTickCount64() + timeoutMs;
    for (;;) {
        for (const WorkerProcess *worker : workers) {
            for (const intptr_t handle : {worker->out_, worker->err_, worker->channel_}) {
                DWORD available = 0;
                if (handle != -1 &&
                    (!PeekNamedPipe(AsHandle(handle), nullptr, 0, nullptr, &available, nullptr) || available > 0)) {
                    return;
                }
            }
        }
        if (GetTickCount64() >= giveUpAt) {
            return;
        }
        Sleep(kLookIntervalMs);
    }
}

int OpenBenchChannel(const char *name, intptr_t *channel) {
    char *end = nullptr;
    const unsigned long long value = std::strtoull(name, &end, 10);
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    if (end == name || *end != '\0' || value == 0 || GetFileType(handle) != FILE_TYPE_PIPE) {
        return -1;
    }
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    *channel = reinterpret_cast<intptr_t>(handle);
    return 0;
}

int WriteBenchChannel(intptr_t channel, const char *bytes, size_t length) {
    DWORD written = 0;
    return WriteFile(AsHandle(channel), bytes, static_cast<DWORD>(length), &written, nullptr) && written == length
               ? 0
               : -1;
}
