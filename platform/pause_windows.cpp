#include "platform/pause.h"

#include <windows.h>
#include <timeapi.h>

#include "platform/signals.h"
#include "platform/signals_windows.h"

namespace {

// The finest timer resolution that Windows grants, in ms: a Sleep(5) then lasts 5 to 6 ms
// instead of up to three default ticks of 15.6 ms.
constexpr UINT kFinestTimerResolutionMs = 1;
constexpr LONGLONG kMillisecondsPerSecond = 1000;
constexpr LONGLONG kMicrosecondsPerSecond = 1000000;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;

LONGLONG Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

LONGLONG Frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

}  // namespace

void PauseMilliseconds(uint32_t milliseconds) {
    // The deadline in performance-counter ticks, rounded up so that the pause is never short.
    const LONGLONG ticks =
        (static_cast<LONGLONG>(milliseconds) * Frequency() + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond;
    const LONGLONG deadline = Now() + ticks;

    // The wait may end up to one timer tick early; the rest of the pause is waited out against
    // the performance counter, giving up the processor in between. A stop during the transfer
    // ends the pause (platform/signals.h).
    SleepUnlessStopped(milliseconds);
    while (Now() < deadline && !StopRequested()) {
        Sleep(0);
    }
}

void PauseRoughly(uint32_t milliseconds) {
    SleepUnlessStopped(milliseconds);
}

int64_t MonotonicMicroseconds() {
    // Whole seconds and the rest apart, so that the product never overflows however long the
    // machine has been running.
    const LONGLONG frequency = Frequency();
    const LONGLONG counter = Now();
    return counter / frequency * kMicrosecondsPerSecond + counter % frequency * kMicrosecondsPerSecond / frequency;
}

void PauseUntil(int64_t instant) {
    const int64_t left = instant - MonotonicMicroseconds();
    if (left <= 0) {
        return;
    }
    // Whole milliseconds, rounded up, in one Sleep; as in PauseMilliseconds, whatever Sleep
    // leaves is waited out against the counter. The waits inside a confirmed write are kept
    // whole even when a stop has been asked for, so that the write under way is confirmed as
    // usual.
    Sleep(static_cast<DWORD>((left + kMicrosecondsPerMillisecond - 1) / kMicrosecondsPerMillisecond));
    while (MonotonicMicroseconds() < instant) {
        Sleep(0);
    }
}

FinePauses::FinePauses() : held_(timeBeginPeriod(kFinestTimerResolutionMs) == TIMERR_NOERROR) {}

FinePauses::~FinePauses() {
    if (held_) {
        timeEndPeriod(kFinestTimerResolutionMs);
    }
}
