#include "platform/terminal.h"

#include <windows.h>

// The console echoes input only while a read waits for it, and the key wait reads without echo:
// keys typed during the update stay in the input buffer, unseen, until the key wait discards them.
QuietTerminal::QuietTerminal() = default;
QuietTerminal::~QuietTerminal() = default;

void RestoreTerminalInSignal() {}

bool StdoutTakesCursorControl() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
