#include "platform/signals.h"
#include "platform/signals_posix.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/terminal.h"

namespace {

// The signals that ask a run to stop: Ctrl+C, a polite kill, the terminal going away.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set by the main thread only; a handler never runs while stops are held.
bool held = false;
bool stopTaken = false;
// The stop taken was sent by the kernel (a terminal's), to the whole foreground process group.
bool stopFromKernel = false;

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

// Outside held stops: the terminal as it was found, then the signal's default action, so that
// the program ends as it would without a handler (and the system closes the bridge's node).
void EndBySignal(int signal) {
    RestoreTerminalInSignal();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    // Delivered, with the default action, as soon as this handler returns and unblocks it.
    raise(signal);
}

void NoteStop(const siginfo_t &info) {
    if (!stopTaken) {
        stopFromKernel = info.si_code == SI_KERNEL;
    }
    stopTaken = true;
}

// Takes a pending stop signal without waiting; true if there was one.
bool TakePendingStop() {
    const sigset_t set = StopSet();
    const timespec now{};
    while (true) {
        siginfo_t info{};
        const int signal = sigtimedwait(&set, &info, &now);
        if (signal > 0) {
            NoteStop(info);
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

void InstallSignalHandling() {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = EndBySignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

HeldStops::HeldStops() {
    const sigset_t set = StopSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    held = true;
}

HeldStops::~HeldStops() {
    if (stopTaken) {
        // The run is stopping already: further stop signals ask for nothing more.
        while (TakePendingStop()) {
        }
    }
    held = false;
    const sigset_t set = StopSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool StopRequested() {
    return stopTaken || (held && TakePendingStop());
}

bool StopReachedWorkers() {
    return stopFromKernel;
}

void SleepUntil(const timespec &deadline) {
    if (!held) {
        // An interrupted sleep goes on to the same deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        return;
    }
    const sigset_t set = StopSet();
    while (!stopTaken) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) {
            return;
        }
        // Sleeps as a timed wait for the held stop signals; EAGAIN is the deadline, EINTR another
        // signal, after which the wait goes on.
        siginfo_t info{};
        if (sigtimedwait(&set, &info, &left) > 0) {
            NoteStop(info);
        }
    }
}
