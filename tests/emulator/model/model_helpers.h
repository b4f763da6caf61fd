// Helpers for the tests of the emulated unit's model: report builders, a slave that records what
// reaches it, and a driver that hands a sequence of writes to a bridge at chosen instants.
// Every instant is explicit; nothing here reads a clock or sleeps.
#ifndef TESTS_EMULATOR_MODEL_MODEL_HELPERS_H
#define TESTS_EMULATOR_MODEL_MODEL_HELPERS_H

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "emulator/bridge_chip.h"
#include "emulator/clock.h"
#include "emulator/controller.h"
#include "emulator/smbus_slave.h"
#include "emulator/wire.h"

namespace pavo7emu_test {

using namespace std::chrono_literals;
using pavo7emu::Duration;
using pavo7emu::Time;

constexpr Duration kOneNanosecond = std::chrono::nanoseconds(1);

// Test cases of a table name themselves in `name`; gtest prints that name in place of their bytes.
template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    return os << c.name;
}

// Report 0x14: the 8-bit address, the byte count, the bytes.
// The reports are built at their full size and then filled: GCC 12 at -O3 takes the reallocation
// inside vector::insert for a write past the end of the first few bytes (a false -Warray-bounds).
inline std::vector<uint8_t> WriteReport(uint8_t address7, const std::vector<uint8_t> &data) {
    const std::array<uint8_t, 3> head{pavo7emu::kReportDataWrite, static_cast<uint8_t>(address7 << 1),
                                      static_cast<uint8_t>(data.size())};
    std::vector<uint8_t> report(head.size() + data.size());
    std::copy(data.begin(), data.end(), std::copy(head.begin(), head.end(), report.begin()));
    return report;
}

// Report 0x11: the 8-bit address, the read length (big-endian), the register bytes' count, the
// register bytes.
inline std::vector<uint8_t> AddressReadReport(uint8_t address7, uint16_t count, const std::vector<uint8_t> &pointer) {
    const std::array<uint8_t, 5> head{pavo7emu::kReportDataWriteRead, static_cast<uint8_t>(address7 << 1),
                                      static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count),
                                      static_cast<uint8_t>(pointer.size())};
    std::vector<uint8_t> report(head.size() + pointer.size());
    std::copy(pointer.begin(), pointer.end(), std::copy(head.begin(), head.end(), report.begin()));
    return report;
}

