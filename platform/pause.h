// The platform's millisecond pause.
#ifndef PLATFORM_PAUSE_H
#define PLATFORM_PAUSE_H

#include <cstdint>

// Blocks the calling thread for at least `milliseconds` ms, and not much longer.
void PauseMilliseconds(uint32_t milliseconds);

// While one of these lives, the platform's timer runs at its finest resolution, so that a pause
// of a few milliseconds is not stretched to the timer's default tick (15.6 ms on Windows). main
// holds one for the whole run; on a platform whose timer is fine already it does nothing.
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
