// The operator's side of the console: the key wait and the exit prompt.
#ifndef UPDATER_CONSOLE_H
#define UPDATER_CONSOLE_H

// Flushes standard output (on Windows also standard error, which its C runtime buffers when it
// is not a console), then waits for one key. On a terminal or console any single key press ends
// the wait without Enter and the terminal is left as it was found; otherwise one byte is read,
// and the end of input or a read error also ends the wait.
void WaitForKey();

// Writes "Press any key to exit.\n" to standard output and waits for a key.
void ExitPrompt();

#endif
