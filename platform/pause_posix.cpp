#include "platform/pause.h"

#include <cerrno>
#include <ctime>

#include <sys/prctl.h>

#include "platform/signals_posix.h"

namespace {

constexpr long kNanosecondsPerMicrosecond = 1000;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr long kNanosecondsPerSecond = 1000000000;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;
// The kernel may end a timed sleep late by up to the thread's timer slack (50 us by
// default) to batch wake-ups; one nanosecond keeps a pause close to what was asked.
constexpr unsigned long kTimerSlackNanoseconds = 1;

void LowerTimerSlack() {
    static const bool slackLowered = prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds, 0, 0, 0) == 0;
    (void)slackLowered;
}

timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Sleeping to an absolute deadline keeps the pause whole even when a signal interrupts it; a
// stop signal during the transfer ends it (platform/signals_posix.h).
void SleepTo(const timespec &deadline) {
    LowerTimerSlack();
    SleepUntil(deadline);
}

// The same, with no exception: the waits inside a confirmed write are kept whole even when a
// stop has been asked for, so that the write under way is confirmed as usual.
void SleepWholeTo(const timespec &deadline) {
    LowerTimerSlack();
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

void PauseMilliseconds(uint32_t milliseconds) {
    timespec deadline = Now();
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * kMicrosecondsPerMillisecond * kNanosecondsPerMicrosecond;
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    SleepTo(deadline);
}

// Linux's timed sleeps are exact already, and never busy.
void PauseRoughly(uint32_t milliseconds) {
    PauseMilliseconds(milliseconds);
}

int64_t MonotonicMicroseconds() {
    const timespec now = Now();
    return static_cast<int64_t>(now.tv_sec) * kMicrosecondsPerSecond + now.tv_nsec / kNanosecondsPerMicrosecond;
}

void PauseUntil(int64_t instant) {
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(instant / kMicrosecondsPerSecond);
    deadline.tv_nsec = static_cast<long>(instant % kMicrosecondsPerSecond) * kNanosecondsPerMicrosecond;
    SleepWholeTo(deadline);
}

// Linux's timers have no coarse default tick to lift: timed sleeps are exact to the timer slack.
FinePauses::FinePauses() = default;
FinePauses::~FinePauses() = default;
