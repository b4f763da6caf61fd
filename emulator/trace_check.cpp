// pavo7-trace-check: the emulated unit held against a trace of pavo7-update (--trace FILE).
//
//   pavo7-trace-check [--tolerance MS] TRACE      (bash scripts/check-trace.sh TRACE)
//
// It hands the host's side of the trace (its write, set_feature and get_feature report lines) to
// the emulated unit's model at the trace's instants, never in real time, starting from the unit
// that the trace shows (its bridges, their serial numbers and product strings, and each
// controller's mode and version as the run found them), and compares
// what the unit answers with what the trace recorded: every input report (read lines) and
// feature answer (get_feature lines) byte for byte, and the instant at which each answer was
// readable (a transfer's outcome: busy, complete, error) within a tolerance. Each difference is
// listed with the trace's line. Then it prints what the trace shows of the chip's timing and the
// emulated unit's settings that fit it.
//
// The PAVO7_EMU_ settings of the environment apply (faults, the chip's timing), except the unit
// itself (its bridges, their strings, the controllers' start), which the trace gives, and the
// state, flash and summary files, which are not used.
// Ends 0 with no difference, 1 with differences, 2 when the trace cannot be checked.
//
// It lives beside the model that it drives, as the fronts do; it reads traces with replay/'s
// reader, so it is built where the replay is (nlohmann-json3-dev).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/bench.h"
#include "emulator/unit.h"
#include "hidsmbus/hidsmbus.h"
#include "replay/trace_reading.h"

namespace {

using namespace pavo7emu;

constexpr int kClean = 0;
constexpr int kDifferent = 1;
constexpr int kCannotCheck = 2;

// By default an answer may be readable this much sooner or later than the trace's: the trace's
// instants are those at which the host's calls returned, which come some scheduling latency
// after the chip's; one USB frame covers that on an ordinary machine.
constexpr double kDefaultToleranceMs = 1.0;

// The most bridges that the emulated unit is given for a trace: as many as one USB bus can hold
// devices, so that a trace that claims more (a damaged count) costs no more than that.
constexpr int kMostBridges = 127;

// A host that waited less than this for a read did not wait for the report: it was already there,
// and its instant says nothing of when it became readable.
constexpr double kWaitedMs = 0.2;

struct Report {
    size_t line = 0;
    std::string kind;  // write, read, set_feature, get_feature
    double t = 0;      // ms since the program started: the call's start
    double ms = 0;     // its duration
    bool hasBytes = false;
    std::vector<uint8_t> bytes;
    int64_t result = 0;
    int device = 0;  // the bridge opened when it was made

