// The clock of the instants that the library hands its report observer (hidsmbus_extension.h):
// the platform's monotonic clock, the one the program's own times are read from.
#ifndef HIDSMBUS_MONOTONIC_CLOCK_H
#define HIDSMBUS_MONOTONIC_CLOCK_H

#include <cstdint>

namespace hidsmbus {

// Nanoseconds on the monotonic clock: CLOCK_MONOTONIC on Linux, the performance counter on
// Windows.
int64_t MonotonicNanoseconds();

}  // namespace hidsmbus

#endif
