/*
 * Emulates a USB HID to SMBus bridge chip on a clock that the caller passes in. A read or write is
 * worked out in full when its request arrives: its end goes into busFreeAt_, its outcome into
 * state_ and detail_, the bytes read into received_. Later requests compare their own instant with
 * busFreeAt_ to see whether the transfer still runs. A force send moves received_ into input
 * reports, and a status request puts its answer into the same queue. Queue gives each report the
 * instant from which it can be read, and TakeInput hands them out in that order.
 */
#include "emulator/bridge_chip.h"

#include <algorithm>
#include <cstdio>

namespace pavo7emu {

namespace {

// With a retry count of 0 the chip keeps trying until its time-out; with no time-out either it
// would try for ever. The emulated chip gives up after this, so that nothing hangs.
constexpr Duration kEndlessRetryLimit = std::chrono::milliseconds(1000);

// The read that nobody took, whose reports fill the host's queue from before
// (FieldHabits::inputQueue): 2 bytes, read as version 9.9.
constexpr uint8_t kStaleReadLength = 2;
constexpr uint8_t kStaleDataByte = 0x09;

// Addresses come in 8-bit form, with the read/write bit as the low bit, which must be 0. The bus
// is given the 7-bit form: 0x40 here becomes 0x20 there.
bool IsSlaveAddress(uint8_t address) {
    return address >= kLowestSlaveAddress && address <= kHighestSlaveAddress && (address & 1) == 0;
}

std::string Ms(Duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", std::chrono::duration<double, std::milli>(d).count());
    return text;
}

}  // namespace

BridgeChip::BridgeChip(std::string product, SmbusSlave *bus, EventLog *log, const ChipTiming &timing,
                       const FieldHabits &habits)
    : product_(std::move(product)),
      bus_(bus),
      log_(log),
      timing_(timing),
      habits_(habits),
      pollJitter_(timing.pollSeed) {}

void BridgeChip::Log(Time t, const std::string &text) {
    if (log_ != nullptr) {
        log_->Add(t, "bridge: " + text);
    }
}

// The buffer holds the wanted report's id on entry and is overwritten with the answer, cut to
// `length` if that is shorter. Returns the bytes copied, or -1 for a stall.
int BridgeChip::GetFeature(uint8_t *buffer, size_t length, Time t) {
    FillQueueOnce(t);
    std::vector<uint8_t> report;
    switch (buffer[kReportIdByte]) {
    case kReportVersion:
        report.assign(kVersionReportSize, 0);
        report[kReportIdByte] = kReportVersion;
        report[version_report::kPartNumber] = kPartNumber;
        report[version_report::kDeviceVersion] = kDeviceVersion;
        break;
    case kReportSmbusConfig:
        report.assign(kSmbusConfigReportSize, 0);
        report[kReportIdByte] = kReportSmbusConfig;
        PutU32BE(&report[smbus_config::kClockSpeed], bitRateHz_);
        report[smbus_config::kOwnAddress] = ownAddress_;
        report[smbus_config::kAutoSendRead] = autoSendRead_;
        PutU16BE(&report[smbus_config::kWriteTimeout], writeTimeoutMs_);
        PutU16BE(&report[smbus_config::kReadTimeout], readTimeoutMs_);
        report[smbus_config::kSclLowTimeout] = sclLowTimeout_;
        PutU16BE(&report[smbus_config::kRetries], retries_);
        break;
    case kReportProductString: {
        using namespace string_report;
        // ASCII characters, each the low byte of its UTF-16LE unit.
        const size_t characters = std::min(product_.size(), kMaxCharacters);
        report.assign(kStringReportSize, 0);
        report[kReportIdByte] = kReportProductString;
        // The length counts the descriptor's header as well as two bytes a character. The high
        // byte of each character stays 0 from the assign above.
        report[kDescriptorLength] = static_cast<uint8_t>(kHeaderSize + kBytesPerCharacter * characters);
        report[kDescriptorType] = kStringDescriptorType;
        for (size_t i = 0; i < characters; ++i) {
            report[kCharacters + kBytesPerCharacter * i] = static_cast<uint8_t>(product_[i]);
        }
        break;
    }
    default:
        return -1;  // an unknown report is stalled
    }
    const size_t size = std::min(length, report.size());
    std::copy_n(report.begin(), size, buffer);
    return static_cast<int>(size);
}

// Returns `length` even when some or all fields were ignored, so success does not mean that the
// values were taken; GetFeature gives those in force. Only an empty report or another report id
// gives -1.
int BridgeChip::SetFeature(const uint8_t *buffer, size_t length, Time t) {
    FillQueueOnce(t);
    if (length < 1 || buffer[kReportIdByte] != kReportSmbusConfig) {
        return -1;
    }
    if (length < kSmbusConfigReportSize) {
        return static_cast<int>(length);  // too short: ignored, and never acknowledged anyway
    }
    // Each field the chip cannot take is ignored on its own; the rest are kept.
    using namespace smbus_config;
    // A clock of 0 leaves the old rate in place, so bitRateHz_ is never set to 0 here, while a
    // valid retry count in the same report is still taken.
    const uint32_t clock = GetU32BE(buffer + kClockSpeed);
    if (clock != 0) {
        bitRateHz_ = clock;
    }
    if ((buffer[kOwnAddress] & 1) == 0 && buffer[kOwnAddress] != 0) {
        ownAddress_ = buffer[kOwnAddress];
    }
    if (buffer[kAutoSendRead] <= 1) {
        autoSendRead_ = buffer[kAutoSendRead];
    }
    if (GetU16BE(buffer + kWriteTimeout) <= kMaxConfigTimeoutMs) {
        writeTimeoutMs_ = GetU16BE(buffer + kWriteTimeout);
    }
    if (GetU16BE(buffer + kReadTimeout) <= kMaxConfigTimeoutMs) {
        readTimeoutMs_ = GetU16BE(buffer + kReadTimeout);
    }
    if (buffer[kSclLowTimeout] <= 1) {
        sclLowTimeout_ = buffer[kSclLowTimeout];
    }
    if (GetU16BE(buffer + kRetries) <= kMaxConfigRetries) {
        retries_ = GetU16BE(buffer + kRetries);
    }
    char text[96];
    std::snprintf(text, sizeof text, "SMBus configuration %u Hz, retries %u, time-outs %u/%u ms", bitRateHz_,
                  retries_, writeTimeoutMs_, readTimeoutMs_);
    Log(t, text);
    if (habits_.setupReports) {
        // Reports that no request asked for, as chips have sent them while being set up.
        std::array<uint8_t, kInterruptReportSize> status{};
        status[kReportIdByte] = kReportTransferStatusResponse;
        status[status_response::kState] = kStatusIdle;
        Queue(status, t);
        // Passing false keeps this report from counting as the one that ends a read, so an empty
        // response that is still due stays due.
        QueueEmptyResponse(t, "unasked while the SMBus is set up", false);
    }
    return static_cast<int>(length);
}

// The chip acts at the end of the USB frame plus actDelay, and that instant is the start of any
// transfer. Short or unknown reports vanish without an error, as the host gets no answer to an
// output report.
void BridgeChip::Output(const uint8_t *buffer, size_t length, Time frameEnd) {
    if (length < 1) {
        return;
    }
    FillQueueOnce(frameEnd);
    const Time t = frameEnd + timing_.actDelay;
    switch (buffer[kReportIdByte]) {
    case kReportDataWriteRead:
        AddressRead(buffer, length, t);
        break;
    case kReportDataWrite:
        Write(buffer, length, t);
        break;
    case kReportDataReadForceSend:
        ForceSend(buffer, length, t);
        break;
    case kReportTransferStatusRequest:
        if (length >= request_report::kSize && buffer[request_report::kRequest] == kRequestByte) {
            StatusRequest(t);
        }
        break;
    case kReportCancelTransfer:
        if (length >= request_report::kSize && buffer[request_report::kRequest] == kRequestByte) {
            // Cancelling can only shorten the busy time: a transfer that would end at 5 ms ends at
            // 3 ms if cancelled then, and a bus free since 1 ms stays so. Unfetched data is
            // dropped, but reports already queued still reach the host.
            busFreeAt_ = std::min(busFreeAt_, t);
            state_ = kStatusIdle;
            received_.clear();
            emptyResponseDue_ = false;
            Log(t, "cancel transfer");
        }
        break;
    default:
        break;  // not a report the chip acts on
    }
}

// A request that finds the bus busy is dropped, not kept for later. The running transfer goes on,
// and its received_ is left alone, so a force send after its end can still fetch the data.
bool BridgeChip::BusFree(Time t, const char *request) {
    if (t >= busFreeAt_) {
        return true;
    }
    ++counters_.ignoredRequests;
    // The host that asks for the status of its request hears busy while the other transfer
    // runs, and idle after it: its own request was never started, and the outcome of the other
    // is not its own.
    state_ = kStatusIdle;
    Log(t, std::string(request) + " ignored: the bus is busy for another " + Ms(busFreeAt_ - t));
    return false;
}

// Tries the address once per byte time until it is acknowledged or the limit is reached. Returns
// the start of the acknowledged attempt, or kNever with the error state set. `end` is written only
// on failure; on success the caller works out the end from its own byte count.
Time BridgeChip::Address(uint8_t address7, Time start, Time *end) {
    const Duration attemptTime = BusTime(1, WireHz());
    const Duration timeout = std::chrono::milliseconds(std::max(writeTimeoutMs_, readTimeoutMs_));
    // A retry count wins over the time-outs, and of those the longer one counts. If an attempt
    // takes 90 us and retries_ is 3, the attempts start at 0, 90 and 180 us. An answer to the
    // third gives retriesDone_ = 2; none at all gives 3 and an end at 270 us.
    const Duration limit = retries_ != 0 ? attemptTime * retries_ : (timeout.count() != 0 ? timeout : kEndlessRetryLimit);
    bool busy = false;
    uint16_t attempts = 0;
    // The larger of the two bounds makes sure of at least one attempt, even if the time-out is
    // shorter than one byte on the wire.
    for (Time at = start; at < start + std::max(limit, attemptTime); at += attemptTime) {
        ++attempts;
        // Without a bus nobody ever acknowledges, so AddressRead and Write return before they use
        // bus_ themselves.
        const AddressAnswer answer = bus_ != nullptr ? bus_->Answer(address7, at) : AddressAnswer::kNobody;
        if (answer == AddressAnswer::kAck) {
            retriesDone_ = static_cast<uint16_t>(attempts - 1);
            addressAckedAt_ = at;
            return at;
        }
        busy = busy || answer == AddressAnswer::kBusy;
    }
    retriesDone_ = attempts;
    // No instant reaches kNever, so a status request during the failed attempts reports the
    // address as not acknowledged until the bus is free.
    addressAckedAt_ = kNever;
    *end = start + attemptTime * attempts;
    // One busy answer among the attempts is enough to count the command as lost to a busy slave;
    // otherwise nobody answered at that address.
    if (busy) {
        ++counters_.lostCommands;
    } else {
        ++counters_.unansweredAddress;
    }
    state_ = kStatusError;
    detail_ = kCompleteTimeoutAddressNacked;
    bytesRead_ = 0;
    return kNever;
}

void BridgeChip::AddressRead(const uint8_t *buffer, size_t length, Time t) {
    using namespace write_read_request;
    if (length < kRegisterAddress) {
        return;
    }
    const uint8_t address = buffer[kSlaveAddress];
    const uint16_t count = GetU16BE(buffer + kReadLength);
    const uint8_t pointerLength = buffer[kRegisterAddressLength];
    // BusFree comes last because it has side effects: a malformed request must neither count as
    // ignored nor reset the state. The length check above it lets the fixed fields be read; this
    // one covers the register bytes too.
    if (!IsSlaveAddress(address) || count < 1 || count > kMaxReadLength || pointerLength < 1 ||
        pointerLength > kMaxTargetAddressLength || length < kRegisterAddress + pointerLength ||
        !BusFree(t, "address read")) {
        return;
    }
    const std::vector<uint8_t> pointer(buffer + kRegisterAddress, buffer + kRegisterAddress + pointerLength);
    // Cleared before the address is tried, so bytes left over from an earlier read are lost even
    // if this one fails.
    received_.clear();
    Time end{};
    const Time acked = Address(address >> 1, t, &end);
    if (acked == kNever) {
        busFreeAt_ = end;
        Log(t, "address read at 0x" + HexBytes(&address, 1) + " [" + HexBytes(pointer.data(), pointer.size()) +
                   "]: address not acknowledged");
        return;
    }
    // Address, register bytes, repeated start, address, data: 9 clocks a byte.
    end = acked + BusTime(2 + pointerLength + count, WireHz());
    // With one register byte and a count of 2 the time covers 2 + 1 + 2 = 5 bytes. The
    // acknowledged address byte is among them, because `acked` is the start of its attempt. The
    // data is fetched now, but ForceSend holds it back until busFreeAt_.
    received_ = bus_->Read(address >> 1, pointer, count, end);
    busyDetail_ = kBusyReading;
    busFreeAt_ = end;
    // Set ahead of time: until busFreeAt_ StatusRequest answers busy and does not look at this
    // state.
    state_ = kStatusComplete;
    detail_ = kCompleteSucceeded;
    bytesRead_ = count;
    ++counters_.transfers;
    Log(t, "address read at 0x" + HexBytes(&address, 1) + " [" + HexBytes(pointer.data(), pointer.size()) + "] -> " +
               HexBytes(received_.data(), received_.size()) + ", bus " + Ms(end - t));
}

void BridgeChip::Write(const uint8_t *buffer, size_t length, Time t) {
    using namespace write_request;
    if (length < kData) {
        return;
    }
    const uint8_t address = buffer[kSlaveAddress];
    const uint8_t count = buffer[kLength];
    if (!IsSlaveAddress(address) || count < 1 || count > kMaxWriteLength || length < kData + count ||
        !BusFree(t, "write")) {
        return;
    }
    const std::vector<uint8_t> bytes(buffer + kData, buffer + kData + count);
    Time end{};
    const Time acked = Address(address >> 1, t, &end);
    if (acked == kNever) {
        busFreeAt_ = end;
        Log(t, "write to 0x" + HexBytes(&address, 1) + " [" + HexBytes(bytes.data(), bytes.size()) +
                   "]: address not acknowledged");
        return;
    }
    // One address byte and the data. received_ is not cleared here, unlike in AddressRead: bytes
    // of an earlier read stay available to a force send, and while they are there a complete
    // status is not reset after one report unless readStatusOnce is set.
    end = acked + BusTime(1 + count, WireHz());
    busFreeAt_ = end;
    busyDetail_ = kBusyWriting;
    state_ = kStatusComplete;
    detail_ = kCompleteSucceeded;
    bytesRead_ = 0;
    ++counters_.transfers;
    Log(t, "write to 0x" + HexBytes(&address, 1) + " [" + HexBytes(bytes.data(), bytes.size()) + "], bus " +
               Ms(end - t));
    bus_->Write(address >> 1, bytes, end);
}

// Hands over up to the wanted number of received bytes. What is left stays for the next force
// send: of 10 bytes, a request for 4 leaves 6, and the state turns idle only once all are gone.
void BridgeChip::ForceSend(const uint8_t *buffer, size_t length, Time t) {
    if (length < force_send::kSize || autoSendRead_ != 0) {
        return;
    }
    const uint16_t wanted = GetU16BE(buffer + force_send::kReadLength);
    // Data is there once the read has ended; before that, and with nothing buffered, the chip
    // does nothing and the host's wait runs out.
    if (wanted < 1 || wanted > kMaxReadLength || t < busFreeAt_ || received_.empty()) {
        // While the empty response that ends a read is due or on its way, one more comes.
        if (wanted >= 1 && wanted <= kMaxReadLength && (emptyResponseDue_ || t < emptyResponseSentUntil_)) {
            QueueEmptyResponse(t, "for a force send while the read's empty response is due", true);
            return;
        }
        Log(t, "force send: no data");
        return;
    }
    size_t left = std::min<size_t>(wanted, received_.size());
    size_t offset = 0;
    while (left > 0) {
        // Data of kMaxResponseData + 5 bytes goes out as one full report and one of 5 bytes. All
        // are queued for the same instant, and Queue spaces them at least a frame apart.
        const size_t chunk = std::min<size_t>(left, kMaxResponseData);
        std::array<uint8_t, kInterruptReportSize> report{};
        report[kReportIdByte] = kReportDataReadResponse;
        report[read_response::kState] = kStatusComplete;
        report[read_response::kLength] = static_cast<uint8_t>(chunk);
        std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(offset), chunk,
                    report.begin() + read_response::kData);
        Queue(report, t);
        offset += chunk;
        left -= chunk;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(offset));
    if (received_.empty()) {
        state_ = kStatusIdle;  // a completed read reverts to idle once handed over
        // The empty response either follows the data at once or is only marked as due, to be sent
        // by the next status request or force send.
        if (habits_.emptyResponse == FieldHabits::EmptyResponse::kAfterRead) {
            QueueEmptyResponse(t, "after the read's data", true);
        } else if (habits_.emptyResponse == FieldHabits::EmptyResponse::kBeforeStatus) {
            emptyResponseDue_ = true;
        }
    }
}

