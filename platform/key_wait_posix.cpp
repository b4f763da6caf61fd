#include "platform/key_wait.h"

#include <cerrno>
#include <cstdio>

#include <termios.h>
#include <unistd.h>

void WaitForKey(void (*prompt)()) {
    std::fflush(stdout);

    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // One key, unechoed and without Enter. Ctrl-C is a key like any other here, so that the
        // terminal's settings are always restored.
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        // Only a key pressed from now on ends the wait: what was typed before is dropped.
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
    if (prompt != nullptr) {
        prompt();
        std::fflush(stdout);
    }

    unsigned char key = 0;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }

    if (terminal) {
        // A key such as an arrow sends several bytes; the rest of them is not left for the shell.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
}
