#include "platform/worker_process.h"

#include <windows.h>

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
    for (const intptr_t handle : {out_, err_, process_}) {
        if (handle != -1) {
            CloseHandle(AsHandle(handle));
        }
    }
}

int WorkerProcess::Start(const std::vector<std::string> &arguments, std::string *reason) {
    // Only the worker's own ends are inheritable, and only while it is created: a worker holding
    // another's pipe would keep that pipe from ever ending.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) {
        *reason = SystemReason(GetLastError());
        return -1;
    }
    if (!CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
        *reason = SystemReason(GetLastError());
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return -1;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nullInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);

    std::wstring line;
    for (const std::string &argument : arguments) {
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
    if (nullInput != INVALID_HANDLE_VALUE) {
        CloseHandle(nullInput);
    }
    if (!created) {
        *reason = SystemReason(error);
        CloseHandle(outRead);
        CloseHandle(errRead);
        return -1;
    }
    CloseHandle(started.hThread);
    process_ = reinterpret_cast<intptr_t>(started.hProcess);
    out_ = reinterpret_cast<intptr_t>(outRead);
    err_ = reinterpret_cast<intptr_t>(errRead);
    return 0;
}

bool WorkerProcess::ReadAvailable(std::string *out, std::string *err) {
    Drain(&out_, out);
    Drain(&err_, err);
    return out_ == -1 && err_ == -1;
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
            for (const intptr_t handle : {worker->out_, worker->err_}) {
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
