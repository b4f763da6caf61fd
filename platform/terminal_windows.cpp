#include "platform/terminal.h"

#include <windows.h>

#include <cstdio>

#include "platform/console_output.h"

// The console echoes input only while a read waits for it, and the key wait reads without echo:
// keys typed during the update stay in the input buffer, unseen, until the key wait discards them.
QuietTerminal::QuietTerminal() = default;
QuietTerminal::~QuietTerminal() = default;

void RestoreTerminalInSignal() {}

namespace {

HANDLE StdoutConsole(CONSOLE_SCREEN_BUFFER_INFO *info) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(output, info)) {
        return nullptr;
    }
    return output;
}

}  // namespace

bool StdoutTakesCursorControl() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    return StdoutConsole(&info) != nullptr;
}

void DrawLinesInPlace(const std::vector<std::string> &lines, size_t drawnBefore) {
    // Whatever the C runtime holds is on the console before the cursor moves.
    std::fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE console = StdoutConsole(&info);
    if (console != nullptr && drawnBefore > 0) {
        COORD start{0, static_cast<SHORT>(info.dwCursorPosition.Y - static_cast<SHORT>(drawnBefore))};
        if (start.Y < 0) {
            start.Y = 0;
        }
        SetConsoleCursorPosition(console, start);
    }
    // Each line as wide as the console less one column (a full line would wrap), so that it
    // covers what stood there.
    const size_t width = console != nullptr && info.dwSize.X > 1 ? static_cast<size_t>(info.dwSize.X - 1) : 0;
    std::string text;
    for (std::string line : lines) {
        if (line.size() < width) {
            line.append(width - line.size(), ' ');
        }
        text += line + "\n";
    }
    // (windows.h names its own WriteConsole: the program's is reached through PrintConsole here.)
    PrintConsole(ConsoleStream::kStdout, "%s", text.c_str());
    std::fflush(stdout);
}
