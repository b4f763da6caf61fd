#include "emulator/unit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pavo7emu {

namespace {

constexpr char kStateMagic[] = "pavo7-emulated-unit-state 1";
// How long the controller is busy with work of its own when the write of PAVO7_EMU_NACK_WRITE
// arrives: longer than its address and the updater's 2 retries take at 50 kHz (0.36 ms), so
// that the write is lost; shorter than the 5 ms to the next write.
constexpr Duration kNackedWriteStall = std::chrono::milliseconds(1);

std::string Variable(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The whole text as a whole number from `lowest` to a million; nullopt otherwise.
std::optional<long> ParseWhole(const std::string &text, long lowest) {
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < lowest || value > 1000000) {
        return std::nullopt;
    }
    return value;
}
// The whole text as a number above 0 and at most a million; nullopt otherwise.
std::optional<double> ParseNumber(const std::string &text) {
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value > 0) || value > 1000000) {
        return std::nullopt;
    }
    return value;
}

// "B:P" or "B:index" (the block's SetBlockIndex).
std::optional<UpdatePoint> ParsePoint(const std::string &text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const auto block = ParseWhole(text.substr(0, colon), 0);
    const std::string packet = text.substr(colon + 1);
    const auto packetNumber = packet == "index" ? std::optional<long>(UpdatePoint::kSetBlockIndexPoint)
                                                : ParseWhole(packet, 0);
    if (!block || !packetNumber) {
        return std::nullopt;
    }
    return UpdatePoint{static_cast<int>(*block), static_cast<int>(*packetNumber)};
}

// "transfer:N" (the Nth transfer request, from 1), or a point of the update as above.
struct UnplugSetting {
    std::optional<UpdatePoint> point;
    std::optional<int> transfer;
};
std::optional<UnplugSetting> ParseUnplug(const std::string &text) {
    constexpr char kTransfer[] = "transfer:";
    UnplugSetting setting;
    if (text.rfind(kTransfer, 0) == 0) {
        const auto number = ParseWhole(text.substr(sizeof kTransfer - 1), 1);
        if (!number) {
            return std::nullopt;
        }
        setting.transfer = static_cast<int>(*number);
        return setting;
    }
    setting.point = ParsePoint(text);
    return setting.point ? std::optional<UnplugSetting>(setting) : std::nullopt;
}

// "KIND:N" or "KIND:transfer:N", with KIND one of wrong-id, long, short, none.
std::optional<BadReport> ParseBadReport(const std::string &text) {
    constexpr char kTransfer[] = "transfer:";
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const std::string kind = text.substr(0, colon);
    std::string where = text.substr(colon + 1);
    BadReport bad;
    if (where.rfind(kTransfer, 0) == 0) {
        bad.afterTransfer = true;
        where = where.substr(sizeof kTransfer - 1);
    }
    const auto number = ParseWhole(where, 1);
    if (kind == "wrong-id") {
        bad.kind = BadReport::Kind::kWrongId;
    } else if (kind == "long") {
        bad.kind = BadReport::Kind::kLong;
    } else if (kind == "short") {
        bad.kind = BadReport::Kind::kShort;
    } else if (kind == "none") {
        bad.kind = BadReport::Kind::kNone;
    } else {
        return std::nullopt;
    }
    if (!number) {
        return std::nullopt;
    }
    bad.number = static_cast<int>(*number);
    return bad;
}

std::optional<VersionReply> ParseVersionReply(const std::string &text) {
    if (text == "short") {
        return VersionReply::kShort;
    }
    if (text == "long") {
        return VersionReply::kLong;
    }
    if (text == "normal") {
        return VersionReply::kNormal;
    }
    return std::nullopt;
}

// Reads the variable `name` with `parse` into `target` when it is set; names it in `errors`
// when it is set but not understood.
template <typename T, typename Parse>
void Read(const char *name, Parse parse, T *target, std::vector<std::string> *errors) {
    const std::string text = Variable(name);
    if (text.empty()) {
        return;
    }
    if (auto value = parse(text)) {
        *target = static_cast<T>(*value);
    } else {
        errors->push_back(std::string(name) + "=" + text);
    }
}

}  // namespace

