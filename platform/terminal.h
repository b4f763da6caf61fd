// The operator's terminal while the program runs.
#ifndef PLATFORM_TERMINAL_H
#define PLATFORM_TERMINAL_H

#include <cstddef>
#include <string>
#include <vector>

// While one of these lives, keys typed on the terminal of standard input are not echoed (so they
// do not land in the progress line); its settings as found are put back when it ends, and also
// by a signal that ends the program (RestoreTerminalInSignal). Does nothing when standard input
// is not a terminal. On Windows the console echoes only while a read is waiting, so there is
// nothing to turn off.
class QuietTerminal {
public:
    QuietTerminal();
    ~QuietTerminal();
    QuietTerminal(const QuietTerminal &) = delete;
    QuietTerminal &operator=(const QuietTerminal &) = delete;
};

// True when standard output is a terminal (on Windows a console) on which lines already written
// can be written again in place (DrawLinesInPlace): the bench's live lines.
bool StdoutTakesCursorControl();

// Writes `lines` (each without its line end) on standard output, one a line: the first time
// (`drawnBefore` 0) below what stands there, afterwards over the `drawnBefore` lines that the
// last call wrote, each written line erasing what stood in its place. On a POSIX terminal by
// ANSI sequences (cursor up, erase line); on a Windows console by the console's own cursor
// positioning, which every console takes (not every one takes ANSI sequences: wine's does not).
void DrawLinesInPlace(const std::vector<std::string> &lines, size_t drawnBefore);

// Puts back the settings a living QuietTerminal found. Safe to call from a signal handler.
void RestoreTerminalInSignal();

#endif
