/*
 * Plays one emulated unit by standing between the host and its bridge chip. Output reports pass
 * through the fault checks before they reach the bridge, and input reports taken from the bridge
 * are counted and, where the settings ask, altered or dropped before the host gets them. Both
 * directions share the counters and the pending flags, so a request going out can decide what
 * happens to a response coming in. Pulling the cable is final for the object: from then on nothing
 * passes either way, though the controller's state stays readable.
 */
#include "emulator/unit.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace pavo7emu {

namespace {

// How long the controller is busy with work of its own when the write of PAVO7_EMU_NACK_WRITE
// arrives: longer than its address and the updater's 2 retries take at 50 kHz (0.36 ms), so
// that the write is lost; shorter than the 5 ms to the next write.
constexpr Duration kNackedWriteStall = std::chrono::milliseconds(1);

}  // namespace

// The controller's starting state is settled in layers, each overriding the one before: the
// settings, then the carried state, then the state file. The bridge gets a raw pointer to the
// controller, so the controller is created first and, being declared first, is destroyed last.
Unit::Unit(const UnitSettings &settings, Time origin, EventLog *sharedLog, const ControllerState *carried)
    : settings_(settings),
      ownLog_(origin),
      log_(sharedLog != nullptr ? sharedLog : &ownLog_),
      stateFile_(settings.stateFile),
      flashFile_(settings.flashFile),
      summaryFile_(settings.summaryFile) {
    ControllerState state;
    state.mode = settings.start == UnitSettings::Start::kBootloader ? ControllerMode::kBootloader
                                                                    : ControllerMode::kApplication;
    state.versionMajor = settings.versionMajor;
    state.versionMinor = settings.versionMinor;
    if (carried != nullptr) {
        state = *carried;
    }
    if (!settings.stateFile.empty() && LoadState(settings.stateFile, &state)) {
        log_->Add(origin, "unit: state loaded from " + settings.stateFile);
    }
    ControllerTimings timings = ControllerTimings().Scaled(settings.timeScale);
    // An explicit erase time replaces the scaled one and is not scaled itself: with eraseMs 20 and
    // any timeScale, a block erase takes 20 ms.
    if (settings.eraseMs) {
        timings.blockErase = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(*settings.eraseMs));
    }
    controller_ = std::make_unique<Controller>(state, timings, log_);
    controller_->SetAbsent(settings.start == UnitSettings::Start::kAbsent);
    if (settings.hangAt) {
        controller_->HangAt(*settings.hangAt);
    }
    bridge_ = std::make_unique<BridgeChip>(settings.product, controller_.get(), log_, settings.chipTiming,
                                           settings.fieldHabits);
    KeepFilesCurrent();
}

Unit::~Unit() {
    KeepFilesCurrent();
    // Lines come from log_, so with a shared log the file also holds what other units put there.
    // The summary follows the last event.
    if (!settings_.logFile.empty()) {
        std::ofstream file(settings_.logFile, std::ios::trunc);
        for (const std::string &line : log_->Lines()) {
            file << line << '\n';
        }
        file << Summary();
    }
}

// Faults are decided before the bridge sees the report, so a refused write or one that meets the
// unplug leaves bridge and controller untouched.
bool Unit::Output(const uint8_t *report, size_t length, Time t) {
    if (unplugged_ || report == nullptr || length < 1) {
        return false;
    }
    const uint8_t id = report[kReportIdByte];
    if (id == kReportDataRead || id == kReportDataWriteRead || id == kReportDataWrite) {
        ++transferRequests_;
        // Requests count from 1 and the chosen one is lost: with 3, two requests reach the bridge
        // and the third returns false.
        if (settings_.unplugAtTransfer && transferRequests_ == *settings_.unplugAtTransfer) {
            Unplug(t);
            return false;
        }
        if (settings_.badReport && settings_.badReport->afterTransfer &&
            transferRequests_ == settings_.badReport->number) {
            badReportArmed_ = true;
        }
    }
    if (id == kReportDataWriteRead) {
        using namespace write_read_request;
        // Needs at least 6 bytes, as the register address sits at index 5. Any other write-read
        // request clears the flag, so a response to it is not taken for the version.
        versionReadPending_ = length > kRegisterAddress && report[kSlaveAddress] == (kApplicationAddress << 1) &&
                              report[kRegisterAddressLength] == 1 && report[kRegisterAddress] == kVersionRegister;
    }
    const bool accepted = id != kReportDataWrite || AcceptWrite(report, length, t);
    if (accepted) {
        bridge_->Output(report, length, t);
    }
    KeepFilesCurrent();
    return accepted;
}

