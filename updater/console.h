// The operator's side of the console: the key wait and the exit prompt.
#ifndef UPDATER_CONSOLE_H
#define UPDATER_CONSOLE_H

// Flushes standard output (on Windows also standard error, which its C runtime buffers when it
// is not a console), then waits for one key pressed from now on: keys typed before on a terminal
// or console are discarded first. On a terminal or console any single key press ends
// the wait without Enter and the terminal is left as it was found; otherwise one byte is read,
// and the end of input or a read error also ends the wait.
void WaitForKey();

// Writes "Press any key to exit.\n" to standard output and waits for a key.
void ExitPrompt();

// One line on standard error for a run that ended with the controller in its bootloader: the
// unit waits there, and running the program again finishes the update.
void TellUnitWaitsInBootloader();

#endif
