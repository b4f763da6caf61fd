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

// What real chips and hosts are reported to do in the field, beyond the documents (each off by
// default): PAVO7_EMU_READ_STATUS, PAVO7_EMU_EMPTY_RESPONSE, PAVO7_EMU_SETUP_REPORTS,
// PAVO7_EMU_WIRE_KHZ and PAVO7_EMU_INPUT_QUEUE.
struct FieldHabits {
    // A read's complete status is handed over once, as a write's is, and idle follows even while
    // its data waits for a Force Send. Off: it stays complete until the data is handed over.
    bool readStatusOnce = false;
    // A read response of length 0 (status idle) that follows every read's data: right after its
    // last data response, or held until the next status request and sent just before its answer.
    // A Force Send while it is due yields one more.
    enum class EmptyResponse { kNone, kAfterRead, kBeforeStatus };
    EmptyResponse emptyResponse = EmptyResponse::kNone;
    // Setting up the SMBus (report 0x06) makes an unasked idle transfer status response and an
    // empty read response.
    bool setupReports = false;
    // The clock that the chip achieves on the wire when it is slower than the configured bit rate
    // (the chip's "100 kHz class" runs at up to 70 kHz; a slave stretching the clock slows it
    // more), in Hz; 0: the configured bit rate. A status request that comes while the transfer is
    // still on the bus answers busy.
    uint32_t wireHz = 0;
    // The host's queue of input reports that have arrived and that it has not read: at most this
    // many (0: no limit); when it is full, an arriving report is dropped (hidraw) or the oldest
    // one waiting is (hidapi on Windows). It is full already when the host first turns to the
    // chip: as many reports that no request of its asked for wait there, the complete status and
    // the data of a read that nobody took, in turn, so that a host that took them for answers
    // would be misled.
    size_t inputQueue = 0;
    bool dropOldest = false;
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
    uint64_t droppedReports = 0;   // input reports that found the host's queue full
};

class BridgeChip {
public:
    // `bus` may be null: an SMBus with nobody on it.
    BridgeChip(std::string product, SmbusSlave *bus, EventLog *log, const ChipTiming &timing = ChipTiming(),
               const FieldHabits &habits = FieldHabits());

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

    // Whether a status request in the USB frame ending at `frameEnd` would find the transfer under
    // way still on the bus (a trace's checker asks it before it hands the request over).
    bool BusyInFrameEnding(Time frameEnd) const { return frameEnd + timing_.actDelay < busFreeAt_; }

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
    // The reports readable at t reach the host's queue, in order; one that finds the queue full
    // is dropped, or the oldest waiting there is (FieldHabits::inputQueue).
    void Arrive(Time t);
    // At the host's first request, at t: fills the host's queue with the reports that wait there
    // from before (FieldHabits::inputQueue), readable a frame apart up to t.
    void FillQueueOnce(Time t);
    // Queues a read response with no data and status idle (FieldHabits); `endsRead` when it is
    // the one that follows a read's data.
    void QueueEmptyResponse(Time t, const char *why, bool endsRead);
    // The bit rate of the bus on the wire: the configured one, or the slower wire of FieldHabits.
    uint32_t WireHz() const;

    std::string product_;
    SmbusSlave *bus_;
    EventLog *log_;
    ChipTiming timing_;
    FieldHabits habits_;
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
    // The empty read response that follows a read's data (FieldHabits::emptyResponse): due once
    // the data is handed over, until it is sent.
    bool emptyResponseDue_ = false;
    Time emptyResponseSentUntil_{};  // when the last empty response is readable

    // Reports in the order they become readable; the first `arrived_` have reached the host's
    // queue and wait there to be read.
    std::deque<InputReport> input_;
    size_t arrived_ = 0;
    bool queueFilled_ = false;
    BridgeCounters counters_;
};

}  // namespace pavo7emu

#endif