UnitSettings SettingsFromEnvironment(std::vector<std::string> *errors) {
    UnitSettings settings;
    const std::string start = Variable("PAVO7_EMU_START");
    unsigned major = 0, minor = 0;
    if (start.empty()) {
    } else if (int used = 0; std::sscanf(start.c_str(), "application:%u.%u%n", &major, &minor, &used) == 2 &&
                              static_cast<size_t>(used) == start.size() && major < 256 && minor < 256) {
        settings.start = UnitSettings::Start::kApplication;
        settings.versionMajor = static_cast<uint8_t>(major);
        settings.versionMinor = static_cast<uint8_t>(minor);
    } else if (start == "application") {
        settings.start = UnitSettings::Start::kApplication;
    } else if (start == "bootloader") {
        settings.start = UnitSettings::Start::kBootloader;
    } else if (start == "absent") {
        settings.start = UnitSettings::Start::kAbsent;
    } else if (start == "no-bridge") {
        settings.start = UnitSettings::Start::kNoBridge;
    } else {
        errors->push_back("PAVO7_EMU_START=" + start);
    }
    if (const char *product = std::getenv("PAVO7_EMU_PRODUCT")) {
        settings.product = product;
    }
    if (const char *serial = std::getenv("PAVO7_EMU_SERIAL")) {
        settings.serial = serial;
    }
    Read("PAVO7_EMU_BRIDGES", [](const std::string &t) { return ParseWhole(t, 0); }, &settings.bridges, errors);
    std::optional<UnplugSetting> unplug;
    Read("PAVO7_EMU_UNPLUG_AT", ParseUnplug, &unplug, errors);
    if (unplug) {
        settings.unplugAt = unplug->point;
        settings.unplugAtTransfer = unplug->transfer;
    }
    Read("PAVO7_EMU_HANG_AT", ParsePoint, &settings.hangAt, errors);
    Read("PAVO7_EMU_REFUSE_WRITE", [](const std::string &t) { return ParseWhole(t, 1); }, &settings.refuseWrite,
         errors);
    Read("PAVO7_EMU_NACK_WRITE", [](const std::string &t) { return ParseWhole(t, 1); }, &settings.nackWrite,
         errors);
    Read("PAVO7_EMU_ERASE_MS", ParseNumber, &settings.eraseMs, errors);
    Read("PAVO7_EMU_TIME_SCALE", ParseNumber, &settings.timeScale, errors);
    Read("PAVO7_EMU_BAD_REPORT", ParseBadReport, &settings.badReport, errors);
    Read("PAVO7_EMU_VERSION_REPLY", ParseVersionReply, &settings.versionReply, errors);
    settings.vanishFile = Variable("PAVO7_EMU_VANISH");
    settings.stateFile = Variable("PAVO7_EMU_STATE_FILE");
    settings.flashFile = Variable("PAVO7_EMU_FLASH_OUT");
    settings.logFile = Variable("PAVO7_EMU_LOG");
    settings.summaryFile = Variable("PAVO7_EMU_SUMMARY");
    return settings;
}

bool LoadState(const std::string &path, ControllerState *state) {
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    std::string mode;
    unsigned major = 0, minor = 0;
    if (!std::getline(file, magic) || magic != kStateMagic || !(file >> mode >> major >> minor) ||
        file.get() != '\n' || (mode != "bootloader" && mode != "application") || major > 255 || minor > 255) {
        return false;
    }
    ControllerState loaded;
    loaded.mode = mode == "bootloader" ? ControllerMode::kBootloader : ControllerMode::kApplication;
    loaded.versionMajor = static_cast<uint8_t>(major);
    loaded.versionMinor = static_cast<uint8_t>(minor);
    if (!file.read(reinterpret_cast<char *>(loaded.flash.data()), static_cast<std::streamsize>(kFlashSize))) {
        return false;
    }
    *state = loaded;
    return true;
}

