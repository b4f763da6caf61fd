#include "hidsmbus/monotonic_clock.h"

#include <windows.h>

namespace hidsmbus {

namespace {
constexpr int64_t kNanosecondsPerSecond = 1000000000;
}

int64_t MonotonicNanoseconds() {
    // QueryPerformanceCounter, as the program's MonotonicMicroseconds() reads it
    // (platform/pause_windows.cpp); whole seconds and the rest apart, so that the product never
    // overflows however long the machine has been running.
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency.QuadPart * kNanosecondsPerSecond +
           counter.QuadPart % frequency.QuadPart * kNanosecondsPerSecond / frequency.QuadPart;
}

}  // namespace hidsmbus
