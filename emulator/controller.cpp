/*
 * Models the controller as a slave that does the work of each write at once and then stays busy
 * for as long as that work would take. Answer and ReadyAt derive readiness from the mode and two
 * deadlines, offBusUntil_ for restarts and busyUntil_ for flash work. Write and Read do not check
 * readiness themselves, so a caller has to get kAck from Answer first. In the bootloader,
 * SetBlockIndex must come before the packets, which fill the block in order. Rejected commands are
 * counted and leave mode, flash and deadlines as they were.
 */
#include "emulator/controller.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace pavo7emu {

namespace {

constexpr size_t kCommandWithArgumentSize = kCommandArgument + 1;
constexpr size_t kIspUpdateSize = kIspUpdatePacket + kPacketSize;

Duration Scale(Duration d, double factor) {
    // The product is a fractional tick count, and the cast back drops the fraction.
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, Duration::period>(d.count() * factor));
}

std::string Format(const char *format, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

double Ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

ControllerTimings ControllerTimings::Scaled(double factor) const {
    ControllerTimings scaled;
    scaled.restart = Scale(restart, factor);
    scaled.blockErase = Scale(blockErase, factor);
    scaled.packetProgram = Scale(packetProgram, factor);
    return scaled;
}

Controller::Controller(ControllerState state, ControllerTimings timings, EventLog *log)
    : state_(std::move(state)), timings_(timings), log_(log) {
    // A shorter flash is padded with erased bytes and a longer one cut, so every offset checked
    // against kBlockCount stays inside the vector.
    state_.flash.resize(kFlashSize, kErasedByte);
}

uint8_t Controller::AddressOf(ControllerMode mode) {
    return mode == ControllerMode::kApplication ? kApplicationAddress : kBootloaderAddress;
}

AddressAnswer Controller::Answer(uint8_t address7, Time t) const {
    if (absent_ || address7 != AddressOf(state_.mode)) {
        return AddressAnswer::kNobody;
    }
    // Reached only for the current mode's address: during a restart the new mode's address is
    // busy, while the old one already has nobody.
    if (hung_ || t < offBusUntil_ || t < busyUntil_) {
        return AddressAnswer::kBusy;
    }
    return AddressAnswer::kAck;
}

Time Controller::ReadyAt(uint8_t address7, Time t) const {
    if (absent_ || hung_ || address7 != AddressOf(state_.mode)) {
        return kNever;
    }
    return std::max({t, offBusUntil_, busyUntil_});
}

void Controller::Write(uint8_t address7, const std::vector<uint8_t> &bytes, Time stop) {
    if (address7 == kApplicationAddress) {
        ApplicationWrite(bytes, stop);
    } else {
        BootloaderWrite(bytes, stop);
    }
}

void Controller::ApplicationWrite(const std::vector<uint8_t> &bytes, Time stop) {
    if (bytes == std::vector<uint8_t>{kEnterBootloaderCommand, kEnterBootloaderArgument}) {
        if (log_) {
            log_->Add(stop, Format("controller: EnterBootloader, restarting into the bootloader (%.3f ms)",
                                   Ms(timings_.restart)));
        }
        // Restart comes first because Took dates a hang by the deadlines that Restart sets.
        Restart(ControllerMode::kBootloader, stop);
        Took(UpdatePoint{0, UpdatePoint::kSetBlockIndexPoint});
        return;
    }
    Reject(stop, "unknown application command");
}

void Controller::BootloaderWrite(const std::vector<uint8_t> &bytes, Time stop) {
    // An empty write becomes command 0, which matches no command below and is rejected.
    const uint8_t command = bytes.empty() ? 0 : bytes[kCommandByte];
    if (command == kSetBlockIndexCommand && bytes.size() == kCommandWithArgumentSize) {
        const size_t block = bytes[kCommandArgument];
        // The index byte can be 0 to 255, but the last block is 254, so 255 is refused before
        // anything is erased.
        if (block >= kBlockCount) {
            Reject(stop, "block index outside the flash");
            return;
        }
        // Choosing a block again erases it again and starts over at packet 0.
        std::fill_n(state_.flash.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize), kBlockSize, kErasedByte);
        block_ = block;
        packets_ = 0;
        busyUntil_ = stop + timings_.blockErase;
        if (log_) {
            log_->Add(stop, Format("controller: SetBlockIndex %.0f, erasing the block (%.3f ms)",
                                   static_cast<double>(block), Ms(timings_.blockErase)));
        }
        Took(UpdatePoint{static_cast<int>(block), 0});
        return;
    }
    if (command == kIspUpdateCommand && bytes.size() == kIspUpdateSize && bytes[kIspUpdateLength] == kPacketSize) {
        if (!block_) {
            Reject(stop, "ISP_Update with no block chosen");
            return;
        }
        if (packets_ == kPacketsPerBlock) {
            Reject(stop, "ISP_Update past the end of its block");
            return;
        }
        // Block 2, packet 3 starts at 2 * 512 + 3 * 16 = 1072.
        const size_t offset = *block_ * kBlockSize + packets_ * kPacketSize;
        for (size_t i = 0; i < kPacketSize; ++i) {
            // Programming only clears bits: 0x3C written over 0xF0 leaves 0x30.
            state_.flash[offset + i] &= bytes[kIspUpdatePacket + i];
        }
        busyUntil_ = stop + timings_.packetProgram;
        if (log_) {
            log_->Add(stop, Format("controller: ISP_Update block %.0f packet %.0f, programming (%.3f ms)",
                                   static_cast<double>(*block_), static_cast<double>(packets_),
                                   Ms(timings_.packetProgram)));
        }
        const int block = static_cast<int>(*block_);
        const int packet = static_cast<int>(packets_);
        ++packets_;
        // After packet 31 of block 4 the next point is block 5's SetBlockIndex. Block 4 stays
        // chosen with packets_ at 32, so a further packet is rejected.
        Took(packets_ < kPacketsPerBlock ? UpdatePoint{block, packet + 1}
                                         : UpdatePoint{block + 1, UpdatePoint::kSetBlockIndexPoint});
        return;
    }
    if (bytes == std::vector<uint8_t>{kExitBootloaderCommand, kExitBootloaderArgument}) {
        state_.versionMajor = kImageMajorVersion;
        // If byte 0 was left erased, the minor version reads 255.
        state_.versionMinor = state_.flash[kMinorVersionByte];
        if (log_) {
            log_->Add(stop, Format("controller: ExitBootloader, restarting into the application %.0f.%.0f (%.3f ms)",
                                   state_.versionMajor, state_.versionMinor, Ms(timings_.restart)));
        }
        Restart(ControllerMode::kApplication, stop);
        return;
    }
    Reject(stop, "unknown bootloader command");
}

