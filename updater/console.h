// The operator's side of the console: the exit prompt, and the lines that more than one way out
// of the program writes. The key wait itself is the platform's (platform/key_wait.h).
#ifndef UPDATER_CONSOLE_H
#define UPDATER_CONSOLE_H

#include <string>

#include "updater/history.h"

// The prompt of the run's last key wait: also the bench's, which passes on no worker's.
constexpr char kExitPrompt[] = "Press any key to exit.\n";

// Writes "Press any key to exit.\n" to standard output and waits for a key, as WaitForOperator
// does; the keys typed before the prompt showed are dropped before it is written.
void ExitPrompt();

// The run's last key wait: writes the run's history line first (updater/history.h), then waits
// for a key (WaitForKey).
void WaitForOperator();

// Tells the operator on standard error that the unit waits in its bootloader and which command
// finishes the update: running the program again, or, for a unit chosen by its serial number or
// device path (as the record says), the command that chooses that unit again. Written after any
// failure once the controller has been asked into its bootloader, however the run ends.
void TellUnitWaitsInBootloader(const RunRecord &record);

// The command that updates the unit whose bridge has the serial number `serial` or, when that is
// null, the device path `path`, with the image at `imagePath` (left out when it is the default):
// "pavo7-update --serial 0057463B", each argument quoted as the shell needs it to be pasted.
std::string UpdateCommand(const char *serial, const char *path, const std::string &imagePath);

// After an open of a bridge failed: when the system refused access to it, tells the technician
// on standard error which node it is and where the manual page says how to grant access (its
// section ACCESS TO THE BRIDGE, installed wherever the program is).
void TellIfAccessRefused();

#endif
