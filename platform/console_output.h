// Everything the program writes to standard output and standard error passes through here, the
// operator's lines and the technician's alike: the same bytes to the same C streams as fputs and
// fprintf would write them (the streams' buffering unchanged), and each write handed to an
// observer, for a record of what the operator saw. Two exceptions, both for a terminal only:
// - When standard output is a terminal (on Windows a console) and a progress line stands open on
//   it (the last bytes written to standard output ended in a carriage return alone), a "\n" ends
//   it before anything else is written, to either stream: anything but the next progress report
//   (a write to standard output that itself ends in a carriage return alone), or a write that
//   WriteOverProgressLine let begin over it. With standard output going to a pipe or a file the bytes stay as they are.
// - On Windows, text outside ASCII (a path, say) bound for a console is written as wide text,
//   so that the console shows it whatever its code page (platform/console_device.h).
#ifndef PLATFORM_CONSOLE_OUTPUT_H
#define PLATFORM_CONSOLE_OUTPUT_H

#include <cstddef>

enum class ConsoleStream { kStdout, kStderr };

// Writes `text` to the stream, as fputs does.
void WriteConsole(ConsoleStream stream, const char *text);

// Writes printf's formatting of `format` and the arguments to the stream, as fprintf does.
void PrintConsole(ConsoleStream stream, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The next write, when it goes to standard output, begins over an open progress line on a
// terminal too: the line that reports a completed update takes the place of the last progress
// report.
void WriteOverProgressLine();

// Told of every write, once its bytes have been handed to the stream: `length` bytes at `text`,
// exactly what the program wrote (before any line-end translation of the C runtime). Called on
// the writing thread; the text lives only for the call.
using ConsoleObserver = void (*)(ConsoleStream stream, const char *text, size_t length);

// From now on every write is handed to `observer`; nullptr: to nobody (the default).
void SetConsoleObserver(ConsoleObserver observer);

#endif