    double End() const { return t + ms; }
    uint8_t Id() const { return bytes.empty() ? 0 : bytes[kReportIdByte]; }
};

bool IsStatusAnswer(const Report &r) {
    return r.kind == "read" && r.hasBytes && r.bytes.size() > status_response::kDetail &&
           r.Id() == kReportTransferStatusResponse;
}
bool IsDataWrite(const Report &r) {
    return r.kind == "write" && r.bytes.size() > write_request::kData && r.Id() == kReportDataWrite;
}
bool IsTransferRequest(const Report &r) {
    return r.kind == "write" && !r.bytes.empty() &&
           (r.Id() == kReportDataWrite || r.Id() == kReportDataWriteRead || r.Id() == kReportDataRead);
}
bool IsAddressReadAt(const Report &r, uint8_t address7) {
    return r.kind == "write" && r.bytes.size() > write_read_request::kRegisterAddress &&
           r.Id() == kReportDataWriteRead && r.bytes[write_read_request::kSlaveAddress] == (address7 << 1);
}
// A data write to the bootloader with this command byte.
bool IsBootloaderCommand(const Report &r, uint8_t command) {
    return IsDataWrite(r) && r.bytes[write_request::kSlaveAddress] == (kBootloaderAddress << 1) &&
           r.bytes[write_request::kData + kCommandByte] == command;
}
// The bytes that a data write puts on the bus after the address.
size_t BusBytes(const Report &r) {
    return r.bytes.size() > write_request::kLength ? r.bytes[write_request::kLength] : 0;
}

// Reads the trace's report lines, each with the bridge it went to (the last one opened before
// it), and the number of bridges the run found.
bool ReadReports(const std::vector<TraceLine> &lines, std::vector<Report> *reports, int *bridges,
                 std::string *error) {
    // HidSmbus_Open's line comes after the reports it made (a line is written when its call
    // returns), so the bridge of a report is that of the last Open that started before it.
    std::vector<std::pair<double, int>> opens;
    for (const TraceLine &line : lines) {
        const Json &v = line.value;
        if (v.contains("call") && v["call"] == "HidSmbus_Open" && v.contains("in") && v["in"].contains("deviceIndex") &&
            v["in"]["deviceIndex"].is_number_integer() && v.contains("t") && v["t"].is_number()) {
            opens.emplace_back(v["t"].get<double>(), v["in"]["deviceIndex"].get<int>());
        }
        if (v.contains("call") && v["call"] == "HidSmbus_GetNumDevices" && v.contains("out") &&
            v["out"].contains("deviceCount") && v["out"]["deviceCount"].is_number_integer()) {
            *bridges = std::max(*bridges, v["out"]["deviceCount"].get<int>());
        }
    }
    std::sort(opens.begin(), opens.end());
    for (const TraceLine &line : lines) {
        const Json &v = line.value;
        if (!v.contains("report")) {
            continue;
        }
        Report r;
        r.line = line.number;
        if (!v["report"].is_string() || !v.contains("t") || !v["t"].is_number() || !v.contains("ms") ||
            !v["ms"].is_number() || !v.contains("result") || !v["result"].is_number_integer()) {
            *error = "line " + std::to_string(line.number) + ": a report line without report, t, ms or result";
            return false;
        }
        r.kind = v["report"].get<std::string>();
        r.t = v["t"].get<double>();
        r.ms = v["ms"].get<double>();
        r.result = v["result"].get<int64_t>();
        if (v.contains("bytes")) {
            if (!v["bytes"].is_string() || !DecodeHex(v["bytes"].get<std::string>(), &r.bytes)) {
                *error = "line " + std::to_string(line.number) + ": bytes that are not hexadecimal";
                return false;
            }
            r.hasBytes = true;
        }
        for (const auto &[at, index] : opens) {
            if (at <= r.t) {
                r.device = index;
            }
        }
        *bridges = std::max(*bridges, r.device + 1);
        reports->push_back(std::move(r));
    }
    return true;
}

// The first status answer on `device` after reports[from] that tells a transfer's outcome, before
// the next transfer request: busy answers while it runs, and idle ones that a chip sends unasked,
// are passed over.
const Report *StatusAfter(const std::vector<Report> &reports, size_t from, int device) {
    for (size_t i = from + 1; i < reports.size(); ++i) {
        if (reports[i].device != device) {
            continue;
        }
        if (IsTransferRequest(reports[i])) {
            return nullptr;
        }
        if (IsStatusAnswer(reports[i]) && reports[i].bytes[status_response::kState] != kStatusBusy &&
            reports[i].bytes[status_response::kState] != kStatusIdle) {
            return &reports[i];
        }
    }
    return nullptr;
}

// What the trace shows of a controller when the run began: from the application's version read
// (its answer), or from its failure and then the bootloader's probe.
struct StartState {
    bool known = false;
    UnitSettings::Start start = UnitSettings::Start::kApplication;
    uint8_t major = 1;
    uint8_t minor = 4;
    std::string text;
};

StartState StartOf(const std::vector<Report> &reports, int device) {
    StartState state;
    for (size_t i = 0; i < reports.size(); ++i) {
        if (reports[i].device != device || !IsAddressReadAt(reports[i], kApplicationAddress)) {
            continue;
        }
        const Report *status = StatusAfter(reports, i, device);
        if (status == nullptr) {
            return state;
        }
        state.known = true;
        if (status->bytes[status_response::kState] == kStatusComplete) {
            for (size_t j = i + 1; j < reports.size(); ++j) {
                const Report &r = reports[j];
                if (r.device == device && r.kind == "read" && r.Id() == kReportDataReadResponse &&
                    r.bytes.size() > read_response::kData + 1 && r.bytes[read_response::kLength] >= 2) {
                    state.major = r.bytes[read_response::kData];
                    state.minor = r.bytes[read_response::kData + 1];
                    break;
                }
            }
            state.text = "application:" + std::to_string(state.major) + "." + std::to_string(state.minor);
            return state;
        }
        // The application did not answer: in its bootloader, or without power.
        state.start = UnitSettings::Start::kAbsent;
        state.text = "absent";
        for (size_t j = i + 1; j < reports.size(); ++j) {
            if (reports[j].device == device && IsAddressReadAt(reports[j], kBootloaderAddress)) {
                const Report *probe = StatusAfter(reports, j, device);
                if (probe != nullptr && probe->bytes[status_response::kState] == kStatusComplete) {
                    state.start = UnitSettings::Start::kBootloader;
                    state.text = "bootloader";
                }
                break;
            }
        }
        return state;
    }
    return state;
}

// What the trace shows of a bridge itself: its serial number (HidSmbus_GetString, which hidapi
// answers from the USB device) and its product string (the chip's answer to report 0x23, or
// else HidSmbus_GetString's). The emulated chip gives one byte a character, the low byte of each
// UTF-16LE unit; `wideCharacters` tells that the trace's string has characters beyond that.
struct BridgeShown {
    std::optional<std::string> serial;
    std::optional<std::string> product;
    bool wideCharacters = false;
};

// The text of HidSmbus_GetString's call for this device and selector, if the trace has one.
std::optional<std::string> StringCall(const std::vector<TraceLine> &lines, int device, int selector) {
    for (const TraceLine &line : lines) {
        const Json &v = line.value;
        if (!v.contains("call") || v["call"] != "HidSmbus_GetString" || !v.contains("in") || !v.contains("out")) {
            continue;
        }
        // Whatever the line holds: a field of another type counts as absent.
        const auto integer = [](const Json &object, const char *name) {
            return object.is_object() && object.contains(name) && object[name].is_number_integer()
                       ? object[name].get<int64_t>()
                       : int64_t{-1};
        };
        const Json &out = v["out"];
        if (integer(v["in"], "deviceIndex") == device && integer(v["in"], "selector") == selector &&
            integer(v, "status") == 0 && out.is_object() && out.contains("text") && out["text"].is_string()) {
            return out["text"].get<std::string>();
        }
    }
    return std::nullopt;
}

BridgeShown BridgeOf(const std::vector<TraceLine> &lines, const std::vector<Report> &reports, int device) {
    using namespace string_report;
    BridgeShown shown;
    shown.serial = StringCall(lines, device, HIDSMBUS_STRING_SERIAL_NUMBER);
    for (const Report &r : reports) {
        if (r.device != device || r.kind != "get_feature" || r.Id() != kReportProductString ||
            r.bytes.size() < kCharacters || r.bytes[kDescriptorType] != kStringDescriptorType) {
            continue;
        }
        const size_t declared = r.bytes[kDescriptorLength] > kHeaderSize
                                    ? (r.bytes[kDescriptorLength] - kHeaderSize) / kBytesPerCharacter
                                    : 0;
        const size_t characters = std::min(declared, (r.bytes.size() - kCharacters) / kBytesPerCharacter);
        std::string text;
        for (size_t i = 0; i < characters; ++i) {
            text += static_cast<char>(r.bytes[kCharacters + kBytesPerCharacter * i]);
            shown.wideCharacters = shown.wideCharacters || r.bytes[kCharacters + kBytesPerCharacter * i + 1] != 0;
        }
        shown.product = text;
        return shown;
    }
    shown.product = StringCall(lines, device, HIDSMBUS_STRING_PRODUCT);
    return shown;
}

struct Stats {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    bool Empty() const { return values.empty(); }
    // Nearest rank.
    double Percentile(double p) const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
        rank = std::clamp<size_t>(rank, 1, sorted.size());
        return sorted[rank - 1];
    }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
};

