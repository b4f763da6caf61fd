#include "emulator/bridge_chip.h"

#include <algorithm>
#include <cstdio>

namespace pavo7emu {

namespace {

// With a retry count of 0 the chip keeps trying until its time-out; with no time-out either it
// would try for ever. The emulated chip gives up after this, so that nothing hangs.
constexpr Duration kEndlessRetryLimit = std::chrono::milliseconds(1000);

bool IsSlaveAddress(uint8_t address) {
    return address >= kLowestSlaveAddress && address <= kHighestSlaveAddress && (address & 1) == 0;
}

std::string Ms(Duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", std::chrono::duration<double, std::milli>(d).count());
    return text;
}

}  // namespace

BridgeChip::BridgeChip(std::string product, SmbusSlave *bus, EventLog *log)
    : product_(std::move(product)), bus_(bus), log_(log) {}

void BridgeChip::Log(Time t, const std::string &text) {
    if (log_ != nullptr) {
        log_->Add(t, "bridge: " + text);
    }
}

int BridgeChip::GetFeature(uint8_t *buffer, size_t length, Time) {
    std::vector<uint8_t> report;
    switch (buffer[0]) {
    case kReportVersion:
        report = {kReportVersion, kPartNumber, kDeviceVersion};
        break;
    case kReportSmbusConfig:
        report.assign(kSmbusConfigReportSize, 0);
        report[0] = kReportSmbusConfig;
        PutU32BE(&report[1], bitRateHz_);
        report[5] = ownAddress_;
        report[6] = autoSendRead_;
        PutU16BE(&report[7], writeTimeoutMs_);
        PutU16BE(&report[9], readTimeoutMs_);
        report[11] = sclLowTimeout_;
        PutU16BE(&report[12], retries_);
        break;
    case kReportProductString: {
        // A USB string descriptor: length 2 + 2 per character, type 3, UTF-16LE.
        const size_t characters = std::min<size_t>(product_.size(), 30);
        report.assign(kStringReportSize, 0);
        report[0] = kReportProductString;
        report[1] = static_cast<uint8_t>(2 + 2 * characters);
        report[2] = 0x03;
        for (size_t i = 0; i < characters; ++i) {
            report[3 + 2 * i] = static_cast<uint8_t>(product_[i]);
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

int BridgeChip::SetFeature(const uint8_t *buffer, size_t length, Time t) {
    if (length < 1 || buffer[0] != kReportSmbusConfig) {
        return -1;
    }
    if (length < kSmbusConfigReportSize) {
        return static_cast<int>(length);  // too short: ignored, and never acknowledged anyway
    }
    // Each field the chip cannot take is ignored on its own; the rest are kept.
    const uint32_t clock = GetU32BE(buffer + 1);
    if (clock != 0) {
        bitRateHz_ = clock;
    }
    if ((buffer[5] & 1) == 0 && buffer[5] != 0) {
        ownAddress_ = buffer[5];
    }
    if (buffer[6] <= 1) {
        autoSendRead_ = buffer[6];
    }
    if (GetU16BE(buffer + 7) <= kMaxConfigTimeoutMs) {
        writeTimeoutMs_ = GetU16BE(buffer + 7);
    }
    if (GetU16BE(buffer + 9) <= kMaxConfigTimeoutMs) {
        readTimeoutMs_ = GetU16BE(buffer + 9);
    }
    if (buffer[11] <= 1) {
        sclLowTimeout_ = buffer[11];
    }
    if (GetU16BE(buffer + 12) <= kMaxConfigRetries) {
        retries_ = GetU16BE(buffer + 12);
    }
    char text[96];
    std::snprintf(text, sizeof text, "SMBus configuration %u Hz, retries %u, time-outs %u/%u ms", bitRateHz_,
                  retries_, writeTimeoutMs_, readTimeoutMs_);
    Log(t, text);
    return static_cast<int>(length);
}

void BridgeChip::Output(const uint8_t *buffer, size_t length, Time t) {
    if (length < 1) {
        return;
    }
    switch (buffer[0]) {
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
        if (length >= 2 && buffer[1] == kRequestByte) {
            StatusRequest(t);
        }
        break;
    case kReportCancelTransfer:
        if (length >= 2 && buffer[1] == kRequestByte) {
            busFreeAt_ = std::min(busFreeAt_, t);
            state_ = kStatusIdle;
            received_.clear();
            Log(t, "cancel transfer");
        }
        break;
    default:
        break;  // not a report the chip acts on
    }
}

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

Time BridgeChip::Address(uint8_t address7, Time start, Time *end) {
    const Duration attemptTime = BusTime(1, bitRateHz_);
    const Duration timeout = std::chrono::milliseconds(std::max(writeTimeoutMs_, readTimeoutMs_));
    const Duration limit = retries_ != 0 ? attemptTime * retries_ : (timeout.count() != 0 ? timeout : kEndlessRetryLimit);
    bool busy = false;
    uint16_t attempts = 0;
    for (Time at = start; at < start + std::max(limit, attemptTime); at += attemptTime) {
        ++attempts;
        const AddressAnswer answer = bus_ != nullptr ? bus_->Answer(address7, at) : AddressAnswer::kNobody;
        if (answer == AddressAnswer::kAck) {
            retriesDone_ = static_cast<uint16_t>(attempts - 1);
            addressAckedAt_ = at;
            return at;
        }
        busy = busy || answer == AddressAnswer::kBusy;
    }
    retriesDone_ = attempts;
    addressAckedAt_ = kNever;
    *end = start + attemptTime * attempts;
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
    if (length < 5) {
        return;
    }
    const uint8_t address = buffer[1];
    const uint16_t count = GetU16BE(buffer + 2);
    const uint8_t pointerLength = buffer[4];
    if (!IsSlaveAddress(address) || count < 1 || count > kMaxReadLength || pointerLength < 1 ||
        pointerLength > kMaxTargetAddressLength || length < size_t{5} + pointerLength || !BusFree(t, "address read")) {
        return;
    }
    const std::vector<uint8_t> pointer(buffer + 5, buffer + 5 + pointerLength);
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
    end = acked + BusTime(2 + pointerLength + count, bitRateHz_);
    received_ = bus_->Read(address >> 1, pointer, count, end);
    busyDetail_ = kBusyReading;
    busFreeAt_ = end;
    state_ = kStatusComplete;
    detail_ = kCompleteSucceeded;
    bytesRead_ = count;
    ++counters_.transfers;
    Log(t, "address read at 0x" + HexBytes(&address, 1) + " [" + HexBytes(pointer.data(), pointer.size()) + "] -> " +
               HexBytes(received_.data(), received_.size()) + ", bus " + Ms(end - t));
}

void BridgeChip::Write(const uint8_t *buffer, size_t length, Time t) {
    if (length < 3) {
        return;
    }
    const uint8_t address = buffer[1];
    const uint8_t count = buffer[2];
    if (!IsSlaveAddress(address) || count < 1 || count > kMaxWriteLength || length < size_t{3} + count ||
        !BusFree(t, "write")) {
        return;
    }
    const std::vector<uint8_t> bytes(buffer + 3, buffer + 3 + count);
    Time end{};
    const Time acked = Address(address >> 1, t, &end);
    if (acked == kNever) {
        busFreeAt_ = end;
        Log(t, "write to 0x" + HexBytes(&address, 1) + " [" + HexBytes(bytes.data(), bytes.size()) +
                   "]: address not acknowledged");
        return;
    }
    end = acked + BusTime(1 + count, bitRateHz_);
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

void BridgeChip::ForceSend(const uint8_t *buffer, size_t length, Time t) {
    if (length < 3 || autoSendRead_ != 0) {
        return;
    }
    const uint16_t wanted = GetU16BE(buffer + 1);
    // Data is there once the read has ended; before that, and with nothing buffered, the chip
    // does nothing and the host's wait runs out.
    if (wanted < 1 || wanted > kMaxReadLength || t < busFreeAt_ || received_.empty()) {
        Log(t, "force send: no data");
        return;
    }
    size_t left = std::min<size_t>(wanted, received_.size());
    size_t offset = 0;
    while (left > 0) {
        const size_t chunk = std::min<size_t>(left, kMaxResponseData);
        std::array<uint8_t, kInterruptReportSize> report{};
        report[0] = kReportDataReadResponse;
        report[1] = kStatusComplete;
        report[2] = static_cast<uint8_t>(chunk);
        std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(offset), chunk, report.begin() + 3);
        Queue(report, t);
        offset += chunk;
        left -= chunk;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(offset));
    if (received_.empty()) {
        state_ = kStatusIdle;  // a completed read reverts to idle once handed over
    }
}

void BridgeChip::StatusRequest(Time t) {
    std::array<uint8_t, kInterruptReportSize> report{};
    report[0] = kReportTransferStatusResponse;
    if (t < busFreeAt_) {
        // While the address is retried, then while the data moves.
        report[1] = kStatusBusy;
        report[2] = t < addressAckedAt_ ? static_cast<uint8_t>(kBusyAddressNacked) : busyDetail_;
    } else {
        report[1] = state_;
        report[2] = state_ == kStatusIdle ? 0 : detail_;
        PutU16BE(&report[3], retriesDone_);
        PutU16BE(&report[5], bytesRead_);
        if (state_ == kStatusError || (state_ == kStatusComplete && received_.empty())) {
            state_ = kStatusIdle;  // reported once, then idle
        }
    }
    Queue(report, t);
}

void BridgeChip::Queue(const std::array<uint8_t, kInterruptReportSize> &bytes, Time t) {
    InputReport report;
    report.bytes = bytes;
    report.readableAt = std::max(t, input_.empty() ? t : input_.back().readableAt) + kUsbFrame;
    input_.push_back(report);
}

bool BridgeChip::TakeInput(Time t, InputReport *report) {
    if (input_.empty() || input_.front().readableAt > t) {
        return false;
    }
    *report = input_.front();
    input_.pop_front();
    return true;
}

Time BridgeChip::NextInputAt() const {
    return input_.empty() ? kNever : input_.front().readableAt;
}

}  // namespace pavo7emu
