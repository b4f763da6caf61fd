// The platform's millisecond pause.
#ifndef PLATFORM_PAUSE_H
#define PLATFORM_PAUSE_H

#include <cstdint>

// Blocks the calling thread for at least `milliseconds` ms, and not much longer.
void PauseMilliseconds(uint32_t milliseconds);

#endif