void PrintStats(const char *what, const Stats &stats, const char *unit = "ms") {
    if (stats.Empty()) {
        std::printf("  %-52s none in the trace\n", what);
        return;
    }
    std::printf("  %-52s median %8.3f  p99 %8.3f  max %8.3f %s  (%zu)\n", what, stats.Percentile(50),
                stats.Percentile(99), stats.Percentile(100), unit, stats.values.size());
}

// A bus time as the emulated chip counts it, in ms.
double BusMs(size_t bytes, uint32_t bitRateHz) {
    return std::chrono::duration<double, std::milli>(BusTime(bytes, bitRateHz)).count();
}

// What the trace shows of the chip's and the controller's timing, and the settings that fit it.
void PrintTiming(const std::vector<Report> &reports, const std::vector<double> &frameEnds, uint32_t bitRateHz) {
    Stats toComplete, busyAnswers, askToAnswer, spacing, exitToApplication, eraseGap, programGap;
    Stats lostAfterErase, lostAfterProgram;
    std::map<int, double> lastInput;
    for (size_t i = 0; i < reports.size(); ++i) {
        const Report &r = reports[i];
        if (r.kind == "read" && r.hasBytes) {
            if (lastInput.count(r.device) != 0) {
                spacing.Add(r.End() - lastInput[r.device]);
            }
            lastInput[r.device] = r.End();
        }
        if (r.kind == "write" && r.Id() == kReportTransferStatusRequest) {
            const Report *answer = nullptr;
            for (size_t j = i + 1; j < reports.size() && answer == nullptr; ++j) {
                if (reports[j].device == r.device && IsStatusAnswer(reports[j])) {
                    answer = &reports[j];
                }
            }
            if (answer != nullptr) {
                askToAnswer.Add(answer->End() - frameEnds[i]);
            }
        }
        if (!IsDataWrite(r)) {
            continue;
        }
        // The status answers that follow this write, until the next transfer request.
        int busy = 0;
        const Report *outcome = nullptr;
        for (size_t j = i + 1; j < reports.size(); ++j) {
            const Report &a = reports[j];
            if (a.device != r.device) {
                continue;
            }
            if (IsTransferRequest(a)) {
                break;
            }
            if (IsStatusAnswer(a)) {
                if (a.bytes[status_response::kState] == kStatusBusy) {
                    ++busy;
                } else {
                    outcome = &a;
                    break;
                }
            }
        }
        if (outcome != nullptr && outcome->bytes[status_response::kState] == kStatusComplete) {
            toComplete.Add(outcome->End() - frameEnds[i]);
            busyAnswers.Add(busy);
        }
        // The next transfer request to the same bridge, and whether it was acknowledged.
        const Report *next = nullptr;
        size_t nextIndex = 0;
        for (size_t j = i + 1; j < reports.size(); ++j) {
            if (reports[j].device == r.device && IsTransferRequest(reports[j])) {
                next = &reports[j];
                nextIndex = j;
                break;
            }
        }
        if (IsBootloaderCommand(r, kExitBootloaderCommand)) {
            for (size_t j = i + 1; j < reports.size(); ++j) {
                if (reports[j].device == r.device && IsAddressReadAt(reports[j], kApplicationAddress)) {
                    const Report *s = StatusAfter(reports, j, r.device);
                    if (s != nullptr && s->bytes[status_response::kState] == kStatusComplete) {
                        exitToApplication.Add(frameEnds[j] - frameEnds[i]);
                        break;
                    }
                }
            }
        }
        const bool erase = IsBootloaderCommand(r, kSetBlockIndexCommand);
        const bool program = IsBootloaderCommand(r, kIspUpdateCommand);
        if ((!erase && !program) || next == nullptr || !IsDataWrite(*next)) {
            continue;
        }
        // From the end of this command on the bus to the next command's address: the controller
        // acknowledged it, so it had finished; or it did not, so it had not.
        const double gap = frameEnds[nextIndex] - (frameEnds[i] + BusMs(1 + BusBytes(r), bitRateHz));
        const Report *nextOutcome = StatusAfter(reports, nextIndex, r.device);
        const bool acknowledged = nextOutcome == nullptr || nextOutcome->bytes[status_response::kState] != kStatusError;
        (erase ? (acknowledged ? eraseGap : lostAfterErase) : (acknowledged ? programGap : lostAfterProgram)).Add(gap);
    }

    std::printf("What the trace shows of the chip's timing:\n");
    PrintStats("write to its transfer's complete status", toComplete);
    PrintStats("status requests that said busy before it", busyAnswers, "");
    PrintStats("status request to its answer", askToAnswer);
    PrintStats("spacing of input reports", spacing);
    PrintStats("ExitBootloader to the application answering", exitToApplication);
    PrintStats("erase: SetBlockIndex's end to the next command", eraseGap);
    PrintStats("programming: ISP_Update's end to the next command", programGap);
    if (!lostAfterErase.Empty() || !lostAfterProgram.Empty()) {
        PrintStats("command lost that soon after an erase", lostAfterErase);
        PrintStats("command lost that soon after programming", lostAfterProgram);
    }
    if (!eraseGap.Empty() || !programGap.Empty()) {
        // The controller acknowledged each next command, so it had finished by then.
        std::printf("  an erase takes at most %.3f ms, programming a packet at most %.3f ms%s\n",
                    eraseGap.Empty() ? NAN : eraseGap.Min(), programGap.Empty() ? NAN : programGap.Min(),
                    lostAfterErase.Empty() && lostAfterProgram.Empty() ? "" : " (a lost command sets a lower bound)");
    }

    // The settings: an answer is readable the chip's time to act plus the poll after the
    // request's frame ends; the emulated unit's poll is at least one frame.
    std::printf("Settings of the emulated unit that fit the trace:\n");
    if (askToAnswer.Empty()) {
        std::printf("  none to be had: the trace has no status request with its answer\n");
        return;
    }
    const double frameMs = 1.0;
    const double late = std::max(0.0, askToAnswer.Percentile(50) - frameMs);
    const double jitter = std::max(0.0, askToAnswer.Percentile(99) - askToAnswer.Percentile(50));
    // Steps of 0.1 ms: finer than that is the host's scheduling, not the chip.
    const auto tenth = [](double v) { return std::round(v * 10.0) / 10.0; };
    std::printf("  PAVO7_EMU_CHIP_ACT_MS=%.1f PAVO7_EMU_POLL_MS=1 PAVO7_EMU_POLL_JITTER_MS=%.1f\n", tenth(late),
                tenth(jitter));
    const double defaultEraseMs = 3.0;
    if (!eraseGap.Empty() && eraseGap.Min() < defaultEraseMs) {
        std::printf("  PAVO7_EMU_ERASE_MS=%.1f (the default erase is longer than the trace allows)\n",
                    std::floor(eraseGap.Min() * 10.0) / 10.0);
    } else {
        std::printf("  PAVO7_EMU_ERASE_MS: the default (3 ms) fits\n");
    }
}

