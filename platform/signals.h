// How signals end a run.
//
// SIGPIPE never ends it: a reader of standard output that goes away costs only the output.
// SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break and closing the console) end the
// program at once with their default action, the terminal restored first (QuietTerminal), except
// while stops are held: then a stop signal is kept until the transfer asks StopRequested()
// between two commands, and a pause between commands (PauseMilliseconds) wakes at once.
#ifndef PLATFORM_SIGNALS_H
#define PLATFORM_SIGNALS_H

// Sets the above up for the whole run; called once, by the first thing main holds.
void InstallSignalHandling();

// While one of these lives, stop signals are held: none interrupts a library call or a write,
// and none ends the program. A stop signal that arrives meanwhile is taken by StopRequested or by
// a pause. Whatever is still pending when it ends is dropped if a stop has already been taken,
// and otherwise ends the program then, as outside.
class HeldStops {
public:
    HeldStops();
    ~HeldStops();
    HeldStops(const HeldStops &) = delete;
    HeldStops &operator=(const HeldStops &) = delete;
};

// True once a stop signal has arrived while stops were held (it stays true for the run).
bool StopRequested();

// Once StopRequested: true when the stop reached every process of this program's process group
// or console, the workers it started among them (platform/worker_process.h), so that it need
// not be passed on. On POSIX that is a signal that the kernel sent (a terminal's Ctrl+C, or its
// hang-up), not one sent by a process (kill) to this program alone; on Windows every console
// control event reaches every process of the console.
bool StopReachedWorkers();

#endif
