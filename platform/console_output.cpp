#include "platform/console_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console_device.h"

namespace {

// Room on the stack for a formatted write; a longer one is formatted again into the heap.
constexpr size_t kShortTextBytes = 512;

ConsoleObserver observer = nullptr;

// The last bytes written to standard output ended in a carriage return alone: a progress line
// stands on the terminal, and the next write would begin over it.
bool progressLineOpen = false;
// The next write to standard output goes on over an open progress line (WriteOverProgressLine).
bool overProgressLine = false;

std::FILE *StreamOf(ConsoleStream stream) {
    return stream == ConsoleStream::kStdout ? stdout : stderr;
}

void Deliver(ConsoleStream stream, const char *text, size_t length) {
    // A failed write (a reader that has gone away) costs only the output, as it did with fputs.
    WriteText(StreamOf(stream), text, length);
    if (stream == ConsoleStream::kStdout && length > 0) {
        progressLineOpen = text[length - 1] == '\r';
    }
    if (observer != nullptr) {
        observer(stream, text, length);
    }
}

void Write(ConsoleStream stream, const char *text, size_t length) {
    // On a terminal a message after a progress line goes below it, so that the line stays
    // readable: how far the update came. A pipe or a file gets the bytes as they are.
    static const bool onTerminal = StdoutIsTerminal();
    // The next progress report (a write that itself ends in a carriage return alone) takes the
    // place of the last one.
    const bool nextReport = length > 0 && text[length - 1] == '\r';
    const bool keepOpen = stream == ConsoleStream::kStdout && (overProgressLine || nextReport);
    overProgressLine = false;
    if (progressLineOpen && onTerminal && !keepOpen && length > 0) {
        Deliver(ConsoleStream::kStdout, "\n", 1);
        std::fflush(stdout);
    }
    Deliver(stream, text, length);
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

void WriteOverProgressLine() {
    overProgressLine = true;
}

void SetConsoleObserver(ConsoleObserver newObserver) {
    observer = newObserver;
}
