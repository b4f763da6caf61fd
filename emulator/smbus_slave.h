// What sits on an emulated SMBus behind the bridge, seen from the bridge: whether an address is
// acknowledged at a given instant, and what a write or a read does there.
#ifndef EMULATOR_SMBUS_SLAVE_H
#define EMULATOR_SMBUS_SLAVE_H

#include <cstdint>
#include <vector>

#include "emulator/clock.h"

namespace pavo7emu {

// How a slave answers its address byte.
enum class AddressAnswer {
    kAck,     // acknowledged: the transfer goes on
    kBusy,    // not acknowledged because the device there is busy or restarting: the command is lost
    kNobody,  // not acknowledged because no device answers at that address
};

class SmbusSlave {
public:
    virtual ~SmbusSlave() = default;

    // The answer to `address7` (7-bit form) at instant t, given no further transfer before t.
    virtual AddressAnswer Answer(uint8_t address7, Time t) const = 0;
    // The earliest instant from t on at which `address7` is acknowledged, given no further
    // transfer before it; kNever when that will not happen.
    virtual Time ReadyAt(uint8_t address7, Time t) const = 0;
    // An acknowledged write of `bytes` has ended with its STOP at instant `stop`.
    virtual void Write(uint8_t address7, const std::vector<uint8_t> &bytes, Time stop) = 0;
    // The `count` bytes that an acknowledged read returns, after `pointer` (the register address
    // bytes written first; empty for a plain read).
    virtual std::vector<uint8_t> Read(uint8_t address7, const std::vector<uint8_t> &pointer, size_t count,
                                      Time t) = 0;
};

}  // namespace pavo7emu

#endif