// With `endsRead` the response is no longer due, and until it becomes readable a force send that
// finds no data brings another. Each of those moves that instant on in turn.
void BridgeChip::QueueEmptyResponse(Time t, const char *why, bool endsRead) {
    std::array<uint8_t, kInterruptReportSize> report{};
    report[kReportIdByte] = kReportDataReadResponse;
    report[read_response::kState] = kStatusIdle;
    report[read_response::kLength] = 0;
    const Time readableAt = Queue(report, t);
    if (endsRead) {
        emptyResponseDue_ = false;
        emptyResponseSentUntil_ = readableAt;
    }
    Log(t, std::string("read response of length 0, ") + why);
}

// wireHz can only slow the bus: 100000 against a configured 400000 gives 100000, and 400000
// against a configured 100000 gives 100000 as well. 0 means the configured rate.
uint32_t BridgeChip::WireHz() const {
    return habits_.wireHz != 0 ? std::min(habits_.wireHz, bitRateHz_) : bitRateHz_;
}

void BridgeChip::StatusRequest(Time t) {
    using namespace status_response;
    // Queued before the status report is built, so the host reads the empty response first and the
    // status after it.
    if (emptyResponseDue_) {
        QueueEmptyResponse(t, "just before a status answer", true);
    }
    std::array<uint8_t, kInterruptReportSize> report{};
    report[kReportIdByte] = kReportTransferStatusResponse;
    if (t < busFreeAt_) {
        // While the address is retried, then while the data moves.
        report[kState] = kStatusBusy;
        // addressAckedAt_ is the start of the attempt that was acknowledged, so before it the chip
        // is still retrying, and from it on the detail tells whether it reads or writes.
        report[kDetail] = t < addressAckedAt_ ? static_cast<uint8_t>(kBusyAddressNacked) : busyDetail_;
    } else {
        // The answer describes instant t, not the later one at which the host reads it. It is
        // copied before state_ changes below, so the host still hears the error or completion that
        // is reset here.
        report[kState] = state_;
        report[kDetail] = state_ == kStatusIdle ? 0 : detail_;
        PutU16BE(&report[kRetries], retriesDone_);
        PutU16BE(&report[kBytesRead], bytesRead_);
        // An error is told once. A completed read stays complete while bytes wait in received_, so
        // that a host can ask again before it fetches them, unless readStatusOnce is set.
        if (state_ == kStatusError ||
            (state_ == kStatusComplete && (received_.empty() || habits_.readStatusOnce))) {
            state_ = kStatusIdle;  // reported once, then idle
        }
    }
    const Time readableAt = Queue(report, t);
    // What the host hears and when: a benchmark reads from these lines how long a write takes to
    // be confirmed.
    Log(t, std::string("transfer status ") + TransferStatusName(report[kState]) + " " + HexBytes(&report[kDetail], 1) +
               ", readable in " + Ms(readableAt - t));
}

