// The operator's side of the console: the key wait, the exit prompt, and the lines that more
// than one way out of the program writes.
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

// Tells the operator on standard error that the unit waits in its bootloader and that running
// the program again finishes the update: written after any failure once the controller has been
// asked into its bootloader, however the run ends.
void TellUnitWaitsInBootloader();

// After an open of a bridge failed: when the system refused access to it, tells the technician
// on standard error which node it is and where the README says how to grant access.
void TellIfAccessRefused();

#endif
