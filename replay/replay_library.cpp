// The replay's build of our host library (libhidsmbus.so.1): the fourteen functions of
// hidsmbus/hidsmbus.h answer the unchanged pavo7-update from the trace named by
// PAVO7_REPLAY_TRACE. Each call must be the trace's next call with the same inputs; it then gets
// that call's outputs and status once the call's recorded duration has passed. The first call
// that differs ends the replay: it and every later call fail. The report (call_replay.h) goes to
// the file named by PAVO7_REPLAY_REPORT, never to the program's own output; without that
// variable, to standard error. Handles are not compared (a trace leaves them out); a successful
// HidSmbus_Open hands out a handle of this library's own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "hidsmbus/hidsmbus.h"
#include "hidsmbus/status.h"
#include "replay/call_replay.h"

namespace {

constexpr char kTraceVariable[] = "PAVO7_REPLAY_TRACE";
constexpr char kReportVariable[] = "PAVO7_REPLAY_REPORT";

// What every call returns once the replay has ended.
constexpr HidSmbusStatus kReplayEnded = HIDSMBUS_DEVICE_IO_FAILED;

// The handle of the one device a replay opens; its address is all that matters.
int deviceToken;

// The report's file, written line by line as the replay goes, so that a program that is killed
// leaves every line reported until then.
class ReportFile {
public:
    ReportFile() {
        const char *path = std::getenv(kReportVariable);
        if (path != nullptr && path[0] != '\0') {
            file_ = std::fopen(path, "w");
        }
    }
    ~ReportFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    void Write(const std::string &line) {
        std::FILE *to = file_ != nullptr ? file_ : stderr;
        std::fprintf(to, "%s\n", line.c_str());
        std::fflush(to);
    }

private:
    std::FILE *file_ = nullptr;
};

CallReplay Load(ReportFile &report) {
    CallReplay::Reporter reporter = [&report](const std::string &line) { report.Write(line); };
    const char *path = std::getenv(kTraceVariable);
    if (path == nullptr || path[0] == '\0') {
        return CallReplay(std::string(kTraceVariable) + " names no trace", reporter);
    }
    std::vector<TraceLine> lines;
    std::string error;
    if (!ReadTrace(path, &lines, &error) || !IsRunDescription(lines, &error)) {
        return CallReplay(error, reporter);
    }
    return CallReplay(RecordedCalls(lines), reporter);
}

// The replay of this process: loaded with the library, before the program's first call, and
// finished as the process exits normally (returning from main, or exit()), after the program's
// last call.
struct Replay {
    Replay() : calls(Load(report)) {}
    ~Replay() { calls.Finish(); }

    ReportFile report;
    std::mutex mutex;
    CallReplay calls;
};

Replay replay;

// The recorded call that answers this one, after its recorded duration; nullptr when the replay
// has ended.
const RecordedCall *Answer(const char *function, const Json &in) {
    const RecordedCall *recorded = nullptr;
    {
        const std::lock_guard<std::mutex> lock(replay.mutex);
        recorded = replay.calls.Take(function, in);
    }
    if (recorded != nullptr) {
        std::this_thread::sleep_for(std::chrono::microseconds(recorded->durationUs));
    }
    return recorded;
}

// An output of the recorded call (checked to fit the parameter's type when the trace was read).
template <typename T>
void Put(const RecordedCall &recorded, const char *name, T *output) {
    if (output != nullptr) {
        *output = static_cast<T>(recorded.out[name].get<int64_t>());
    }
}

void PutText(const RecordedCall &recorded, const char *name, char *text) {
    if (text != nullptr) {
        const std::string &value = recorded.out[name].get_ref<const std::string &>();
        std::memcpy(text, value.c_str(), value.size() + 1);
    }
}

std::string Hex(const uint8_t *bytes, size_t length) {
    return bytes != nullptr ? EncodeHex(bytes, length) : std::string();
}

// The register address that HidSmbus_AddressReadRequest takes is always this long.
constexpr size_t kRegisterAddressBytes = 16;

}  // namespace