// Instants in input_ rise strictly from front to back, which Arrive, TakeInput and NextInputAt
// rely on. With a poll delay and a frame of 1 ms each and no jitter, two reports queued at 0
// become readable at 1 ms and 2 ms.
Time BridgeChip::Queue(const std::array<uint8_t, kInterruptReportSize> &bytes, Time t) {
    Duration jitter{};
    if (timing_.pollJitter > Duration::zero()) {
        // Whole microseconds from 0 to the jitter.
        const auto range = std::chrono::duration_cast<std::chrono::microseconds>(timing_.pollJitter).count();
        // The + 1 includes the full jitter and keeps the divisor from being 0 when the jitter is
        // below one microsecond.
        jitter = std::chrono::microseconds(pollJitter_() % static_cast<uint64_t>(range + 1));
    }
    InputReport report;
    report.bytes = bytes;
    // One report a poll: never sooner than a frame after the one before.
    report.readableAt = std::max(t + timing_.pollDelay + jitter,
                                 input_.empty() ? t + kUsbFrame : input_.back().readableAt + kUsbFrame);
    input_.push_back(report);
    return report.readableAt;
}

// arrived_ counts the reports at the front of input_ that have reached the host's queue; those
// behind them are still on their way. An inputQueue of 0 sets no limit. With room for 2, A and B
// waiting and C due, dropOldest leaves B and C, otherwise A and B remain, and arrived_ stays 2 in
// both cases.
void BridgeChip::Arrive(Time t) {
    while (arrived_ < input_.size() && input_[arrived_].readableAt <= t) {
        // The reports that arrived before this one and are still there fill the host's queue.
        if (habits_.inputQueue == 0 || arrived_ < habits_.inputQueue) {
            ++arrived_;
            continue;
        }
        // Full: either way the queue stays full, and the next report arrives in the same place.
        ++counters_.droppedReports;
        const Time at = input_[arrived_].readableAt;
        const auto dropped = input_.begin() + static_cast<std::ptrdiff_t>(habits_.dropOldest ? 0 : arrived_);
        // Logged with the instant at which the report arrived, which may lie well before t, and
        // before the erase, which ends the iterator.
        Log(at, "the host's input queue is full: report " + HexBytes(&dropped->bytes[kReportIdByte], 1) +
                    (habits_.dropOldest ? " (the oldest) dropped" : " (the new one) dropped"));
        input_.erase(dropped);
    }
}