bool IsEmptyReadResponse(const Report &r) {
    return r.kind == "read" && r.hasBytes && r.bytes.size() > read_response::kLength &&
           r.Id() == kReportDataReadResponse && r.bytes[read_response::kLength] == 0;
}

// A write call returns at the end of the USB frame that carries it; a call held up on its way
// (the host busy elsewhere) spans several frame ends, and the chip may have had its report at any
// of them: the last frame end that write `index`'s call covered (its first, for any other line).
double LastFrameEnd(const std::vector<Report> &reports, const std::vector<double> &frameEnds, size_t index) {
    return frameEnds[index] + std::floor(reports[index].End() - frameEnds[index]);
}

// What the trace shows of the habits of real chips and hosts (emulator/README.md), and the
// settings with which the emulated unit plays them. A full input queue shows only as answers
// that never came, which other faults show as well: it is not proposed.
void PrintFieldHabits(const std::vector<Report> &reports, const std::vector<double> &frameEnds, uint32_t bitRateHz) {
    int setupReports = 0, afterRead = 0, beforeStatus = 0, idleAfterComplete = 0;
    Stats wireKhz;
    std::map<int, bool> requested;          // by bridge: a transfer request was made
    std::map<int, bool> readDataFetched;    // by bridge: the last read's data has come, no request since
    std::map<int, bool> readDataSeen;       // by bridge: a read's data has come
    std::map<int, std::deque<size_t>> statusAsked;  // by bridge: status requests not yet answered, oldest first
    std::map<int, bool> readCompleteHeard;  // by bridge: the read under way was said complete
    std::map<int, size_t> lastRequest;      // by bridge: the index of the last transfer request
    for (size_t i = 0; i < reports.size(); ++i) {
        const Report &r = reports[i];
        const int d = r.device;
        if (IsTransferRequest(r) && r.result >= 0) {
            requested[d] = true;
            readDataFetched[d] = false;
            readCompleteHeard[d] = false;
            lastRequest[d] = i;
            continue;
        }
        if (r.kind == "write" && r.Id() == kReportTransferStatusRequest && r.result >= 0) {
            statusAsked[d].push_back(i);
            continue;
        }
        if (IsEmptyReadResponse(r)) {
            if (!requested[d]) {
                ++setupReports;
            } else if (!statusAsked[d].empty()) {
                ++beforeStatus;
            } else if (readDataSeen[d]) {
                ++afterRead;
            }
            continue;
        }
        if (r.kind == "read" && r.hasBytes && r.Id() == kReportDataReadResponse &&
            r.bytes.size() > read_response::kLength) {
            readDataFetched[d] = true;
            readDataSeen[d] = true;
            continue;
        }
        if (!IsStatusAnswer(r)) {
            continue;
        }
        if (statusAsked[d].empty()) {
            ++setupReports;  // no request asked for it
            continue;
        }
        // The chip answers its status requests in order: this answers the oldest one unanswered.
        const size_t asked = statusAsked[d].front();
        statusAsked[d].pop_front();
        const uint8_t state = r.bytes[status_response::kState];
        const bool read = requested[d] && reports[lastRequest[d]].Id() == kReportDataWriteRead;
        if (read && state == kStatusComplete && !readDataFetched[d]) {
            readCompleteHeard[d] = true;
        } else if (read && state == kStatusIdle && readCompleteHeard[d] && !readDataFetched[d]) {
            ++idleAfterComplete;
        }
        // A busy answer to a request that reached the chip this long after the transfer's: its
        // bits took at least that long, so the wire ran at most this fast.
        if (state == kStatusBusy && requested[d] && r.bytes[status_response::kDetail] != kBusyAddressNacked) {
            const Report &transfer = reports[lastRequest[d]];
            size_t clocksBytes = 0;
            if (transfer.Id() == kReportDataWrite) {
                clocksBytes = 1 + BusBytes(transfer);
            } else if (transfer.Id() == kReportDataWriteRead &&
                       transfer.bytes.size() > write_read_request::kRegisterAddressLength) {
                clocksBytes = 2 + transfer.bytes[write_read_request::kRegisterAddressLength] +
                              GetU16BE(&transfer.bytes[write_read_request::kReadLength]);
            }
            if (asked > lastRequest[d]) {
                // The request reached the chip at its call's first frame end or later, and the
                // transfer at the last frame end its call covered or sooner.
                const double onBus = frameEnds[asked] - LastFrameEnd(reports, frameEnds, lastRequest[d]);
                if (clocksBytes > 0 && onBus > 0) {
                    wireKhz.Add(BusMs(clocksBytes, 1000) / onBus);  // at 1 kHz it takes this many ms
                }
            }
        }
    }
    std::printf("Habits of real chips that the trace shows, and the settings that play them:\n");
    int shown = 0;
    if (setupReports > 0) {
        ++shown;
        std::printf("  PAVO7_EMU_SETUP_REPORTS=on (%d input report%s that no request asked for)\n", setupReports,
                    setupReports == 1 ? "" : "s");
    }
    if (afterRead > 0 || beforeStatus > 0) {
        ++shown;
        std::printf("  PAVO7_EMU_EMPTY_RESPONSE=%s (%d read response%s of length 0 after a read's data, %d before a "
                    "status answer)\n",
                    afterRead >= beforeStatus ? "after-read" : "before-status", afterRead + beforeStatus,
                    afterRead + beforeStatus == 1 ? "" : "s", beforeStatus);
    }
    if (idleAfterComplete > 0) {
        ++shown;
        std::printf("  PAVO7_EMU_READ_STATUS=once (%d read%s said idle after complete, before the data came)\n",
                    idleAfterComplete, idleAfterComplete == 1 ? "" : "s");
    }
    const double configuredKhz = bitRateHz / 1000.0;
    if (!wireKhz.Empty() && std::floor(wireKhz.Min()) < configuredKhz) {
        ++shown;
        std::printf("  PAVO7_EMU_WIRE_KHZ=%.0f (%zu status answer%s said busy: the wire ran at most that fast, not at "
                    "the configured %.0f kHz)\n",
                    std::floor(wireKhz.Min()), wireKhz.values.size(), wireKhz.values.size() == 1 ? "" : "s",
                    configuredKhz);
    }
    if (shown == 0) {
        std::printf("  none\n");
    }
}

