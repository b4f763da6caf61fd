#include "platform/terminal.h"

#include <csignal>
#include <cstdio>

#include <termios.h>
#include <unistd.h>

#include "platform/console_output.h"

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
    // Every terminal of our time speaks the ANSI sequences used here (cursor up, erase line).
    return isatty(STDOUT_FILENO) == 1;
}

void DrawLinesInPlace(const std::vector<std::string> &lines, size_t drawnBefore) {
    std::string text;
    if (drawnBefore > 0) {
        text = "\x1b[" + std::to_string(drawnBefore) + "A";  // the cursor up to the first line
    }
    for (const std::string &line : lines) {
        text += "\r\x1b[2K" + line + "\n";  // the line erased, then written
    }
    // One write: the lines never show half drawn.
    WriteConsole(ConsoleStream::kStdout, text.c_str());
    std::fflush(stdout);
}

void RestoreTerminalInSignal() {
    if (saved != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &found);
    }
}
