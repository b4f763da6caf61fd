// The CP2112 at the level of its HID reports: feature reports 0x05, 0x06 and 0x23, and the
// transfers of output reports 0x11, 0x12, 0x14, 0x15 and 0x17 on an emulated SMBus, answered by
// input reports 0x13 and 0x16.
//
// Every call takes the instant at which the host's request reaches the chip. A transfer takes
// the bus for the time its bits take at the configured bit rate; one transfer at a time: a
// request that arrives while the bus is busy is ignored, as the chip does, and counted. The
// transfer status is busy while a transfer runs, then complete (or complete with error) once,
// then idle. An input report becomes readable one USB frame after the request that causes it,
// never sooner (later with the polling of ChipTiming).
#ifndef EMULATOR_BRIDGE_CHIP_H
#define EMULATOR_BRIDGE_CHIP_H

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "emulator/clock.h"
#include "emulator/event_log.h"
#include "emulator/smbus_slave.h"
#include "emulator/wire.h"

namespace pavo7emu {

// The interrupt-IN endpoint is polled once per 1 ms frame (bInterval 1): the earliest an input
// report reaches the host after the request that causes it.
constexpr Duration kUsbFrame = std::chrono::milliseconds(1);

// The end of the USB frame in progress at t, frames counted from the clock's epoch. An output
// report handed to the host at t goes out in that frame; a blocking write of it returns at the
// frame's end, and the chip acts on it then.
inline Time EndOfFrame(Time t) {
    return t - t.time_since_epoch() % kUsbFrame + kUsbFrame;
}

// How the chip and the host's polling take their time (PAVO7_EMU_CHIP_ACT_MS, PAVO7_EMU_POLL_MS,
// PAVO7_EMU_POLL_JITTER_MS, PAVO7_EMU_POLL_SEED). The defaults are a chip that acts at the end of
// the frame that brings a report and an endpoint polled exactly once a frame.
struct ChipTiming {
    // From the end of the USB frame that brings an output report to the chip acting on it: its
    // firmware picks the report up from the endpoint and starts the transfer.
    Duration actDelay{};
    // From the chip's making an input report (at the instant it acts on the request) to the host
    // having it: the next poll of the interrupt-IN endpoint, at least one frame.
    Duration pollDelay = kUsbFrame;
    // Uneven polling: up to this much more for each input report, drawn from a generator seeded
    // with `pollSeed`, so that a run can be repeated exactly.
    Duration pollJitter{};
    uint32_t pollSeed = 1;
};

struct InputReport {
    std::array<uint8_t, kInterruptReportSize> bytes{};
    size_t size = kInterruptReportSize;  // what the host receives; the chip always sends 64
    Time readableAt{};
};

struct BridgeCounters {
    uint64_t ignoredRequests = 0;  // transfer requests that came while the bus was busy
    uint64_t lostCommands = 0;     // transfers the controller did not acknowledge because it was busy
    uint64_t unansweredAddress = 0;  // transfers to an address where nobody answers
    uint64_t transfers = 0;        // transfers acknowledged and carried out
};

class BridgeChip {
public:
    // `bus` may be null: an SMBus with nobody on it.
    BridgeChip(std::string product, SmbusSlave *bus, EventLog *log, const ChipTiming &timing = ChipTiming());

    // Feature reports: the number of bytes, or -1 when the chip stalls the request.
    int GetFeature(uint8_t *buffer, size_t length, Time t);
    int SetFeature(const uint8_t *buffer, size_t length, Time t);
    // An output report whose USB frame ends at `frameEnd`; the chip acts on it the timing's
    // act delay later. Requests the chip does not act on are dropped silently, as it does.
    void Output(const uint8_t *buffer, size_t length, Time frameEnd);
    // The oldest input report readable at t, if any.
    bool TakeInput(Time t, InputReport *report);
    // When the oldest input report is readable; kNever when there is none.
    Time NextInputAt() const;

    const BridgeCounters &Counters() const { return counters_; }
    uint32_t BitRateHz() const { return bitRateHz_; }

private:
    void Log(Time t, const std::string &text);
    bool BusFree(Time t, const char *request);
    // Puts the address on the bus from `start`, with the configured retries; the instant at
    // which it was acknowledged, or kNever.
    Time Address(uint8_t address7, Time start, Time *end);
    void AddressRead(const uint8_t *buffer, size_t length, Time t);
    void Write(const uint8_t *buffer, size_t length, Time t);
    void ForceSend(const uint8_t *buffer, size_t length, Time t);
    void StatusRequest(Time t);
    // Queues an input report caused by a request at t; the instant it becomes readable.
    Time Queue(const std::array<uint8_t, kInterruptReportSize> &bytes, Time t);

    std::string product_;
    SmbusSlave *bus_;
    EventLog *log_;
    ChipTiming timing_;
    std::mt19937 pollJitter_;  // mt19937's sequence is the same in every standard library

    // SMBus configuration (report 0x06), power-on defaults.
    uint32_t bitRateHz_ = 100000;
    uint8_t ownAddress_ = 0x02;
    uint8_t autoSendRead_ = 0;
    uint16_t writeTimeoutMs_ = 0;
    uint16_t readTimeoutMs_ = 0;
    uint8_t sclLowTimeout_ = 0;
    uint16_t retries_ = 0;

    // The last transfer.
    Time busFreeAt_{};
    Time addressAckedAt_{};           // kNever while its address is not acknowledged
    uint8_t busyDetail_ = kBusyAddressAcked;  // S1 once the address is acknowledged
    uint8_t state_ = kStatusIdle;     // S0 once the bus is free again
    uint8_t detail_ = 0;              // S1
    uint16_t retriesDone_ = 0;
    std::vector<uint8_t> received_;   // read data not yet handed over
    uint16_t bytesRead_ = 0;

    std::deque<InputReport> input_;
    BridgeCounters counters_;
};

}  // namespace pavo7emu

#endif