// A blocking write returns at the end of the USB frame that carries it, when the chip has it;
// the trace holds the instant at which the call returned, some scheduling latency after that.
// Frames are 1 ms apart with one phase for the whole run, so the phase is the one for which the
// most writes saw a frame end between their call and their return, and, of those, the latest,
// which leaves the least latency. The frame end of each write is then the first at or after its
// call. In ms, from the program's start.
std::vector<double> FrameEnds(const std::vector<Report> &reports) {
    constexpr int kSteps = 1000;  // the phase to the microsecond
    std::vector<int> fits(kSteps, 0);
    for (const Report &r : reports) {
        if (r.kind != "write" || r.result < 0) {
            continue;
        }
        for (int step = 0; step < kSteps; ++step) {
            const double phase = step / static_cast<double>(kSteps);
            const double end = std::ceil(r.t - phase) + phase;
            fits[static_cast<size_t>(step)] += end <= r.End() ? 1 : 0;
        }
    }
    const int best = *std::max_element(fits.begin(), fits.end());
    int chosen = 0;
    for (int step = 0; step < kSteps; ++step) {
        if (fits[static_cast<size_t>(step)] == best && fits[static_cast<size_t>((step + 1) % kSteps)] != best) {
            chosen = step;
        }
    }
    const double phase = chosen / static_cast<double>(kSteps);
    std::vector<double> ends;
    for (const Report &r : reports) {
        const double end = std::ceil(r.t - phase) + phase;
        ends.push_back(r.kind == "write" && end <= r.End() ? end : r.End());
    }
    return ends;
}

