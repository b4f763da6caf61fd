#include "platform/console_device.h"

#include <io.h>
#include <windows.h>

#include <string>

#include "platform/wide_text_windows.h"

namespace {

// The console behind `stream`, or nullptr when it goes to a pipe, a file or nowhere.
HANDLE ConsoleOf(std::FILE *stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
        return nullptr;
    }
    return handle;
}

bool IsAscii(const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Writes the whole of `text` to the console; false when the console takes none of it.
bool WriteWide(HANDLE console, const std::wstring &text) {
    size_t written = 0;
    while (written < text.size()) {
        DWORD now = 0;
        if (!WriteConsoleW(console, text.data() + written, static_cast<DWORD>(text.size() - written), &now, nullptr) ||
            now == 0) {
            return written > 0;
        }
        written += now;
    }
    return true;
}

}  // namespace

bool StdoutIsTerminal() {
    return ConsoleOf(stdout) != nullptr;
}

void WriteText(std::FILE *stream, const char *text, size_t length) {
    const HANDLE console = IsAscii(text, length) ? nullptr : ConsoleOf(stream);
    if (console != nullptr) {
        // Each "\n" as the C runtime's text mode writes it; what the stream holds goes first.
        std::wstring wide;
        for (const wchar_t c : WideFromUtf8(std::string(text, length))) {
            if (c == L'\n') {
                wide += L'\r';
            }
            wide += c;
        }
        std::fflush(stream);
        if (WriteWide(console, wide)) {
            return;
        }
    }
    // A failed write (a reader that has gone away) costs only the output.
    std::fwrite(text, 1, length, stream);
}
