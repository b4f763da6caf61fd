// The operator's side of the console: the exit prompt, and the lines that more than one way out
// of the program writes. The key wait itself is the platform's (platform/key_wait.h).
#ifndef UPDATER_CONSOLE_H
#define UPDATER_CONSOLE_H

// Writes "Press any key to exit.\n" to standard output and waits for a key, as WaitForOperator
// does; the keys typed before the prompt showed are dropped before it is written.
void ExitPrompt();

// The run's last key wait: writes the run's history line first (updater/history.h), then waits
// for a key (WaitForKey).
void WaitForOperator();

// Tells the operator on standard error that the unit waits in its bootloader and that running
// the program again finishes the update: written after any failure once the controller has been
// asked into its bootloader, however the run ends.
void TellUnitWaitsInBootloader();

// After an open of a bridge failed: when the system refused access to it, tells the technician
// on standard error which node it is and where the manual page says how to grant access (its
// section ACCESS TO THE BRIDGE, installed wherever the program is).
void TellIfAccessRefused();

#endif