// The checker hands each write to the emulated unit at its call's first frame end; for the status request
// before the status answer `index` whose answer differs, the unit is asked again at the last frame
// end that the request's call covered, and `answer` becomes that answer. False when there is no
// such later frame end or no answer.
template <typename At>
bool AskedLaterInItsCall(const std::vector<Report> &reports, const std::vector<double> &frameEnds, size_t index,
                         Unit &unit, const At &at, std::vector<uint8_t> *answer) {
    const Report &read = reports[index];
    for (size_t j = index; j-- > 0;) {
        const Report &w = reports[j];
        if (w.device != read.device || w.kind != "write") {
            continue;
        }
        if (w.bytes.empty() || w.bytes[kReportIdByte] != kReportTransferStatusRequest || w.result < 0) {
            return false;
        }
        const double last = LastFrameEnd(reports, frameEnds, j);
        InputReport report;
        if (last <= frameEnds[j] || !unit.Output(w.bytes.data(), w.bytes.size(), at(last)) ||
            !unit.TakeInput(kNever, &report)) {
            return false;
        }
        answer->assign(report.bytes.begin(), report.bytes.begin() + static_cast<long>(report.size));
        return *answer == read.bytes;
    }
    return false;
}

// A transfer's write call held up on the host spans several frame ends, and the chip may have
// taken the transfer at the last of them: its bits then stayed on the bus that much longer than
// the checker's unit, which took it at the first, has them. True when status request `index`,
// which the unit would answer with the transfer's end, is answered busy in the trace and came
// within that span; `answer` becomes the index of that busy answer.
template <typename At>
bool TransferTakenLaterInItsCall(const std::vector<Report> &reports, const std::vector<double> &frameEnds,
                                 size_t index, const BridgeChip &chip, const At &at, size_t *answer) {
    const int device = reports[index].device;
    const double asked = frameEnds[index];
    if (chip.BusyInFrameEnding(at(asked))) {
        return false;
    }
    size_t transfer = index;
    for (size_t j = index; j-- > 0;) {
        if (reports[j].device == device && IsTransferRequest(reports[j]) && reports[j].result >= 0) {
            transfer = j;
            break;
        }
    }
    const double later = LastFrameEnd(reports, frameEnds, transfer) - frameEnds[transfer];
    if (transfer == index || later <= 0 || !chip.BusyInFrameEnding(at(asked - later))) {
        return false;
    }
    for (size_t j = index + 1; j < reports.size(); ++j) {
        const Report &r = reports[j];
        if (r.device != device) {
            continue;
        }
        if (r.kind == "write" && r.Id() == kReportTransferStatusRequest) {
            return false;  // another request before an answer to this one
        }
        if (IsStatusAnswer(r)) {
            *answer = j;
            return r.bytes[status_response::kState] == kStatusBusy;
        }
    }
    return false;
}

