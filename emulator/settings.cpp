#include "emulator/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pavo7emu {

namespace {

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

// The whole text as a number of ms from `lowest` to a second, as a duration; nullopt otherwise.
std::optional<Duration> ParseMilliseconds(const std::string &text, double lowest) {
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= lowest) || value > 1000) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(value));
}

// The whole text as a number of seconds from 0 to a day, as a duration; nullopt otherwise.
std::optional<Duration> ParseSeconds(const std::string &text) {
    constexpr double kDayS = 86400;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0) || value > kDayS) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

// "never" or a number of seconds, as for PAVO7_EMU_LEAVE.
std::optional<std::optional<Duration>> ParseSecondsOrNever(const std::string &text) {
    if (text == "never") {
        return std::optional<Duration>();
    }
    const auto seconds = ParseSeconds(text);
    return seconds ? std::optional<std::optional<Duration>>(seconds) : std::nullopt;
}

// "never", "S" (seconds, once) or "S:N" (N times), as for PAVO7_EMU_COME_BACK.
struct ComeBackSetting {
    std::optional<Duration> after;
    int times = 0;
};
std::optional<ComeBackSetting> ParseComeBack(const std::string &text) {
    if (text == "never") {
        return ComeBackSetting();
    }
    const size_t colon = text.find(':');
    const auto after = ParseSeconds(text.substr(0, colon));
    const auto times = colon == std::string::npos ? std::optional<long>(1) : ParseWhole(text.substr(colon + 1), 1);
    if (!after || !times) {
        return std::nullopt;
    }
    return ComeBackSetting{after, static_cast<int>(*times)};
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

// "on" or "off".
std::optional<bool> ParseOnOff(const std::string &text) {
    if (text == "on" || text == "off") {
        return text == "on";
    }
    return std::nullopt;
}

std::optional<FieldHabits::EmptyResponse> ParseEmptyResponse(const std::string &text) {
    if (text == "none") {
        return FieldHabits::EmptyResponse::kNone;
    }
    if (text == "after-read") {
        return FieldHabits::EmptyResponse::kAfterRead;
    }
    if (text == "before-status") {
        return FieldHabits::EmptyResponse::kBeforeStatus;
    }
    return std::nullopt;
}

// "N:drop-new" or "N:drop-oldest", N from 1.
struct InputQueueSetting {
    size_t size = 0;
    bool dropOldest = false;
};
std::optional<InputQueueSetting> ParseInputQueue(const std::string &text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const auto size = ParseWhole(text.substr(0, colon), 1);
    const std::string drop = text.substr(colon + 1);
    if (!size || (drop != "drop-new" && drop != "drop-oldest")) {
        return std::nullopt;
    }
    return InputQueueSetting{static_cast<size_t>(*size), drop == "drop-oldest"};
}

// A start setting: "application:M.m", "application", "bootloader", "absent" or "no-bridge". False
// when the text is none of these.
bool ParseStart(const std::string &text, UnitSettings::Start *start, uint8_t *major,
                uint8_t *minor) {
    unsigned majorRead = 0, minorRead = 0;
    if (int used = 0; std::sscanf(text.c_str(), "application:%u.%u%n", &majorRead, &minorRead, &used) == 2 &&
                      static_cast<size_t>(used) == text.size() && majorRead < 256 && minorRead < 256) {
        *start = UnitSettings::Start::kApplication;
        *major = static_cast<uint8_t>(majorRead);
        *minor = static_cast<uint8_t>(minorRead);
    } else if (text == "application") {
        *start = UnitSettings::Start::kApplication;
    } else if (text == "bootloader") {
        *start = UnitSettings::Start::kBootloader;
    } else if (text == "absent") {
        *start = UnitSettings::Start::kAbsent;
    } else if (text == "no-bridge") {
        *start = UnitSettings::Start::kNoBridge;
    } else {
        return false;
    }
    return true;
}

// Where unit `index` finds the setting NAME. Its own setting is NAME_index; unit 0's is also NAME
// when NAME_0 is unset. A setting of the units' make (product string, timings, the nodes'
// permissions) falls back on NAME for every unit; a file's name of unit k >= 1 is NAME-k when
// NAME is set and names are derived.
class UnitVariables {
public:
    UnitVariables(int index, bool deriveFiles) : index_(index), deriveFiles_(deriveFiles) {}

    // The variable's name as found (or as it would be), and its value when it is set, even empty.
    struct Found {
        std::string name;
        std::optional<std::string> value;
    };

    Found Own(const std::string &name) const {
        const std::string suffixed = name + "_" + std::to_string(index_);
        if (const char *value = std::getenv(suffixed.c_str())) {
            return {suffixed, std::string(value)};
        }
        if (index_ == 0) {
            if (const char *value = std::getenv(name.c_str())) {
                return {name, std::string(value)};
            }
        }
        return {suffixed, std::nullopt};
    }

    Found Shared(const std::string &name) const {
        Found found = Own(name);
        if (!found.value) {
            if (const char *value = std::getenv(name.c_str())) {
                return {name, std::string(value)};
            }
        }
        return found;
    }

    std::string File(const std::string &name) const {
        const Found found = Own(name);
        if (found.value) {
            return *found.value;
        }
        const std::string common = Variable(name.c_str());
        return deriveFiles_ && index_ > 0 && !common.empty() ? common + "-" + std::to_string(index_) : "";
    }

private:
    int index_;
    bool deriveFiles_;
};

// Reads `found` with `parse` into `target` when it is set and not empty; names it in `errors`
// when it is set but not understood.
template <typename T, typename Parse>
void ReadFound(const UnitVariables::Found &found, Parse parse, T *target, std::vector<std::string> *errors) {
    if (!found.value || found.value->empty()) {
        return;
    }
    if (auto value = parse(*found.value)) {
        *target = static_cast<T>(*value);
    } else {
        errors->push_back(found.name + "=" + *found.value);
    }
}

// The settings of unit `index`, with `start` as its start unless one is set; `deriveFiles`: the
// files of a unit k >= 1 are named after the common ones unless set.
UnitSettings UnitSettingsFromEnvironment(int index, bool deriveFiles, UnitSettings::Start start,
                                         std::vector<std::string> *errors) {
    const UnitVariables variables(index, deriveFiles);
    // The unit's own settings (its state, its faults) and those of the units' make.
    const auto Read = [&](const char *name, auto parse, auto *target, std::vector<std::string> *errs) {
        ReadFound(variables.Own(name), parse, target, errs);
    };
    const auto ReadShared = [&](const char *name, auto parse, auto *target, std::vector<std::string> *errs) {
        ReadFound(variables.Shared(name), parse, target, errs);
    };
    UnitSettings settings;
    settings.start = start;
    const UnitVariables::Found startText = variables.Own("PAVO7_EMU_START");
    if (startText.value && !startText.value->empty() &&
        !ParseStart(*startText.value, &settings.start, &settings.versionMajor, &settings.versionMinor)) {
        errors->push_back(startText.name + "=" + *startText.value);
    }
    if (const auto product = variables.Shared("PAVO7_EMU_PRODUCT").value) {
        settings.product = *product;
    }
    // A further unit's serial number is the first's with its index after it, unless it has its own
    // (empty: a chip whose serial number was never programmed).
    if (const auto serial = variables.Own("PAVO7_EMU_SERIAL").value) {
        settings.serial = *serial;
    } else if (index > 0) {
        const char *common = std::getenv("PAVO7_EMU_SERIAL");
        settings.serial = (common != nullptr ? common : settings.serial) + "-" + std::to_string(index);
    }
    const UnitVariables::Found open = variables.Shared("PAVO7_EMU_OPEN");
    const std::string deniedFor = "permission-denied-for:";
    if (open.value && *open.value == "permission-denied") {
        settings.openPermissionDenied = true;
    } else if (open.value && open.value->rfind(deniedFor, 0) == 0) {
        const std::optional<Duration> time = ParseSeconds(open.value->substr(deniedFor.size()));
        if (time && *time > Duration::zero()) {
            settings.openDeniedFor = *time;
        } else {
            errors->push_back(open.name + "=" + *open.value);
        }
    } else if (open.value && !open.value->empty()) {
        errors->push_back(open.name + "=" + *open.value);
    }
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
    ReadShared("PAVO7_EMU_ERASE_MS", ParseNumber, &settings.eraseMs, errors);
    ReadShared("PAVO7_EMU_TIME_SCALE", ParseNumber, &settings.timeScale, errors);
    ReadShared("PAVO7_EMU_CHIP_ACT_MS", [](const std::string &t) { return ParseMilliseconds(t, 0); },
               &settings.chipTiming.actDelay, errors);
    // The endpoint is polled once a frame at the most often.
    ReadShared("PAVO7_EMU_POLL_MS", [](const std::string &t) { return ParseMilliseconds(t, 1); },
               &settings.chipTiming.pollDelay, errors);
    ReadShared("PAVO7_EMU_POLL_JITTER_MS", [](const std::string &t) { return ParseMilliseconds(t, 0); },
               &settings.chipTiming.pollJitter, errors);
    ReadShared("PAVO7_EMU_POLL_SEED", [](const std::string &t) { return ParseWhole(t, 0); },
               &settings.chipTiming.pollSeed, errors);
    ReadShared("PAVO7_EMU_READ_STATUS",
               [](const std::string &t) {
                   return t == "once" || t == "until-fetched" ? std::optional<bool>(t == "once") : std::nullopt;
               },
               &settings.fieldHabits.readStatusOnce, errors);
    ReadShared("PAVO7_EMU_EMPTY_RESPONSE", ParseEmptyResponse, &settings.fieldHabits.emptyResponse, errors);
    ReadShared("PAVO7_EMU_SETUP_REPORTS", ParseOnOff, &settings.fieldHabits.setupReports, errors);
    // In kHz, as a bit rate is spoken of; kept in Hz. At most 1 MHz, beyond any SMBus.
    std::optional<double> wireKhz;
    ReadShared("PAVO7_EMU_WIRE_KHZ", ParseNumber, &wireKhz, errors);
    if (wireKhz && *wireKhz <= 1000) {
        settings.fieldHabits.wireHz = static_cast<uint32_t>(std::lround(*wireKhz * 1000));
    } else if (wireKhz) {
        const UnitVariables::Found wire = variables.Shared("PAVO7_EMU_WIRE_KHZ");
        errors->push_back(wire.name + "=" + wire.value.value_or(""));
    }
    std::optional<InputQueueSetting> queue;
    ReadShared("PAVO7_EMU_INPUT_QUEUE", ParseInputQueue, &queue, errors);
    if (queue) {
        settings.fieldHabits.inputQueue = queue->size;
        settings.fieldHabits.dropOldest = queue->dropOldest;
    }
    Read("PAVO7_EMU_BAD_REPORT", ParseBadReport, &settings.badReport, errors);
    Read("PAVO7_EMU_VERSION_REPLY", ParseVersionReply, &settings.versionReply, errors);
    settings.vanishFile = variables.Own("PAVO7_EMU_VANISH").value.value_or("");
    settings.stateFile = variables.File("PAVO7_EMU_STATE_FILE");
    settings.flashFile = variables.File("PAVO7_EMU_FLASH_OUT");
    settings.logFile = variables.File("PAVO7_EMU_LOG");
    settings.summaryFile = variables.File("PAVO7_EMU_SUMMARY");
    Read("PAVO7_EMU_ARRIVE", ParseSeconds, &settings.line.arrive, errors);
    ReadShared("PAVO7_EMU_LEAVE", ParseSecondsOrNever, &settings.line.leave, errors);
    std::optional<ComeBackSetting> comeBack;
    ReadShared("PAVO7_EMU_COME_BACK", ParseComeBack, &comeBack, errors);
    if (comeBack) {
        settings.line.comeBack = comeBack->after;
        settings.line.comeBacks = comeBack->times;
    }
    return settings;
}

// The settings of a line: is any set (each unit's own PAVO7_EMU_ARRIVE_k among them)?
bool LineSettingsSet(int units) {
    for (const char *name : {"PAVO7_EMU_ARRIVE", "PAVO7_EMU_ARRIVE_EVERY", "PAVO7_EMU_LEAVE", "PAVO7_EMU_COME_BACK"}) {
        if (!Variable(name).empty()) {
            return true;
        }
    }
    for (int index = 0; index < units; ++index) {
        for (const char *name : {"PAVO7_EMU_ARRIVE_", "PAVO7_EMU_LEAVE_", "PAVO7_EMU_COME_BACK_"}) {
            if (!Variable((name + std::to_string(index)).c_str()).empty()) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

BenchSettings SettingsFromEnvironment(std::vector<std::string> *errors) {
    constexpr long kMostUnits = 256;
    const auto count = [](const std::string &t, long lowest) {
        const auto number = ParseWhole(t, lowest);
        return number && *number <= kMostUnits ? number : std::nullopt;
    };
    BenchSettings bench;
    std::vector<std::string> found;
    int units = 1;
    bool unitsSet = false;
    const std::string unitsText = Variable("PAVO7_EMU_UNITS");
    if (!unitsText.empty()) {
        if (const auto number = count(unitsText, 1)) {
            units = static_cast<int>(*number);
            unitsSet = true;
        } else {
            found.push_back("PAVO7_EMU_UNITS=" + unitsText);
        }
    }
    // The older form: one unit's process with further bridges beside it, each with nothing on its
    // bus unless PAVO7_EMU_START_n puts a controller there.
    int bridges = 1;
    const std::string bridgesText = Variable("PAVO7_EMU_BRIDGES");
    if (!bridgesText.empty()) {
        if (const auto number = count(bridgesText, 0); number && !unitsSet) {
            bridges = static_cast<int>(*number);
        } else {
            found.push_back("PAVO7_EMU_BRIDGES=" + bridgesText);
        }
    }
    // Unit k arrives k times this after the line starts, unless it has its own PAVO7_EMU_ARRIVE_k.
    std::optional<Duration> arriveEvery;
    const std::string everyText = Variable("PAVO7_EMU_ARRIVE_EVERY");
    if (!everyText.empty()) {
        arriveEvery = ParseSeconds(everyText);
        if (!arriveEvery) {
            found.push_back("PAVO7_EMU_ARRIVE_EVERY=" + everyText);
        }
    }
    bench.takeUpOnOpen = unitsSet;
    bench.oneLog = !unitsSet && bridges > 1;
    bench.units.clear();
    for (int index = 0; index < std::max(unitsSet ? units : bridges, 1); ++index) {
        const UnitSettings::Start start =
            bench.oneLog && index > 0 ? UnitSettings::Start::kAbsent : UnitSettings::Start::kApplication;
        bench.units.push_back(UnitSettingsFromEnvironment(index, unitsSet, start, &found));
        const UnitVariables::Found ownArrival = UnitVariables(index, unitsSet).Own("PAVO7_EMU_ARRIVE");
        if (arriveEvery && (!ownArrival.value || ownArrival.value->empty())) {
            bench.units.back().line.arrive = *arriveEvery * index;
        }
    }
    bench.line = LineSettingsSet(static_cast<int>(bench.units.size()));
    bench.lineFile = Variable("PAVO7_EMU_LINE_FILE");
    if (!unitsSet && (bridges == 0 || bench.units[0].start == UnitSettings::Start::kNoBridge)) {
        // The older form: no bridge at all.
        bench.units.resize(1);
        bench.units[0].start = UnitSettings::Start::kNoBridge;
        bench.oneLog = false;
    }
    // A setting of the units' make is read for every unit: named once.
    for (const std::string &error : found) {
        if (std::find(errors->begin(), errors->end(), error) == errors->end()) {
            errors->push_back(error);
        }
    }
    return bench;
}

UnitSettings WithoutFaults(UnitSettings settings) {
    settings.unplugAt.reset();
    settings.unplugAtTransfer.reset();
    settings.refuseWrite.reset();
    settings.nackWrite.reset();
    settings.hangAt.reset();
    settings.badReport.reset();
    settings.versionReply = VersionReply::kNormal;
    settings.vanishFile.clear();
    return settings;
}

BenchSettings SettingsFromEnvironmentReported() {
    // Whoever runs a program over the emulated unit learns that no real unit is being updated.
    std::fputs("Emulated PAVO-7 in use: no real unit is being updated.\n", stderr);
    std::vector<std::string> errors;
    BenchSettings settings = SettingsFromEnvironment(&errors);
    for (const std::string &error : errors) {
        std::fprintf(stderr, "emulated PAVO-7: setting not understood, default kept: %s\n", error.c_str());
    }
    return settings;
}

}  // namespace pavo7emu
