#include "platform/key_wait.h"

#include <conio.h>
#include <windows.h>

#include <cstdio>

namespace {

// _getch hands over a function or arrow key as two codes: one of these, then the key's own.
constexpr int kExtendedKeyLead = 0x00;
constexpr int kExtendedKeyLeadE0 = 0xE0;

// The C runtime buffers standard error as well as standard output unless it is a console:
// whatever the program has said is out before it waits.
void FlushOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

void WaitForKey(void (*prompt)()) {
    FlushOutput();

    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
    if (console) {
        // Only a key pressed from now on ends the wait: what was typed before is dropped.
        FlushConsoleInputBuffer(input);
    }
    if (prompt != nullptr) {
        prompt();
        FlushOutput();
    }
    if (console) {
        // A console: one key, unechoed and without Enter. _getch turns off the console's
        // processed input while it waits, so Ctrl-C is a key like any other here.
        const int key = _getch();
        if (key == kExtendedKeyLead || key == kExtendedKeyLeadE0) {
            _getch();
        }
        // Nothing typed meanwhile is left for the command prompt.
        FlushConsoleInputBuffer(input);
        return;
    }

    // A pipe or a file: one byte, read past the C runtime so that no text-mode translation
    // applies. The end of input or a read error also ends the wait.
    unsigned char key = 0;
    DWORD read = 0;
    ReadFile(input, &key, 1, &read, nullptr);
}
