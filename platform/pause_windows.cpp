#include "platform/pause.h"

#include <windows.h>
#include <timeapi.h>

namespace {

// The finest timer resolution that Windows grants, in ms: a Sleep(5) then lasts 5 to 6 ms
// instead of up to three default ticks of 15.6 ms.
constexpr UINT kFinestTimerResolutionMs = 1;
constexpr LONGLONG kMillisecondsPerSecond = 1000;

LONGLONG Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

}  // namespace

void PauseMilliseconds(uint32_t milliseconds) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // The deadline in performance-counter ticks, rounded up so that the pause is never short.
    const LONGLONG ticks =
        (static_cast<LONGLONG>(milliseconds) * frequency.QuadPart + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond;
    const LONGLONG deadline = Now() + ticks;

    // Sleep may end up to one timer tick early; the rest of the pause is waited out against the
    // performance counter, giving up the processor in between.
    Sleep(milliseconds);
    while (Now() < deadline) {
        Sleep(0);
    }
}

FinePauses::FinePauses() : held_(timeBeginPeriod(kFinestTimerResolutionMs) == TIMERR_NOERROR) {}

FinePauses::~FinePauses() {
    if (held_) {
        timeEndPeriod(kFinestTimerResolutionMs);
    }
}
