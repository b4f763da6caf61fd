// The platform's millisecond pause, and pauses until an instant of its monotonic clock.
#ifndef PLATFORM_PAUSE_H
#define PLATFORM_PAUSE_H

#include <cstdint>

// Blocks the calling thread for at least `milliseconds` ms, and not much longer.
void PauseMilliseconds(uint32_t milliseconds);

// Blocks the calling thread for about `milliseconds` ms, as the platform's timer gives it (on
// Windows without the fine timer, a tick of 15.6 ms more or less), without keeping the processor
// busy; a stop ends it at once. For waits whose exact length does not matter.
void PauseRoughly(uint32_t milliseconds);

// The platform's monotonic clock, in microseconds from an origin of its own: instants to pause
// until. It never goes back, whatever happens to the time of day.
int64_t MonotonicMicroseconds();

// Blocks the calling thread until MonotonicMicroseconds() has reached `instant`, and not much
// longer; returns at once when it has already.
void PauseUntil(int64_t instant);

// While one of these lives, the platform's timer runs at its finest resolution, so that a pause
// of a few milliseconds is not stretched to the timer's default tick (15.6 ms on Windows). main
// holds one for the whole run of an update or a listing (a bench's or a station's own process,
// which only lists bridges and waits for its workers, holds none); on a platform whose timer is
// fine already it does nothing.
class FinePauses {
public:
    FinePauses();
    ~FinePauses();
    FinePauses(const FinePauses &) = delete;
    FinePauses &operator=(const FinePauses &) = delete;

private:
    // The platform granted the finer resolution, and it is to be given back. Only a platform
    // whose timer is coarse by default uses it.
    [[maybe_unused]] bool held_ = false;
};

#endif