std::string StateFileHeader(const ControllerState &state) {
    std::ostringstream header;
    header << kStateMagic << '\n'
           << (state.mode == ControllerMode::kBootloader ? "bootloader" : "application") << ' '
           << unsigned{state.versionMajor} << ' ' << unsigned{state.versionMinor} << '\n';
    return header.str();
}

bool SaveState(const std::string &path, const ControllerState &state) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << StateFileHeader(state);
    file.write(reinterpret_cast<const char *>(state.flash.data()), static_cast<std::streamsize>(state.flash.size()));
    return static_cast<bool>(file);
}

namespace {

// Where `was` and `now`, of equal length, first differ, and one past where they last differ;
// {0, 0} when they are equal. Compares a page at a time first: the flash mostly agrees.
std::pair<size_t, size_t> DifferingRange(std::string_view was, std::string_view now) {
    constexpr size_t kStep = 4096;
    if (was == now) {
        return {0, 0};
    }
    size_t first = 0;
    while (first + kStep <= was.size() && was.compare(first, kStep, now.substr(first, kStep)) == 0) {
        first += kStep;
    }
    while (was[first] == now[first]) {
        ++first;
    }
    size_t end = was.size();
    while (end >= first + kStep && was.compare(end - kStep, kStep, now.substr(end - kStep, kStep)) == 0) {
        end -= kStep;
    }
    while (was[end - 1] == now[end - 1]) {
        --end;
    }
    return {first, end};
}

}  // namespace

bool LiveFile::Hold(std::string_view head, std::string_view body) {
    if (path_.empty()) {
        return true;
    }
    if (!written_ || head.size() + body.size() != held_.size()) {
        held_.assign(head);
        held_.append(body);
        written_ = Replace();
        return written_;
    }
    // The file's range that changes, from the changes in each part.
    size_t first = held_.size();
    size_t end = 0;
    const auto widen = [&](std::pair<size_t, size_t> range, size_t offset) {
        if (range.first != range.second) {
            first = std::min(first, offset + range.first);
            end = std::max(end, offset + range.second);
        }
    };
    const std::string_view held(held_);
    widen(DifferingRange(held.substr(0, head.size()), head), 0);
    widen(DifferingRange(held.substr(head.size()), body), head.size());
    if (end == 0) {
        return true;
    }
    held_.replace(0, head.size(), head);
    if (end > head.size()) {
        const size_t from = std::max(first, head.size()) - head.size();
        held_.replace(head.size() + from, end - head.size() - from, body.substr(from, end - head.size() - from));
    }
    written_ = WriteInPlace(first, end) || Replace();
    return written_;
}

bool LiveFile::WriteInPlace(size_t first, size_t end) {
    std::FILE *file = std::fopen(path_.c_str(), "r+b");
    if (file == nullptr) {
        return false;
    }
    // Unbuffered: the range goes out in one write, which a process that dies cannot split.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const bool written = std::fseek(file, static_cast<long>(first), SEEK_SET) == 0 &&
                         std::fwrite(held_.data() + first, 1, end - first, file) == end - first;
    return std::fclose(file) == 0 && written;
}

bool LiveFile::Replace() {
    const std::string fresh = path_ + ".new";
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(held_.data(), 1, held_.size(), file) == held_.size();
    if (std::fclose(file) != 0 || !written) {
        std::remove(fresh.c_str());
        return false;
    }
    std::error_code error;
    std::filesystem::rename(fresh, path_, error);
    return !error;
}

