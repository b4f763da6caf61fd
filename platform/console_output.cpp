#include "platform/console_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Room on the stack for a formatted write; a longer one is formatted again into the heap.
constexpr size_t kShortTextBytes = 512;

ConsoleObserver observer = nullptr;

std::FILE *StreamOf(ConsoleStream stream) {
    return stream == ConsoleStream::kStdout ? stdout : stderr;
}

void Write(ConsoleStream stream, const char *text, size_t length) {
    // A failed write (a reader that has gone away) costs only the output, as it did with fputs.
    std::fwrite(text, 1, length, StreamOf(stream));
    if (observer != nullptr) {
        observer(stream, text, length);
    }
}

}  // namespace

void WriteConsole(ConsoleStream stream, const char *text) {
    Write(stream, text, std::strlen(text));
}

void PrintConsole(ConsoleStream stream, const char *format, ...) {
    char shortText[kShortTextBytes];
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(shortText, sizeof shortText, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof shortText) {
        va_end(again);
        Write(stream, shortText, static_cast<size_t>(length));
        return;
    }
    std::string longText(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(longText.data(), longText.size(), format, again);
    va_end(again);
    Write(stream, longText.data(), static_cast<size_t>(length));
}

void SetConsoleObserver(ConsoleObserver newObserver) {
    observer = newObserver;
}