std::vector<uint8_t> Controller::Read(uint8_t address7, const std::vector<uint8_t> &pointer, size_t count,
                                      Time t) {
    std::vector<uint8_t> answer;
    if (pointer.size() == 1 && address7 == kApplicationAddress && pointer[0] == kVersionRegister) {
        answer = {state_.versionMajor, state_.versionMinor};
    } else if (pointer.size() == 1 && address7 == kBootloaderAddress && pointer[0] == kProbeRegister) {
        answer = {kProbeAnswer};
    }
    // Fits the answer to the count asked for: three bytes from the version register give major,
    // minor, 0xFF.
    answer.resize(count, kUnknownRegisterByte);
    if (log_) {
        log_->Add(t, "controller: read " + HexBytes(pointer.data(), pointer.size()) + " -> " +
                         HexBytes(answer.data(), answer.size()));
    }
    return answer;
}

void Controller::Reject(Time t, const char *why) {
    ++rejected_;
    if (log_) {
        log_->Add(t, std::string("controller: rejected: ") + why);
    }
}

void Controller::Restart(ControllerMode into, Time stop) {
    state_.mode = into;
    offBusUntil_ = stop + timings_.restart;
    busyUntil_ = stop;
    // Forgetting the block makes a new bootloader session begin with SetBlockIndex.
    block_.reset();
    packets_ = 0;
}

void Controller::Took(UpdatePoint next) {
    if (hangAt_ && *hangAt_ == next) {
        hung_ = true;
        if (log_) {
            // The later deadline is when the controller would have been ready again. Until then
            // Answer gives kBusy anyway, but ReadyAt returns kNever at once.
            log_->Add(busyUntil_ > offBusUntil_ ? busyUntil_ : offBusUntil_,
                      "controller: hangs; it answers nothing from now on");
        }
    }
}

}  // namespace pavo7emu