// Report 0x12: the number of bytes wanted, big-endian.
inline std::vector<uint8_t> ForceSendReport(uint16_t count) {
    return {pavo7emu::kReportDataReadForceSend, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

inline const std::vector<uint8_t> kStatusRequest{pavo7emu::kReportTransferStatusRequest, pavo7emu::kRequestByte};

// The SMBus configuration that the updater's bridge sets (report 0x06): 50 kHz (00 00 C3 50),
// its own address 0x02, auto send read off, write and read time-outs 1000 ms (03 E8), SCL low
// time-out on, 2 retries.
inline const std::vector<uint8_t> kUpdaterSmbusConfig{0x06, 0x00, 0x00, 0xC3, 0x50, 0x02, 0x00,
                                                      0x03, 0xE8, 0x03, 0xE8, 0x01, 0x00, 0x02};

inline void Send(pavo7emu::BridgeChip &bridge, const std::vector<uint8_t> &report, Time t) {
    bridge.Output(report.data(), report.size(), t);
}

// Every input report readable at t, oldest first.
inline std::vector<pavo7emu::InputReport> TakeAll(pavo7emu::BridgeChip &bridge, Time t) {
    std::vector<pavo7emu::InputReport> reports;
    pavo7emu::InputReport report;
    while (bridge.TakeInput(t, &report)) {
        reports.push_back(report);
    }
    return reports;
}

// A slave that acknowledges every address at every instant and records what reaches it.
class RecordingSlave : public pavo7emu::SmbusSlave {
public:
    struct Transfer {
        uint8_t address7;
        std::vector<uint8_t> bytes;  // written, or the register bytes of a read
        Time at;                     // the write's STOP, or the read's end
    };

    pavo7emu::AddressAnswer Answer(uint8_t, Time) const override { return pavo7emu::AddressAnswer::kAck; }
    Time ReadyAt(uint8_t, Time t) const override { return t; }
    void Write(uint8_t address7, const std::vector<uint8_t> &bytes, Time stop) override {
        writes.push_back({address7, bytes, stop});
    }
    std::vector<uint8_t> Read(uint8_t address7, const std::vector<uint8_t> &pointer, size_t count, Time t) override {
        reads.push_back({address7, pointer, t});
        std::vector<uint8_t> answer(count);
        for (size_t i = 0; i < count; ++i) {
            answer[i] = static_cast<uint8_t>(0xA0 + i);
        }
        return answer;
    }

    std::vector<Transfer> writes;
    std::vector<Transfer> reads;
};

// One data write handed to the bridge `at` after the start of a sequence.
struct TimedWrite {
    Duration at;
    std::vector<uint8_t> report;
};

// Hands every write of `sequence` to the bridge at t0 + its offset, in order.
inline void Drive(pavo7emu::BridgeChip &bridge, Time t0, const std::vector<TimedWrite> &sequence) {
    for (const TimedWrite &write : sequence) {
        Send(bridge, write.report, t0 + write.at);
    }
}

// The updater's pauses around the transfer of an image.
constexpr Duration kBeforeFirstBlock = 1000ms;
constexpr Duration kBeforeEveryBlock = 50ms;
constexpr Duration kUpdaterAfterWrite = 5ms;

// The writes of one update as the updater paces them, with `afterWrite` after every write:
// EnterBootloader at 0; for each block of `image` (whole blocks), the pause before the first
// block (once), the pause before every block, SetBlockIndex, and its 32 ISP_Update packets;
// then ExitBootloader.
inline std::vector<TimedWrite> UpdateSequence(const std::vector<uint8_t> &image, Duration afterWrite) {
    using namespace pavo7emu;
    std::vector<TimedWrite> sequence;
    Duration at{};
    sequence.push_back({at, WriteReport(kApplicationAddress, {kEnterBootloaderCommand, kEnterBootloaderArgument})});
    at += afterWrite + kBeforeFirstBlock;
    const size_t blocks = image.size() / kBlockSize;
    for (size_t block = 0; block < blocks; ++block) {
        at += kBeforeEveryBlock;
        sequence.push_back({at, WriteReport(kBootloaderAddress, {kSetBlockIndexCommand, static_cast<uint8_t>(block)})});
        at += afterWrite;
        for (size_t packet = 0; packet < kPacketsPerBlock; ++packet) {
            std::vector<uint8_t> data{kIspUpdateCommand, static_cast<uint8_t>(kPacketSize)};
            const auto first = image.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize + packet * kPacketSize);
            data.insert(data.end(), first, first + static_cast<std::ptrdiff_t>(kPacketSize));
            sequence.push_back({at, WriteReport(kBootloaderAddress, data)});
            at += afterWrite;
        }
    }
    sequence.push_back({at, WriteReport(kBootloaderAddress, {kExitBootloaderCommand, kExitBootloaderArgument})});
    return sequence;
}

// An image of `blocks` whole blocks, every byte different from its neighbours and from the
// erased value at byte 0.
inline std::vector<uint8_t> PatternImage(size_t blocks) {
    std::vector<uint8_t> image(blocks * pavo7emu::kBlockSize);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + i / 256 + 0x2A);
    }
    return image;
}

// Reads the application's version register through the bridge as the updater does: the
// address read at t, a status request, a force send, then the input reports. The two version
// bytes, or nothing when the read did not complete.
inline std::optional<std::array<uint8_t, 2>> ReadVersion(pavo7emu::BridgeChip &bridge, Time t) {
    using namespace pavo7emu;
    Send(bridge, AddressReadReport(kApplicationAddress, 2, {kVersionRegister}), t);
    // Far past the end of the read, and of any retrying of its address with the updater's
    // configuration (1000 ms time-outs).
    const Time later = t + 1100ms;
    Send(bridge, kStatusRequest, later);
    Send(bridge, ForceSendReport(2), later);
    std::optional<std::array<uint8_t, 2>> version;
    for (const InputReport &report : TakeAll(bridge, later + 10ms)) {
        if (report.bytes[0] == kReportDataReadResponse && report.bytes[1] == kStatusComplete && report.bytes[2] == 2) {
            version = std::array<uint8_t, 2>{report.bytes[3], report.bytes[4]};
        }
    }
    return version;
}

}  // namespace pavo7emu_test

#endif
