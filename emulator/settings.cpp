#include "emulator/settings.h"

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

// A start setting: "application:M.m", "application", "bootloader", "absent", and "no-bridge"
// where `noBridge` allows it. False when the text is none of these.
bool ParseStart(const std::string &text, bool noBridge, UnitSettings::Start *start, uint8_t *major,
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
    } else if (text == "no-bridge" && noBridge) {
        *start = UnitSettings::Start::kNoBridge;
    } else {
        return false;
    }
    return true;
}

}  // namespace

UnitSettings SettingsFromEnvironment(std::vector<std::string> *errors) {
    UnitSettings settings;
    const std::string start = Variable("PAVO7_EMU_START");
    if (!start.empty() &&
        !ParseStart(start, true, &settings.start, &settings.versionMajor, &settings.versionMinor)) {
        errors->push_back("PAVO7_EMU_START=" + start);
    }
    if (const char *product = std::getenv("PAVO7_EMU_PRODUCT")) {
        settings.product = product;
    }
    if (const char *serial = std::getenv("PAVO7_EMU_SERIAL")) {
        settings.serial = serial;
    }
    Read("PAVO7_EMU_BRIDGES", [](const std::string &t) { return ParseWhole(t, 0); }, &settings.bridges, errors);
    for (int index = 1; index < settings.bridges; ++index) {
        const std::string suffix = "_" + std::to_string(index);
        FurtherUnit further;
        const char *product = std::getenv(("PAVO7_EMU_PRODUCT" + suffix).c_str());
        if (product != nullptr) {
            further.product = product;
        }
        const std::string furtherStart = Variable(("PAVO7_EMU_START" + suffix).c_str());
        UnitSettings::Start parsed = UnitSettings::Start::kApplication;
        if (!furtherStart.empty()) {
            if (ParseStart(furtherStart, false, &parsed, &further.versionMajor, &further.versionMinor)) {
                further.hasController = true;
                further.controllerAbsent = parsed == UnitSettings::Start::kAbsent;
                further.bootloader = parsed == UnitSettings::Start::kBootloader;
            } else {
                errors->push_back("PAVO7_EMU_START" + suffix + "=" + furtherStart);
            }
        }
        if (product != nullptr || further.hasController) {
            settings.furtherUnits[index] = further;
        }
    }
    const std::string open = Variable("PAVO7_EMU_OPEN");
    if (open == "permission-denied") {
        settings.openPermissionDenied = true;
    } else if (!open.empty()) {
        errors->push_back("PAVO7_EMU_OPEN=" + open);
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
    Read("PAVO7_EMU_ERASE_MS", ParseNumber, &settings.eraseMs, errors);
    Read("PAVO7_EMU_TIME_SCALE", ParseNumber, &settings.timeScale, errors);
    Read("PAVO7_EMU_CHIP_ACT_MS", [](const std::string &t) { return ParseMilliseconds(t, 0); },
         &settings.chipTiming.actDelay, errors);
    // The endpoint is polled once a frame at the most often.
    Read("PAVO7_EMU_POLL_MS", [](const std::string &t) { return ParseMilliseconds(t, 1); },
         &settings.chipTiming.pollDelay, errors);
    Read("PAVO7_EMU_POLL_JITTER_MS", [](const std::string &t) { return ParseMilliseconds(t, 0); },
         &settings.chipTiming.pollJitter, errors);
    Read("PAVO7_EMU_POLL_SEED", [](const std::string &t) { return ParseWhole(t, 0); },
         &settings.chipTiming.pollSeed, errors);
    Read("PAVO7_EMU_READ_STATUS",
         [](const std::string &t) {
             return t == "once" || t == "until-fetched" ? std::optional<bool>(t == "once") : std::nullopt;
         },
         &settings.fieldHabits.readStatusOnce, errors);
    Read("PAVO7_EMU_EMPTY_RESPONSE", ParseEmptyResponse, &settings.fieldHabits.emptyResponse, errors);
    Read("PAVO7_EMU_SETUP_REPORTS", ParseOnOff, &settings.fieldHabits.setupReports, errors);
    // In kHz, as a bit rate is spoken of; kept in Hz. At most 1 MHz, beyond any SMBus.
    std::optional<double> wireKhz;
    Read("PAVO7_EMU_WIRE_KHZ", ParseNumber, &wireKhz, errors);
    if (wireKhz && *wireKhz <= 1000) {
        settings.fieldHabits.wireHz = static_cast<uint32_t>(std::lround(*wireKhz * 1000));
    } else if (wireKhz) {
        errors->push_back("PAVO7_EMU_WIRE_KHZ=" + Variable("PAVO7_EMU_WIRE_KHZ"));
    }
    std::optional<InputQueueSetting> queue;
    Read("PAVO7_EMU_INPUT_QUEUE", ParseInputQueue, &queue, errors);
    if (queue) {
        settings.fieldHabits.inputQueue = queue->size;
        settings.fieldHabits.dropOldest = queue->dropOldest;
    }
    Read("PAVO7_EMU_BAD_REPORT", ParseBadReport, &settings.badReport, errors);
    Read("PAVO7_EMU_VERSION_REPLY", ParseVersionReply, &settings.versionReply, errors);
    settings.vanishFile = Variable("PAVO7_EMU_VANISH");
    settings.stateFile = Variable("PAVO7_EMU_STATE_FILE");
    settings.flashFile = Variable("PAVO7_EMU_FLASH_OUT");
    settings.logFile = Variable("PAVO7_EMU_LOG");
    settings.summaryFile = Variable("PAVO7_EMU_SUMMARY");
    return settings;
}

UnitSettings SettingsFromEnvironmentReported() {
    // Whoever runs a program over the emulated unit learns that no real unit is being updated.
    std::fputs("Emulated PAVO-7 in use: no real unit is being updated.\n", stderr);
    std::vector<std::string> errors;
    UnitSettings settings = SettingsFromEnvironment(&errors);
    for (const std::string &error : errors) {
        std::fprintf(stderr, "emulated PAVO-7: setting not understood, default kept: %s\n", error.c_str());
    }
    return settings;
}

}  // namespace pavo7emu