// Data writes count from 1, and refused ones count too. Checks run in a fixed order: a refused
// write returns before the block and packet tracking, so it does not advance the packet number.
bool Unit::AcceptWrite(const uint8_t *report, size_t length, Time t) {
    if (unplugged_) {
        return false;
    }
    ++dataWrites_;
    if (settings_.refuseWrite && dataWrites_ == *settings_.refuseWrite) {
        log_->Add(t, "unit: data write " + std::to_string(dataWrites_) + " refused by the bridge");
        return false;
    }
    if (settings_.nackWrite && dataWrites_ == *settings_.nackWrite) {
        log_->Add(t, "unit: the controller is busy as data write " + std::to_string(dataWrites_) + " arrives");
        // The write is still accepted and handed to the bridge, so the host's own call succeeds;
        // the stall has to be in place before that happens.
        controller_->StallUntil(t + kNackedWriteStall);
    }
    // What goes on the bus after the address: a command byte, then its arguments.
    using namespace write_request;
    // A 5-byte report leaves 2 command bytes, since the command starts at index 3. A report too
    // short for a command gives length 0 and a null pointer, which the length checks below keep
    // from being read.
    const size_t commandLength = length > kData ? length - kData : 0;
    const uint8_t *command = commandLength > 0 ? report + kData : nullptr;
    const uint8_t slaveAddress = length > kSlaveAddress ? report[kSlaveAddress] : 0;
    if (!settings_.vanishFile.empty() && commandLength > kCommandArgument &&
        slaveAddress == (kApplicationAddress << 1) && command[kCommandByte] == kEnterBootloaderCommand) {
        std::remove(settings_.vanishFile.c_str());
        log_->Add(t, "unit: " + settings_.vanishFile + " removed by another program");
    }
    // Follow the update from the writes to the bootloader, to know where an unplug falls.
    if (commandLength > kCommandByte && slaveAddress == (kBootloaderAddress << 1)) {
        std::optional<UpdatePoint> point;
        // Choosing block 3 gives the point {3, kSetBlockIndexPoint}; the update writes after it
        // give {3, 0}, {3, 1} and so on. Choosing a block again restarts the packets at 0, and
        // update writes before any choice give no point.
        if (command[kCommandByte] == kSetBlockIndexCommand && commandLength > kCommandArgument) {
            block_ = command[kCommandArgument];
            packet_ = 0;
            point = UpdatePoint{command[kCommandArgument], UpdatePoint::kSetBlockIndexPoint};
        } else if (command[kCommandByte] == kIspUpdateCommand && block_) {
            point = UpdatePoint{static_cast<int>(*block_), packet_++};
        }
        if (point && settings_.unplugAt && *point == *settings_.unplugAt) {
            Unplug(t);
            return false;
        }
    }
    return true;
}

void Unit::Unplug(Time t) {
    unplugged_ = true;
    unpluggedAt_ = t;
    log_->Add(t, "unit: USB cable pulled");
    // Needed here because Output returns straight after an unplug at a chosen transfer, without
    // reaching its own call.
    KeepFilesCurrent();
}

bool Unit::TakeInput(Time t, InputReport *report) {
    // A report that is dropped does not end the call: the loop goes on to the next one readable at
    // t, so the host sees a gap and not an empty queue.
    while (!unplugged_ && bridge_->TakeInput(t, report)) {
        if (Deliver(report, t)) {
            return true;
        }
    }
    return false;
}

