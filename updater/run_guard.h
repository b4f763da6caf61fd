// What every way out of a run must leave behind: the bridge closed and the terminal as it was.
#ifndef UPDATER_RUN_GUARD_H
#define UPDATER_RUN_GUARD_H

#include "platform/terminal.h"

// Held by main for the whole run; every return from main passes through its end. It sets up how
// signals end the run (platform/signals.h), keeps typed keys off the terminal while the program
// runs, and at its end closes the bridge if a stage left it open and restores the terminal. A
// signal that ends the program outside the transfer restores the terminal in its handler; the
// system then closes the bridge with the process.
class RunGuard {
public:
    RunGuard();
    ~RunGuard();
    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;

private:
    QuietTerminal terminal_;
};

#endif
