/*
 * Combines the seconds and nanoseconds of CLOCK_MONOTONIC into one 64-bit count; 2 s and 5 ns give
 * 2000000005.
 */
#include "hidsmbus/monotonic_clock.h"

#include <ctime>

namespace hidsmbus {

namespace {
constexpr int64_t kNanosecondsPerSecond = 1000000000;
}

int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

}  // namespace hidsmbus
