// The operator's terminal while the program runs.
#ifndef PLATFORM_TERMINAL_H
#define PLATFORM_TERMINAL_H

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

// True when standard output is a terminal (on Windows a console) that moves its cursor and
// erases lines as ANSI escape sequences ask: the bench's live lines are redrawn in place there.
// On Windows this turns the console's virtual-terminal processing on (it stays on).
bool StdoutTakesCursorControl();

// Puts back the settings a living QuietTerminal found. Safe to call from a signal handler.
void RestoreTerminalInSignal();

#endif
