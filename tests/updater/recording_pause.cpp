// The pause of the unit tests: instead of waiting, it writes the pause into the test double's
// call log, where tests see it in its place among the library calls.
#include "platform/pause.h"
#include "tests/double/hidsmbus_double.h"

void PauseMilliseconds(uint32_t milliseconds) {
    hidsmbus_double::RecordPause(milliseconds);
}
