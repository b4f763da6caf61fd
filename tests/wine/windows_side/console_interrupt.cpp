// A Windows program for the wine suite that presses Ctrl+C for pavo7-update.exe, as an operator
// does in its console window:
//   console_interrupt MARKER DELAY_MS PROGRAM [ARGUMENT...]
// starts PROGRAM on this program's console with this program's standard input, output and
// error, waits until the file MARKER is gone (the emulated unit removes it at a chosen moment:
// PAVO7_EMU_VANISH), then DELAY_MS ms more, and sends CTRL_C_EVENT to the console
// (GenerateConsoleCtrlEvent with process group 0: every process attached to it), taking none
// itself. When PROGRAM has ended it writes one line to its standard error:
//   console_interrupt: sent=S exit_after_ms=M
// where S is 1 when the event was sent and M the time from the event to PROGRAM's end (-1 when
// none was sent), by the performance counter. Its exit status is PROGRAM's; 120 when it cannot
// start PROGRAM.
//
// Ctrl+C, not Ctrl+Break, and no process group of PROGRAM's own: wine 8 delivers only
// CTRL_C_EVENT (for CTRL_BREAK_EVENT GenerateConsoleCtrlEvent fails with ERROR_INVALID_HANDLE),
// and, as on Windows, a process started with CREATE_NEW_PROCESS_GROUP ignores Ctrl+C.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kCannotStart = 120;
// How often the marker is looked for.
constexpr DWORD kMarkerPollMs = 1;

// The argument as CreateProcess's command line quotes it: in double quotes, with the
// backslashes before a quote (or before the closing one) doubled.
std::wstring Quoted(const wchar_t *argument) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t *c = argument;; ++c) {
        if (*c == L'\\') {
            ++backslashes;
            continue;
        }
        if (*c == L'\0') {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        quoted.append(*c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += *c;
    }
    return quoted + L"\"";
}

LONGLONG Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

double Milliseconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 4) {
        std::fputs("usage: console_interrupt MARKER DELAY_MS PROGRAM [ARGUMENT...]\n", stderr);
        return kCannotStart;
    }
    const wchar_t *marker = argv[1];
    const DWORD delayMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    std::wstring commandLine;
    for (int i = 3; i < argc; ++i) {
        commandLine += (i > 3 ? L" " : L"") + Quoted(argv[i]);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "console_interrupt: cannot start the program (error %lu)\n", GetLastError());
        return kCannotStart;
    }
    // From now on Ctrl+C passes this program by; PROGRAM, started before, takes it.
    SetConsoleCtrlHandler(nullptr, TRUE);

    bool sent = false;
    LONGLONG sentAt = 0;
    while (WaitForSingleObject(process.hProcess, kMarkerPollMs) == WAIT_TIMEOUT) {
        if (GetFileAttributesW(marker) != INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        Sleep(delayMs);
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
        sentAt = Now();
        if (!sent) {
            std::fprintf(stderr, "console_interrupt: GenerateConsoleCtrlEvent failed (error %lu)\n", GetLastError());
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        break;
    }
    const LONGLONG endedAt = Now();

    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    std::fprintf(stderr, "console_interrupt: sent=%d exit_after_ms=%.0f\n", sent ? 1 : 0,
                 sent ? Milliseconds(endedAt - sentAt) : -1.0);
    return static_cast<int>(status);
}
