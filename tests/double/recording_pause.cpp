// The pauses of the unit tests: instead of waiting, they write the pause into the test double's
// call log, where tests see it in its place among the library calls, and move the double's
// simulated clock on by it. The clock stands still otherwise, so that the log's time stamps
// show exactly the pauses that the code under test asked for.
#include "platform/pause.h"
#include "tests/double/hidsmbus_double.h"

namespace {

constexpr int64_t kNanosecondsPerMicrosecond = 1000;

const bool clockSimulated = (hidsmbus_double::SimulateClock(), true);

}  // namespace

void PauseMilliseconds(uint32_t milliseconds) {
    hidsmbus_double::RecordPause(milliseconds);
}

int64_t MonotonicMicroseconds() {
    return hidsmbus_double::NowNanoseconds() / kNanosecondsPerMicrosecond;
}

void PauseUntil(int64_t instant) {
    hidsmbus_double::RecordPauseUntil(instant * kNanosecondsPerMicrosecond);
}