Unit::Unit(const UnitSettings &settings)
    : settings_(settings),
      log_(Clock::now()),
      stateFile_(settings.stateFile),
      flashFile_(settings.flashFile),
      summaryFile_(settings.summaryFile) {
    ControllerState state;
    state.mode = settings.start == UnitSettings::Start::kBootloader ? ControllerMode::kBootloader
                                                                    : ControllerMode::kApplication;
    state.versionMajor = settings.versionMajor;
    state.versionMinor = settings.versionMinor;
    if (!settings.stateFile.empty() && LoadState(settings.stateFile, &state)) {
        log_.Add(log_.Origin(), "unit: state loaded from " + settings.stateFile);
    }
    ControllerTimings timings = ControllerTimings().Scaled(settings.timeScale);
    if (settings.eraseMs) {
        timings.blockErase = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(*settings.eraseMs));
    }
    controller_ = std::make_unique<Controller>(state, timings, &log_);
    controller_->SetAbsent(settings.start == UnitSettings::Start::kAbsent);
    if (settings.hangAt) {
        controller_->HangAt(*settings.hangAt);
    }
    const int bridges = settings.start == UnitSettings::Start::kNoBridge ? 0 : std::max(settings.bridges, 0);
    for (int i = 0; i < bridges; ++i) {
        // The unit's controller sits behind the first bridge; the bus of any other is empty.
        bridges_.push_back(std::make_unique<BridgeChip>(settings.product, i == 0 ? controller_.get() : nullptr, &log_));
    }
    KeepFilesCurrent();
}

Unit::~Unit() {
    KeepFilesCurrent();
    if (!settings_.logFile.empty()) {
        std::ofstream file(settings_.logFile, std::ios::trunc);
        for (const std::string &line : log_.Lines()) {
            file << line << '\n';
        }
        file << Summary();
    }
}

int Unit::BridgeCount() const {
    return unplugged_ ? 0 : static_cast<int>(bridges_.size());
}

BridgeChip *Unit::Bridge(int index) {
    return index >= 0 && index < static_cast<int>(bridges_.size()) ? bridges_[static_cast<size_t>(index)].get()
                                                                    : nullptr;
}

bool Unit::Output(int index, const uint8_t *report, size_t length, Time t) {
    BridgeChip *chip = unplugged_ ? nullptr : Bridge(index);
    if (chip == nullptr || report == nullptr || length < 1) {
        return false;
    }
    if (report[0] == kReportDataRead || report[0] == kReportDataWriteRead || report[0] == kReportDataWrite) {
        ++transferRequests_;
        if (settings_.unplugAtTransfer && transferRequests_ == *settings_.unplugAtTransfer) {
            Unplug(t);
            return false;
        }
        if (settings_.badReport && settings_.badReport->afterTransfer &&
            transferRequests_ == settings_.badReport->number) {
            badReportArmed_ = true;
        }
    }
    if (report[0] == kReportDataWriteRead) {
        // Report 0x11: address, count (2 bytes), register bytes' count, register bytes.
        versionReadPending_ = length >= 6 && report[1] == (kApplicationAddress << 1) && report[4] == 1 &&
                              report[5] == kVersionRegister;
    }
    const bool accepted = report[0] != kReportDataWrite || AcceptWrite(report, length, t);
    if (accepted) {
        chip->Output(report, length, t);
    }
    KeepFilesCurrent();
    return accepted;
}

