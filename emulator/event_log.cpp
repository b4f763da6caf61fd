/*
 * Keeps timestamped lines in the order they are added, which need not be time order, and passes
 * each to the echo if one is set.
 */
#include "emulator/event_log.h"

#include <cstdio>

namespace pavo7emu {

void EventLog::Add(Time t, const std::string &text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%12.3f ms  ", MillisecondsSince(origin_, t));
    lines_.push_back(stamp + text);
    if (echo_) {
        echo_(lines_.back());
    }
}

std::string HexBytes(const uint8_t *bytes, size_t count) {
    std::string text;
    // Holds a space, two digits and the terminator.
    char digits[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += digits;
    }
    return text;
}

}  // namespace pavo7emu
