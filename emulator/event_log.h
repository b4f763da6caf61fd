// The record of everything that happened on an emulated unit's bus: every transfer and request
// of the bridge and every step of the controller, in the order they happened, with the time
// since the emulator started. Written to a file when the process ends.
#ifndef EMULATOR_EVENT_LOG_H
#define EMULATOR_EVENT_LOG_H

#include <functional>
#include <string>
#include <vector>

#include "emulator/clock.h"

namespace pavo7emu {

class EventLog {
public:
    explicit EventLog(Time origin) : origin_(origin) {}

    // Every line is also handed to `echo` as it is added (for a live view on request).
    void SetEcho(std::function<void(const std::string &)> echo) { echo_ = std::move(echo); }

    void Add(Time t, const std::string &text);
    const std::vector<std::string> &Lines() const { return lines_; }
    Time Origin() const { return origin_; }

private:
    Time origin_;
    std::vector<std::string> lines_;
    std::function<void(const std::string &)> echo_;
};

// "01 0a ff": bytes as two-digit hexadecimal, separated by spaces.
std::string HexBytes(const uint8_t *bytes, size_t count);

}  // namespace pavo7emu

#endif
