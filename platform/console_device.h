// Standard output and standard error as each platform shows them: for platform/console_output.cpp
// alone, through which everything the program writes passes.
#ifndef PLATFORM_CONSOLE_DEVICE_H
#define PLATFORM_CONSOLE_DEVICE_H

#include <cstddef>
#include <cstdio>

// True when standard output is a terminal: a tty, or on Windows a console.
bool StdoutIsTerminal();

// Writes `length` bytes of the program's text (UTF-8) to `stream`, stdout or stderr, through the
// C stream as fwrite does. On Windows, text outside ASCII bound for a console is written to the
// console as wide text instead, so that it shows whatever the console's code page (the C stream
// would hand the console the UTF-8 bytes, which it reads in its code page); to a pipe or a file
// the UTF-8 bytes go as they are.
void WriteText(std::FILE *stream, const char *text, size_t length);

#endif
