#include "platform/terminal.h"

#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace {

// The settings found at the start, written before `saved` is set and read by a signal handler
// only once it is.
termios found{};
volatile sig_atomic_t saved = 0;

}  // namespace

QuietTerminal::QuietTerminal() {
    // A background job leaves the terminal alone: changing its settings would stop the job.
    const pid_t foreground = isatty(STDIN_FILENO) == 1 ? tcgetpgrp(STDIN_FILENO) : -1;
    if (isatty(STDIN_FILENO) != 1 || (foreground != -1 && foreground != getpgrp()) ||
        tcgetattr(STDIN_FILENO, &found) != 0) {
        return;
    }
    saved = 1;
    termios quiet = found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
}

QuietTerminal::~QuietTerminal() {
    RestoreTerminalInSignal();
    saved = 0;
}

bool StdoutTakesCursorControl() {
    // Every terminal of our time speaks the ANSI sequences the bench uses (cursor up, erase line).
    return isatty(STDOUT_FILENO) == 1;
}

void RestoreTerminalInSignal() {
    if (saved != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &found);
    }
}
