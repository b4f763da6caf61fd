// Time in the emulated unit. The model (bridge_chip, controller, unit) takes every instant as an
// argument and never reads a clock itself, so that tests can drive it with instants of their own
// choosing; only the fronts read the steady clock (hidapi_surface.cpp, hidraw_front.cpp, and
// hidraw_testbed.cpp for the instant at which it creates the unit).
#ifndef EMULATOR_CLOCK_H
#define EMULATOR_CLOCK_H

#include <chrono>
#include <cstdint>

namespace pavo7emu {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = Clock::duration;

// An instant later than every instant the emulator will meet: "never".
constexpr Time kNever = Time::max();

// SMBus: every byte on the wire takes 9 SCL clocks, 8 data bits and the acknowledge bit.
constexpr uint32_t kClocksPerByte = 9;

// How long `bytes` bytes take on an SMBus clocked at `bitRateHz`, rounded up to whole
// nanoseconds. At 50 kHz a byte takes 180 us.
constexpr Duration BusTime(uint64_t bytes, uint32_t bitRateHz) {
    const uint64_t clocks = bytes * kClocksPerByte;
    const uint64_t nanoseconds = (clocks * 1000000000ULL + bitRateHz - 1) / bitRateHz;
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(nanoseconds));
}

// Milliseconds since `origin`, for logs.
inline double MillisecondsSince(Time origin, Time t) {
    return std::chrono::duration<double, std::milli>(t - origin).count();
}

}  // namespace pavo7emu

#endif