// The version reply is altered first and the bad report applied second, so both can fall on the
// same report. Dropped reports are counted as well.
bool Unit::Deliver(InputReport *report, Time t) {
    constexpr uint8_t kForeignReportId = 0x7F;  // no report of the CP2112's
    constexpr size_t kShortReportSize = 3;
    constexpr uint8_t kTooLong = kMaxResponseData + 1;
    uint8_t *bytes = report->bytes.data();
    const bool readResponse = bytes[kReportIdByte] == kReportDataReadResponse;
    ++inputReports_;
    if (readResponse) {
        ++readResponses_;
        // The version read's two bytes, handed over as one, or as three with a 0x00 after them.
        constexpr uint8_t kVersionLength = 2;
        if (versionReadPending_ && settings_.versionReply != VersionReply::kNormal &&
            bytes[read_response::kLength] == kVersionLength) {
            const bool shortReply = settings_.versionReply == VersionReply::kShort;
            // The length goes from 2 to 1 or 3. Data starts at index 3, so the added zero lands at
            // index 5, just past the two version bytes.
            bytes[read_response::kLength] = static_cast<uint8_t>(shortReply ? kVersionLength - 1 : kVersionLength + 1);
            bytes[read_response::kData + kVersionLength] = 0x00;
            log_->Add(t, std::string("unit: the version read is handed over ") + (shortReply ? "short" : "long"));
        }
        versionReadPending_ = false;
    }
    if (!settings_.badReport) {
        return true;
    }
    const BadReport &bad = *settings_.badReport;
    // Too-long reports are numbered among read responses alone: with number 2 and inputs 0x16,
    // 0x13, 0x16, 0x13, the fourth is spoiled.
    const int number = bad.kind == BadReport::Kind::kLong ? readResponses_ : inputReports_;
    const bool chosen = bad.afterTransfer ? badReportArmed_ : number == bad.number;
    // The read response count stands still while other reports pass, so the number alone would
    // also match those. Returning here leaves an armed fault armed until a read response comes.
    if (!chosen || (bad.kind == BadReport::Kind::kLong && !readResponse)) {
        return true;
    }
    badReportArmed_ = false;
    // Built before the switch, because the wrong-ID case overwrites the byte it prints.
    const std::string which = "unit: input report " + std::to_string(inputReports_) + " (" +
                              HexBytes(&bytes[kReportIdByte], 1) + ")";
    switch (bad.kind) {
    case BadReport::Kind::kWrongId:
        bytes[kReportIdByte] = kForeignReportId;
        log_->Add(t, which + " arrives with report ID " + HexBytes(&kForeignReportId, 1));
        return true;
    case BadReport::Kind::kLong:
        // Claims 62 bytes, one more than the 61 that fit in a 64-byte report after its 3 header
        // bytes.
        bytes[read_response::kLength] = kTooLong;
        log_->Add(t, which + " claims " + std::to_string(kTooLong) + " data bytes");
        return true;
    case BadReport::Kind::kShort:
        report->size = kShortReportSize;
        log_->Add(t, which + " arrives cut to " + std::to_string(kShortReportSize) + " bytes");
        return true;
    case BadReport::Kind::kNone:
        log_->Add(t, which + " never arrives");
        return false;
    }
    return true;
}

std::string Unit::Summary() const {
    const BridgeCounters &total = bridge_->Counters();
    const ControllerState &state = controller_->State();
    std::ostringstream summary;
    summary << "lost_commands " << total.lostCommands << '\n'
            << "ignored_requests " << total.ignoredRequests << '\n'
            << "rejected_commands " << controller_->RejectedCommands() << '\n'
            << "unanswered_addresses " << total.unansweredAddress << '\n'
            << "transfers " << total.transfers << '\n'
            << "dropped_reports " << total.droppedReports << '\n'
            << "mode " << (state.mode == ControllerMode::kBootloader ? "bootloader" : "application") << '\n'
            << "version " << unsigned{state.versionMajor} << '.' << unsigned{state.versionMinor} << '\n';
    return summary.str();
}

void Unit::KeepFilesCurrent() {
    const ControllerState &state = controller_->State();
    // A view into the controller's own flash, not a copy, so it is good only while that state
    // stays in place.
    const std::string_view flash(reinterpret_cast<const char *>(state.flash.data()), state.flash.size());
    // The state file first: the next run starts from it, so it is never behind the flash file
    // (a process killed between the two leaves it one change ahead).
    if (!settings_.stateFile.empty()) {
        stateFile_.Hold(StateFileHeader(state), flash);
    }
    flashFile_.Hold({}, flash);
    if (!settings_.summaryFile.empty()) {
        summaryFile_.Hold(Summary());
    }
}

}  // namespace pavo7emu