// Each entry point that can queue or take reports calls this first, so the stale reports lie ahead
// of all others. arrived_ is left alone; the next Arrive counts them, as all are readable by t.
void BridgeChip::FillQueueOnce(Time t) {
    if (queueFilled_ || habits_.inputQueue == 0) {
        return;
    }
    queueFilled_ = true;
    // A read's complete status (2 bytes read) and its data, 0x09 0x09, in turn.
    std::array<uint8_t, kInterruptReportSize> status{};
    status[kReportIdByte] = kReportTransferStatusResponse;
    status[status_response::kState] = kStatusComplete;
    status[status_response::kDetail] = kCompleteSucceeded;
    PutU16BE(&status[status_response::kBytesRead], kStaleReadLength);
    std::array<uint8_t, kInterruptReportSize> data{};
    data[kReportIdByte] = kReportDataReadResponse;
    data[read_response::kState] = kStatusComplete;
    data[read_response::kLength] = kStaleReadLength;
    std::fill_n(data.begin() + read_response::kData, kStaleReadLength, kStaleDataByte);
    for (size_t i = 0; i < habits_.inputQueue; ++i) {
        InputReport report;
        report.bytes = i % 2 == 0 ? status : data;
        // Spaced a frame apart and ending at t: with 4 reports they became readable 3, 2, 1 and 0
        // frames before t. Queue then puts the next report at least a frame after the last of
        // them.
        report.readableAt = t - kUsbFrame * static_cast<int>(habits_.inputQueue - 1 - i);
        input_.insert(input_.begin() + static_cast<std::ptrdiff_t>(i), report);
    }
    Log(t, "the host's input queue is full: " + std::to_string(habits_.inputQueue) +
               " reports wait there that no request asked for");
}

bool BridgeChip::TakeInput(Time t, InputReport *report) {
    FillQueueOnce(t);
    // Arrivals up to t are settled before one is taken, so taking a report at t does not make room
    // for one that came earlier. It also means that a readable front report has been counted, so
    // arrived_ is at least 1 when it is lowered below.
    Arrive(t);
    if (input_.empty() || input_.front().readableAt > t) {
        return false;
    }
    *report = input_.front();
    input_.pop_front();
    --arrived_;
    return true;
}

// The instant may already be past if a report is waiting, and is kNever if none is queued.
Time BridgeChip::NextInputAt() const {
    return input_.empty() ? kNever : input_.front().readableAt;
}

}  // namespace pavo7emu