bool Unit::AcceptWrite(const uint8_t *report, size_t length, Time t) {
    if (unplugged_) {
        return false;
    }
    ++dataWrites_;
    if (settings_.refuseWrite && dataWrites_ == *settings_.refuseWrite) {
        log_.Add(t, "unit: data write " + std::to_string(dataWrites_) + " refused by the bridge");
        return false;
    }
    if (settings_.nackWrite && dataWrites_ == *settings_.nackWrite) {
        log_.Add(t, "unit: the controller is busy as data write " + std::to_string(dataWrites_) + " arrives");
        controller_->StallUntil(t + kNackedWriteStall);
    }
    if (!settings_.vanishFile.empty() && length >= 5 && report[1] == (kApplicationAddress << 1) &&
        report[3] == kEnterBootloaderCommand) {
        std::remove(settings_.vanishFile.c_str());
        log_.Add(t, "unit: " + settings_.vanishFile + " removed by another program");
    }
    // Follow the update from the writes to the bootloader, to know where an unplug falls.
    if (length >= 4 && report[1] == (kBootloaderAddress << 1)) {
        std::optional<UpdatePoint> point;
        if (report[3] == kSetBlockIndexCommand && length >= 5) {
            block_ = report[4];
            packet_ = 0;
            point = UpdatePoint{report[4], UpdatePoint::kSetBlockIndexPoint};
        } else if (report[3] == kIspUpdateCommand && block_) {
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
    log_.Add(t, "unit: USB cable pulled");
    KeepFilesCurrent();
}

bool Unit::TakeInput(int index, Time t, InputReport *report) {
    BridgeChip *chip = unplugged_ ? nullptr : Bridge(index);
    while (chip != nullptr && chip->TakeInput(t, report)) {
        if (Deliver(report, t)) {
            return true;
        }
    }
    return false;
}

bool Unit::Deliver(InputReport *report, Time t) {
    constexpr uint8_t kForeignReportId = 0x7F;  // no report of the CP2112's
    constexpr size_t kShortReportSize = 3;
    constexpr uint8_t kTooLong = kMaxResponseData + 1;
    const bool readResponse = report->bytes[0] == kReportDataReadResponse;
    ++inputReports_;
    if (readResponse) {
        ++readResponses_;
        if (versionReadPending_ && settings_.versionReply != VersionReply::kNormal && report->bytes[2] == 2) {
            const bool shortReply = settings_.versionReply == VersionReply::kShort;
            report->bytes[2] = shortReply ? 1 : 3;
            report->bytes[5] = 0x00;
            log_.Add(t, std::string("unit: the version read is handed over ") + (shortReply ? "short" : "long"));
        }
        versionReadPending_ = false;
    }
    if (!settings_.badReport) {
        return true;
    }
    const BadReport &bad = *settings_.badReport;
    const int number = bad.kind == BadReport::Kind::kLong ? readResponses_ : inputReports_;
    const bool chosen = bad.afterTransfer ? badReportArmed_ : number == bad.number;
    if (!chosen || (bad.kind == BadReport::Kind::kLong && !readResponse)) {
        return true;
    }
    badReportArmed_ = false;
    const std::string which = "unit: input report " + std::to_string(inputReports_) + " (" +
                              HexBytes(report->bytes.data(), 1) + ")";
    switch (bad.kind) {
    case BadReport::Kind::kWrongId:
        report->bytes[0] = kForeignReportId;
        log_.Add(t, which + " arrives with report ID " + HexBytes(&kForeignReportId, 1));
        return true;
    case BadReport::Kind::kLong:
        report->bytes[2] = kTooLong;
        log_.Add(t, which + " claims " + std::to_string(kTooLong) + " data bytes");
        return true;
    case BadReport::Kind::kShort:
        report->size = kShortReportSize;
        log_.Add(t, which + " arrives cut to " + std::to_string(kShortReportSize) + " bytes");
        return true;
    case BadReport::Kind::kNone:
        log_.Add(t, which + " never arrives");
        return false;
    }
    return true;
}

std::string Unit::Summary() const {
    BridgeCounters total;
    for (const auto &bridge : bridges_) {
        total.ignoredRequests += bridge->Counters().ignoredRequests;
        total.lostCommands += bridge->Counters().lostCommands;
        total.unansweredAddress += bridge->Counters().unansweredAddress;
        total.transfers += bridge->Counters().transfers;
    }
    const ControllerState &state = controller_->State();
    std::ostringstream summary;
    summary << "lost_commands " << total.lostCommands << '\n'
            << "ignored_requests " << total.ignoredRequests << '\n'
            << "rejected_commands " << controller_->RejectedCommands() << '\n'
            << "unanswered_addresses " << total.unansweredAddress << '\n'
            << "transfers " << total.transfers << '\n'
            << "mode " << (state.mode == ControllerMode::kBootloader ? "bootloader" : "application") << '\n'
            << "version " << unsigned{state.versionMajor} << '.' << unsigned{state.versionMinor} << '\n';
    return summary.str();
}

void Unit::KeepFilesCurrent() {
    const ControllerState &state = controller_->State();
    const std::string_view flash(reinterpret_cast<const char *>(state.flash.data()), state.flash.size());
    if (!settings_.stateFile.empty()) {
        stateFile_.Hold(StateFileHeader(state), flash);
    }
    flashFile_.Hold({}, flash);
    if (!settings_.summaryFile.empty()) {
        summaryFile_.Hold(Summary());
    }
}

}  // namespace pavo7emu