int Check(const std::string &path, double toleranceMs) {
    std::vector<TraceLine> lines;
    std::string error;
    if (!ReadTrace(path, &lines, &error) || !IsRunDescription(lines, &error)) {
        std::printf("%s: cannot be checked: %s\n", path.c_str(), error.c_str());
        return kCannotCheck;
    }
    std::vector<Report> reports;
    int bridges = 0;
    if (!ReadReports(lines, &reports, &bridges, &error)) {
        std::printf("%s: cannot be checked: %s\n", path.c_str(), error.c_str());
        return kCannotCheck;
    }
    if (reports.empty()) {
        std::printf("%s: cannot be checked: it has no HID report lines (a trace of the Windows build, or of a run "
                    "that found no bridge)\n",
                    path.c_str());
        return kCannotCheck;
    }

    std::vector<std::string> errors;
    BenchSettings settings = SettingsFromEnvironment(&errors);
    if (!errors.empty()) {
        for (const std::string &e : errors) {
            std::printf("setting not understood: %s\n", e.c_str());
        }
        return kCannotCheck;
    }
    // The unit as the trace shows it: its bridges, their number, serial numbers and product
    // strings, and each controller as the run found it. A bridge beyond the settings' has nothing
    // on its bus unless the trace shows a controller.
    const size_t shownBridges = static_cast<size_t>(std::clamp(bridges, 1, kMostBridges));
    const UnitSettings first = settings.units[0];
    settings.units.resize(std::min(settings.units.size(), shownBridges));
    while (settings.units.size() < shownBridges) {
        UnitSettings further;
        further.start = UnitSettings::Start::kAbsent;
        further.chipTiming = first.chipTiming;
        further.fieldHabits = first.fieldHabits;
        settings.units.push_back(further);
    }
    settings.takeUpOnOpen = false;
    for (int device = 0; device < static_cast<int>(settings.units.size()); ++device) {
        UnitSettings &unit = settings.units[static_cast<size_t>(device)];
        unit.stateFile.clear();
        unit.flashFile.clear();
        unit.summaryFile.clear();
        unit.fieldHabits.inputQueue = 0;  // the trace shows which reports reached the host
        if (unit.start == UnitSettings::Start::kNoBridge) {
            unit.start = UnitSettings::Start::kApplication;  // the trace's reports went to a bridge
        }
        const BridgeShown shown = BridgeOf(lines, reports, device);
        if (shown.serial || shown.product) {
            std::printf("bridge %d: serial number \"%s\", product string \"%s\"%s\n", device,
                        shown.serial.value_or("?").c_str(), shown.product.value_or("?").c_str(),
                        shown.wideCharacters ? " (characters beyond one byte, which the emulated chip does not give)"
                                             : "");
        }
        if (shown.product) {
            unit.product = *shown.product;
        }
        if (shown.serial) {
            unit.serial = *shown.serial;
        }
        const StartState start = StartOf(reports, device);
        if (!start.known) {
            continue;
        }
        std::printf("bridge %d: the controller as the run found it: %s\n", device, start.text.c_str());
        unit.start = start.start;
        unit.versionMajor = start.major;
        unit.versionMinor = start.minor;
    }
    std::printf("tolerance for the instant of each answer: %.3f ms\n", toleranceMs);

    // The model's instants: the trace's, from an origin of our own.
    const Time origin = Time{} + std::chrono::hours(1);
    const auto at = [&](double ms) {
        return origin + std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
    };
    const auto msOf = [&](Time t) { return MillisecondsSince(origin, t); };
    Bench bench(settings, origin);
    int differences = 0;
    const auto differ = [&](const Report &r, const std::string &text) {
        ++differences;
        std::printf("line %zu: %s\n", r.line, text.c_str());
    };
    uint32_t bitRateHz = 0;
    const std::vector<double> frameEnds = FrameEnds(reports);
    int hostLater = 0;
    double hostLaterMost = 0;
    std::set<size_t> heardBusy;  // busy answers to requests that were not handed over
    for (size_t index = 0; index < reports.size(); ++index) {
        const Report &r = reports[index];
        Unit *unit = bench.Taken(r.device);
        BridgeChip *chip = unit == nullptr || unit->Unplugged() ? nullptr : unit->Bridge();
        if (r.kind == "write") {
            size_t busyAnswer = 0;
            if (chip != nullptr && r.result >= 0 && !r.bytes.empty() && r.Id() == kReportTransferStatusRequest &&
                TransferTakenLaterInItsCall(reports, frameEnds, index, *chip, at, &busyAnswer)) {
                // Not handed over: its busy answer is the chip's, the host having been held up
                // while its transfer went out.
                heardBusy.insert(busyAnswer);
                ++hostLater;
                continue;
            }
            const bool taken = unit != nullptr && unit->Output(r.bytes.data(), r.bytes.size(), at(frameEnds[index]));
            if (taken != (r.result >= 0)) {
                differ(r, std::string("the write ") + (r.result >= 0 ? "went through" : "failed") +
                              " in the trace; the emulated unit " + (taken ? "took it" : "refused it"));
            }
        } else if (r.kind == "set_feature") {
            const int result = chip != nullptr ? chip->SetFeature(r.bytes.data(), r.bytes.size(), at(r.t)) : -1;
            if ((result >= 0) != (r.result >= 0)) {
                differ(r, "set_feature: result " + std::to_string(r.result) + " in the trace, " +
                              std::to_string(result) + " from the emulated unit");
            }
        } else if (r.kind == "get_feature") {
            if (!r.hasBytes) {
                if (chip != nullptr && r.result < 0) {
                    differ(r, "get_feature failed in the trace; the emulated unit answers");
                }
                continue;
            }
            std::vector<uint8_t> answer(r.bytes.size(), 0);
            answer[kReportIdByte] = r.Id();
            const int result = chip != nullptr ? chip->GetFeature(answer.data(), answer.size(), at(r.t)) : -1;
            answer.resize(result > 0 ? static_cast<size_t>(result) : 0);
            if (answer != r.bytes) {
                differ(r, "get_feature: the trace has " + EncodeHex(r.bytes.data(), r.bytes.size()) +
                              ", the emulated unit answers " + EncodeHex(answer.data(), answer.size()));
            }
            if (result >= 0 && r.Id() == kReportSmbusConfig && answer.size() >= smbus_config::kClockSpeed + 4) {
                bitRateHz = GetU32BE(&answer[smbus_config::kClockSpeed]);
            }
        } else if (r.kind == "read") {
            if (heardBusy.count(index) != 0) {
                continue;
            }
            const Time next = chip != nullptr ? chip->NextInputAt() : kNever;
            if (!r.hasBytes) {
                if (r.result < 0 && chip != nullptr) {
                    differ(r, "the read failed in the trace; the emulated unit's bridge is there");
                } else if (r.result >= 0 && next != kNever && msOf(next) <= r.End() - toleranceMs) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "the read timed out at %.3f ms in the trace; the emulated unit had an input report "
                                  "readable at %.3f ms",
                                  r.End(), msOf(next));
                    differ(r, text);
                }
                continue;
            }
            InputReport report;
            if (next == kNever || !unit->TakeInput(kNever, &report)) {
                differ(r, "the trace reads " + EncodeHex(r.bytes.data(), r.bytes.size()) +
                              "; the emulated unit has no input report");
                continue;
            }
            const std::vector<uint8_t> got(report.bytes.begin(), report.bytes.begin() + static_cast<long>(report.size));
            std::vector<uint8_t> later;
            if (got != r.bytes && IsStatusAnswer(r) && AskedLaterInItsCall(reports, frameEnds, index, *unit, at, &later)) {
                // The host's status request call lasted past its first frame end, and asked at
                // the last frame end that call covered the chip answers as the trace says: the
                // chip had the request then, the host having been held up before it went out.
                ++hostLater;
                continue;
            }
            if (got != r.bytes) {
                std::string text = "the trace reads " + EncodeHex(r.bytes.data(), r.bytes.size()) +
                                   "; the emulated unit answers " + EncodeHex(got.data(), got.size());
                if (IsStatusAnswer(r) && got.size() > status_response::kState &&
                    got[kReportIdByte] == kReportTransferStatusResponse) {
                    text += std::string(" (") + TransferStatusName(r.bytes[status_response::kState]) + " in the trace, " +
                            TransferStatusName(got[status_response::kState]) + " from the emulated unit)";
                }
                differ(r, text);
                continue;
            }
            const double readable = msOf(report.readableAt);
            const char *what = IsStatusAnswer(r) ? TransferStatusName(r.bytes[status_response::kState]) : "answer";
            char text[200];
            if (readable > r.End() + toleranceMs) {
                std::snprintf(text, sizeof text,
                              "%s readable at %.3f ms from the emulated unit, %.3f ms after the trace's host had it",
                              what, readable, readable - r.End());
                differ(r, text);
            } else if (r.ms >= kWaitedMs && readable < r.End() - toleranceMs) {
                // The host had it later than the emulated unit would have given it: a slower
                // chip, or a host busy elsewhere. Not a difference (the host's scheduling shows
                // here), but counted, and the timing below gives the settings of a slower chip.
                ++hostLater;
                hostLaterMost = std::max(hostLaterMost, r.End() - readable);
            }
        }
    }
    std::printf("%zu report lines checked, %d difference%s\n", reports.size(), differences,
                differences == 1 ? "" : "s");
    if (hostLater > 0) {
        std::printf("%d answers reached the trace's host more than the tolerance after the emulated unit had them "
                    "ready (at most %.3f ms later)\n",
                    hostLater, hostLaterMost);
    }
    PrintTiming(reports, frameEnds, bitRateHz != 0 ? bitRateHz : 50000);
    PrintFieldHabits(reports, frameEnds, bitRateHz != 0 ? bitRateHz : 50000);
    return differences == 0 ? kClean : kDifferent;
}

}  // namespace

int main(int argc, char **argv) {
    double toleranceMs = kDefaultToleranceMs;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tolerance" && i + 1 < argc) {
            char *end = nullptr;
            toleranceMs = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(toleranceMs >= 0)) {
                std::fprintf(stderr, "pavo7-trace-check: --tolerance takes a number of ms\n");
                return kCannotCheck;
            }
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: pavo7-trace-check [--tolerance MS] TRACE\n");
        return kCannotCheck;
    }
    return Check(path, toleranceMs);
}
