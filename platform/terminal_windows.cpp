#include "platform/terminal.h"

// The console echoes input only while a read waits for it, and the key wait reads without echo:
// keys typed during the update stay in the input buffer, unseen, until the key wait discards them.
QuietTerminal::QuietTerminal() = default;
QuietTerminal::~QuietTerminal() = default;

void RestoreTerminalInSignal() {}
