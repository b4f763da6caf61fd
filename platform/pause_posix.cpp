#include "platform/pause.h"

#include <ctime>

#include <sys/prctl.h>

#include "platform/signals.h"

namespace {

constexpr long kNanosecondsPerMillisecond = 1000000;
constexpr long kNanosecondsPerSecond = 1000000000;
// The kernel may end a timed sleep late by up to the thread's timer slack (50 us by
// default) to batch wake-ups; one nanosecond keeps a pause close to what was asked.
constexpr unsigned long kTimerSlackNanoseconds = 1;

}  // namespace

void PauseMilliseconds(uint32_t milliseconds) {
    static const bool slackLowered = prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds, 0, 0, 0) == 0;
    (void)slackLowered;

    // Sleeping to an absolute deadline keeps the pause whole even when a signal interrupts it
    // (a stop signal during the transfer ends it; see SleepUntil).
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * kNanosecondsPerMillisecond;
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    SleepUntil(deadline);
}

// Linux's timers have no coarse default tick to lift: timed sleeps are exact to the timer slack.
FinePauses::FinePauses() = default;
FinePauses::~FinePauses() = default;