extern "C" {

HIDSMBUS_API HidSmbusStatus HidSmbus_GetNumDevices(uint32_t *deviceCount, uint16_t vendorId, uint16_t productId) {
    const RecordedCall *recorded =
        Answer("HidSmbus_GetNumDevices", Json{{"vendorId", vendorId}, {"productId", productId}});
    if (recorded == nullptr) {
        return kReplayEnded;
    }
    Put(*recorded, "deviceCount", deviceCount);
    return recorded->status;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_GetString(uint32_t deviceIndex, uint16_t vendorId, uint16_t productId,
                                               char *text, uint32_t selector) {
    const RecordedCall *recorded =
        Answer("HidSmbus_GetString", Json{{"deviceIndex", deviceIndex},
                                          {"vendorId", vendorId},
                                          {"productId", productId},
                                          {"selector", selector}});
    if (recorded == nullptr) {
        return kReplayEnded;
    }
    PutText(*recorded, "text", text);
    return recorded->status;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_Open(HidSmbusDevice *device, uint32_t deviceIndex, uint16_t vendorId,
                                          uint16_t productId) {
    const RecordedCall *recorded = Answer(
        "HidSmbus_Open", Json{{"deviceIndex", deviceIndex}, {"vendorId", vendorId}, {"productId", productId}});
    if (recorded == nullptr) {
        return kReplayEnded;
    }
    if (device != nullptr) {
        *device = recorded->status == HIDSMBUS_SUCCESS ? &deviceToken : nullptr;
    }
    return recorded->status;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_Close(HidSmbusDevice /*device*/) {
    const RecordedCall *recorded = Answer("HidSmbus_Close", Json::object());
    return recorded != nullptr ? recorded->status : kReplayEnded;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_IsOpened(HidSmbusDevice /*device*/, int32_t *opened) {
    const RecordedCall *recorded = Answer("HidSmbus_IsOpened", Json::object());
    if (recorded == nullptr) {
        return kReplayEnded;
    }
    Put(*recorded, "opened", opened);
    return recorded->status;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_SetSmbusConfig(HidSmbusDevice /*device*/, uint32_t bitRateHz, uint8_t ownAddress,
                                                    int32_t autoReadRespond, uint16_t writeTimeoutMs,
                                                    uint16_t readTimeoutMs, int32_t sclLowTimeout,
                                                    uint16_t transferRetries) {
    const RecordedCall *recorded = Answer("HidSmbus_SetSmbusConfig", Json{{"bitRateHz", bitRateHz},
                                                                          {"ownAddress", ownAddress},
                                                                          {"autoReadRespond", autoReadRespond},
                                                                          {"writeTimeoutMs", writeTimeoutMs},
                                                                          {"readTimeoutMs", readTimeoutMs},
                                                                          {"sclLowTimeout", sclLowTimeout},
                                                                          {"transferRetries", transferRetries}});
    return recorded != nullptr ? recorded->status : kReplayEnded;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_SetTimeouts(HidSmbusDevice /*device*/, uint32_t responseTimeoutMs) {
    const RecordedCall *recorded = Answer("HidSmbus_SetTimeouts", Json{{"responseTimeoutMs", responseTimeoutMs}});
    return recorded != nullptr ? recorded->status : kReplayEnded;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_GetProductString(HidSmbusDevice /*device*/, char *text, uint8_t *length) {
    const RecordedCall *recorded = Answer("HidSmbus_GetProductString", Json::object());
    if (recorded == nullptr) {
        return kReplayEnded;
    }
    PutText(*recorded, "text", text);
    Put(*recorded, "length", length);
    return recorded->status;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_AddressReadRequest(HidSmbusDevice /*device*/, uint8_t slaveAddress,
                                                        uint16_t readCount, uint8_t registerAddressLength,
                                                        const uint8_t registerAddress[16]) {
    const RecordedCall *recorded =
        Answer("HidSmbus_AddressReadRequest", Json{{"slaveAddress", slaveAddress},
                                                   {"readCount", readCount},
                                                   {"registerAddressLength", registerAddressLength},
                                                   {"registerAddress", Hex(registerAddress, kRegisterAddressBytes)}});
    return recorded != nullptr ? recorded->status : kReplayEnded;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_TransferStatusRequest(HidSmbusDevice /*device*/) {
    const RecordedCall *recorded = Answer("HidSmbus_TransferStatusRequest", Json::object());
    return recorded != nullptr ? recorded->status : kReplayEnded;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_GetTransferStatusResponse(HidSmbusDevice /*device*/, uint8_t *status,
                                                               uint8_t *detailedStatus, uint16_t *retryCount,
                                                               uint16_t *bytesRead) {
    const RecordedCall *recorded = Answer("HidSmbus_GetTransferStatusResponse", Json::object());
    if (recorded == nullptr) {
        return kReplayEnded;
    }
    Put(*recorded, "status", status);
    Put(*recorded, "detailedStatus", detailedStatus);
    Put(*recorded, "retryCount", retryCount);
    Put(*recorded, "bytesRead", bytesRead);
    return recorded->status;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_ForceReadResponse(HidSmbusDevice /*device*/, uint16_t readCount) {
    const RecordedCall *recorded = Answer("HidSmbus_ForceReadResponse", Json{{"readCount", readCount}});
    return recorded != nullptr ? recorded->status : kReplayEnded;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_GetReadResponse(HidSmbusDevice /*device*/, uint8_t *status, uint8_t *chunk,
                                                     uint8_t capacity, uint8_t *chunkLength) {
    const RecordedCall *recorded = Answer("HidSmbus_GetReadResponse", Json{{"capacity", capacity}});
    if (recorded == nullptr) {
        return kReplayEnded;
    }
    Put(*recorded, "status", status);
    // No more bytes than `capacity`: checked when the trace was read.
    std::vector<uint8_t> bytes;
    DecodeHex(recorded->out["chunk"].get<std::string>(), &bytes);
    if (chunk != nullptr && !bytes.empty()) {
        std::memcpy(chunk, bytes.data(), bytes.size());
    }
    Put(*recorded, "chunkLength", chunkLength);
    return recorded->status;
}

HIDSMBUS_API HidSmbusStatus HidSmbus_WriteRequest(HidSmbusDevice /*device*/, uint8_t slaveAddress,
                                                  const uint8_t *bytes, uint8_t writeCount) {
    const RecordedCall *recorded = Answer(
        "HidSmbus_WriteRequest",
        Json{{"slaveAddress", slaveAddress}, {"bytes", Hex(bytes, writeCount)}, {"writeCount", writeCount}});
    return recorded != nullptr ? recorded->status : kReplayEnded;
}

}  // extern "C"
