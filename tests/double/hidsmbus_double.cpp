/*
 * Stands in for the HidSmbus host library inside the test process, answering its C functions from
 * a script of directives. Apply turns the script into the one State that the functions share, and
 * each function passes through Enter, which logs and counts the call, carries out file actions due
 * at it and tells whether the script fails it. A write or address read request then loads the
 * scripted status replies into the state, and GetTransferStatusResponse uses them up; a read also
 * loads the chunks that GetReadResponse hands out. A handle is accepted between Open and Close,
 * and Load closes it along with resetting the rest.
 */
#include "tests/double/hidsmbus_double.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#define HIDSMBUS_BUILDING_LIBRARY
#include "hidsmbus/hidsmbus.h"

namespace {

// Status values the double answers with; only 0 means anything to the updater.
constexpr HidSmbusStatus kInvalidHandle = 0x02;
constexpr HidSmbusStatus kInvalidParameter = 0x04;
constexpr HidSmbusStatus kReadTimedOut = 0x12;
constexpr HidSmbusStatus kDeviceIoFailed = 0x14;

// One scripted answer to GetReadResponse. The reported length is separate from the bytes so that a
// script can announce a length that differs from what is delivered.
struct Chunk {
    std::vector<uint8_t> bytes;
    int reportedLength = -1;  // -1: the number of bytes
    // A failing chunk also ends the read: GetReadResponse drops the chunks queued after it.
    bool fails = false;
};

// One scripted answer to GetTransferStatusResponse after a write.
struct StatusReply {
    // Makes GetTransferStatusResponse return a timeout and leave its outputs unwritten.
    bool fails = false;
    uint8_t status = 0;
    uint8_t detailedStatus = 0;
    int times = 1;  // -1: for ever
};

// Something done just as a numbered call is made, before that call gets its answer. With neither
// flag set, the file at path is resized to size.
struct FileAction {
    std::string function;
    // Counted from 1 since the last Load, so the default 0 matches no call.
    int call = 0;
    bool unlink = false;
    bool removeFirst = false;  // not a file's: the first listed bridge goes
    std::string path;
    uintmax_t size = 0;
};

// The members down to readStatus hold what the script asks for; those from callCounts on hold what
// the run has produced so far. Load replaces both halves and carries over logFile alone.
struct State {
    uint32_t devices = 1;
    uint32_t removedFirst = 0;  // bridges taken away from the front of the list
    std::string product = "PAVO-7";
    // What IsOpened reports for a valid handle, so a script can make an open bridge claim to be
    // closed.
    int32_t openedFlag = 1;
    std::map<std::string, std::set<int>> failingCalls;  // call numbers; 0 = every call
    HidSmbusStatus openFailure = kDeviceIoFailed;
    // Keyed by slave address and first register byte.
    std::map<std::pair<int, int>, std::vector<Chunk>> replies;
    // The answer once pendingStatus is empty; by default the same pair as the reply named
    // "complete".
    uint8_t transferStatus[2] = {0x02, 0x05};
    uint16_t transferRetries = 0;
    uint16_t transferBytesRead = 0;
    std::vector<FileAction> fileActions;
    std::map<int, std::vector<StatusReply>> writeStatus;  // by WriteRequest number; 0 = every other
    std::vector<StatusReply> readStatus;                  // after every AddressReadRequest

    std::map<std::string, int> callCounts;
    bool open = false;
    bool everOpened = false;
    // A copy of the scripted chunks, used up from the front. The script's own list stays whole, so
    // repeating a read gives the same answer again.
    std::vector<Chunk> pendingChunks;
    std::vector<StatusReply> pendingStatus;  // for the transfer under way
    std::string log;
    FILE *logFile = nullptr;
};

// The handle the double gives out; its address is all that matters.
int deviceToken;

// The simulated clock, when tests ask for it; it survives Load, as time goes on between tests.
bool clockSimulated = false;
// Moved on by RecordPause and RecordPauseUntil, not by the passing of real time.
int64_t simulatedNanoseconds = 1000000000;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;

State &TheState();

// Gives "01 00" for the bytes 1 and 0, and an empty text for no bytes. Tests compare this text
// with that of HexBytes in expected_writes.h, so the two formats must stay alike. Four characters
// hold a blank, two digits and the terminator.
std::string Hex(const uint8_t *bytes, size_t count) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Takes pairs of digits with no separator, unlike the output of Hex: "0100" gives the bytes 1 and
// 0. An empty text gives no bytes.
std::vector<uint8_t> ParseHex(const std::string &text) {
    if (text.size() % 2 != 0) {
        throw std::invalid_argument("odd hex: " + text);
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Accepts "fail", plain hex, "len=N:HEX" or "-". The last is a successful answer with no bytes,
// which differs from having no chunk left, as that times out.
Chunk ParseChunk(const std::string &token) {
    Chunk chunk;
    if (token == "fail") {
        chunk.fails = true;
    } else if (token.rfind("len=", 0) == 0) {
        const size_t colon = token.find(':');
        // In "len=61:0102" the colon is at 6, so the two characters from 4 on give 61; the chunk
        // then delivers two bytes but reports 61.
        chunk.reportedLength = std::stoi(token.substr(4, colon - 4));
        chunk.bytes = ParseHex(token.substr(colon + 1));
    } else if (token != "-") {
        chunk.bytes = ParseHex(token);
    }
    return chunk;
}

// Reads a name or a raw pair such as "01:03", with an optional repeat: "busy" answers once,
// "busy*3" three times and "busy*" for ever.
StatusReply ParseStatusReply(const std::string &token) {
    const size_t star = token.find('*');
    const std::string name = token.substr(0, star);
    StatusReply reply;
    if (star != std::string::npos) {
        const std::string times = token.substr(star + 1);
        reply.times = times.empty() ? -1 : std::stoi(times);
        // Zero is refused because GetTransferStatusResponse counts down positive numbers only, so
        // a zero would act as for ever.
        if (reply.times == 0 || reply.times < -1) {
            throw std::invalid_argument("bad repeat: " + token);
        }
    }
    const std::map<std::string, std::pair<uint8_t, uint8_t>> named = {
        {"busy", {0x01, 0x03}}, {"complete", {0x02, 0x05}}, {"error", {0x03, 0x00}}, {"idle", {0x00, 0x00}}};
    if (name == "fail") {
        reply.fails = true;
    } else if (named.count(name) != 0) {
        reply.status = named.at(name).first;
        reply.detailedStatus = named.at(name).second;
    } else if (name.size() == 5 && name[2] == ':') {
        reply.status = ParseHex(name.substr(0, 2)).at(0);
        reply.detailedStatus = ParseHex(name.substr(3, 2)).at(0);
    } else {
        throw std::invalid_argument("unknown status reply: " + token);
    }
    return reply;
}

// Changes the given state line by line. A later "read", "write-status" or "read-status" line
// replaces the earlier one for the same key, while "fail" and "at" lines add up. A bad line
// throws, and the lines before it have then already taken effect.
void Apply(State &state, const std::string &script) {
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        // Without a '#', find gives npos and the whole line is kept. The cut comes before any
        // parsing, so a product name cannot contain '#'.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string directive;
        if (!(words >> directive)) {
            continue;
        }
        if (directive == "devices") {
            words >> state.devices;
        } else if (directive == "product") {
            // The getline below leaves the string untouched when nothing follows the directive;
            // clearing first makes a bare "product" mean an empty name.
            state.product.clear();
            std::getline(words >> std::ws, state.product);
        } else if (directive == "opened-flag") {
            words >> state.openedFlag;
        } else if (directive == "fail") {
            std::string function, which;
            words >> function >> which;
            // Enter numbers calls from 1, which leaves 0 free to stand for "*".
            state.failingCalls[function].insert(which == "*" ? 0 : std::stoi(which));
            int status = 0;
            // Open alone takes a further word, the status to fail with. There is one such status
            // for all failing Open calls, so the last one given counts.
            if (function == "Open" && words >> status) {
                state.openFailure = status;
            }
        } else if (directive == "read") {
            std::string slave, reg, token;
            words >> slave >> reg;
            // Base 0 lets the script write 0x50 or 80 for the same address.
            auto &chunks = state.replies[{std::stoi(slave, nullptr, 0), std::stoi(reg, nullptr, 0)}];
            chunks.clear();
            while (words >> token) {
                chunks.push_back(ParseChunk(token));
            }
        } else if (directive == "status") {
            // Read as int because >> into a uint8_t would take one character instead of a number.
            // The values are decimal, as in "status 2 5 0 0", and those left out stay 0.
            int s0 = 0, s1 = 0, retries = 0, bytesRead = 0;
            words >> s0 >> s1 >> retries >> bytesRead;
            state.transferStatus[0] = static_cast<uint8_t>(s0);
            state.transferStatus[1] = static_cast<uint8_t>(s1);
            state.transferRetries = static_cast<uint16_t>(retries);
            state.transferBytesRead = static_cast<uint16_t>(bytesRead);
        } else if (directive == "write-status") {
            std::string which, token;
            words >> which;
            // A numbered entry with no replies still counts as that write's own: it hides the "*"
            // entry, and the write gets the general transfer status.
            auto &replies = state.writeStatus[which == "*" ? 0 : std::stoi(which)];
            replies.clear();
            while (words >> token) {
                replies.push_back(ParseStatusReply(token));
            }
        } else if (directive == "read-status") {
            std::string token;
            state.readStatus.clear();
            while (words >> token) {
                state.readStatus.push_back(ParseStatusReply(token));
            }
        } else if (directive == "at") {
            FileAction action;
            std::string kind;
            // "at WriteRequest 3 resize image.bin 100" sets the file to 100 bytes at the third
            // write. Any kind other than "unlink" and "remove-first" is taken as a resize.
            words >> action.function >> action.call >> kind;
            action.removeFirst = kind == "remove-first";
            if (!action.removeFirst) {
                words >> action.path;
            }
            action.unlink = kind == "unlink";
            if (!action.unlink && !action.removeFirst) {
                words >> action.size;
            }
            state.fileActions.push_back(action);
        } else {
            throw std::invalid_argument("unknown directive: " + directive);
        }
    }
}

// Built on first use from the environment, so a program that does not call Load can still be
// scripted and logged. The state is not deleted, so it outlasts the destruction of static objects
// at exit.
State &TheState() {
    static State *state = [] {
        auto *loaded = new State;
        if (const char *scriptPath = std::getenv("HIDSMBUS_DOUBLE_SCRIPT")) {
            std::ifstream file(scriptPath);
            std::stringstream text;
            text << file.rdbuf();
            Apply(*loaded, text.str());
        }
        if (const char *logPath = std::getenv("HIDSMBUS_DOUBLE_LOG")) {
            // Appending lets several runs share one log file.
            loaded->logFile = std::fopen(logPath, "a");
        }
        return loaded;
    }();
    return *state;
}

// Steady time counts from an arbitrary point, so differences between log times carry meaning, not
// the times themselves.
int64_t Now() {
    if (clockSimulated) {
        return simulatedNanoseconds;
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

// ParseCallLog reads this format back: time, function, then the rest of the line as arguments. A
// function name must therefore contain no blank.
void Record(State &state, const std::string &function, const std::string &arguments) {
    std::string line = std::to_string(Now()) + " " + function + " " + arguments + "\n";
    state.log += line;
    if (state.logFile != nullptr) {
        std::fputs(line.c_str(), state.logFile);
        // Flushing each line lets another process read the call at once and keeps it if this
        // process ends abruptly.
        std::fflush(state.logFile);
    }
}

// Describes the handle as it stands before the call takes effect: a Close that works is logged
// with "device=open".
std::string DeviceName(const State &state, HidSmbusDevice device) {
    if (device == nullptr) {
        return "device=null";
    }
    if (device != &deviceToken) {
        return "device=unknown";
    }
    return state.open ? "device=open" : "device=closed";
}

// Logs the call, runs the file actions due at it, and tells whether the script fails it.
bool Enter(State &state, const std::string &function, const std::string &arguments) {
    // Logging and counting come before any check, so failed calls and calls with a bad handle also
    // appear in the log and use up a number.
    Record(state, function, arguments);
    const int call = ++state.callCounts[function];
    for (const FileAction &action : state.fileActions) {
        if (action.function == function && action.call == call) {
            // The overloads taking an error code do not throw, so a file that is already gone does
            // not stop the call.
            std::error_code ignored;
            if (action.removeFirst) {
                // Stays at 0 instead of wrapping round. The calling function looks at the list
                // after Enter, so the removal already shows in the answer to this very call.
                state.devices -= state.devices > 0 ? 1 : 0;
                ++state.removedFirst;
            } else if (action.unlink) {
                std::filesystem::remove(action.path, ignored);
            } else {
                std::filesystem::resize_file(action.path, action.size, ignored);
            }
        }
    }
    const auto failing = state.failingCalls.find(function);
    // Fails when the function is listed with 0, meaning every call, or with this call's number.
    return failing != state.failingCalls.end() && (failing->second.count(0) != 0 || failing->second.count(call) != 0);
}

// The token is the same for each Open, so a handle is refused after Close and accepted again once
// the bridge is reopened.
bool Valid(const State &state, HidSmbusDevice device) {
    return device == &deviceToken && state.open;
}

}  // namespace

namespace hidsmbus_double {

// Closes the bridge, restarts the call numbers at 1 and empties the log text, so it belongs before
// OpenDevice, as in OpenWith.
void Load(const std::string &script) {
    State &state = TheState();
    FILE *logFile = state.logFile;
    state = State();
    // Assigning a fresh State cleared the pointer; without this line, later calls would no longer
    // reach the log file.
    state.logFile = logFile;
    Apply(state, script);
}

std::string Log() {
    return TheState().log;
}

// Nothing here switches back to the real clock, so this holds for the rest of the process.
void SimulateClock() {
    clockSimulated = true;
}

int64_t NowNanoseconds() {
    return Now();
}

// Does not wait. The entry is written first and so bears the time at which the pause starts: 50 ms
// from 1000000000 is logged at 1000000000, and the next call at 1050000000 under the simulated
// clock.
void RecordPause(uint32_t milliseconds) {
    Record(TheState(), "Pause", "ms=" + std::to_string(milliseconds));
    simulatedNanoseconds += int64_t{milliseconds} * kNanosecondsPerMillisecond;
}

void RecordPauseUntil(int64_t nanoseconds) {
    Record(TheState(), "PauseUntil", "ns=" + std::to_string(nanoseconds));
    // A target already past leaves the clock where it is, so time does not run backwards.
    simulatedNanoseconds = std::max(simulatedNanoseconds, nanoseconds);
}

}  // namespace hidsmbus_double

extern "C" {

HidSmbusStatus HidSmbus_GetNumDevices(uint32_t *deviceCount, uint16_t vendorId, uint16_t productId) {
    State &state = TheState();
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "vid=0x%04X pid=0x%04X", vendorId, productId);
    if (Enter(state, "GetNumDevices", arguments)) {
        return kDeviceIoFailed;
    }
    *deviceCount = state.devices;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_GetString(uint32_t deviceIndex, uint16_t vendorId, uint16_t productId, char *text,
                                  uint32_t selector) {
    State &state = TheState();
    char arguments[96];
    std::snprintf(arguments, sizeof arguments, "index=%u vid=0x%04X pid=0x%04X selector=%u", deviceIndex, vendorId,
                  productId, selector);
    // Enter stands first so that a call with a bad index is still logged and counted.
    if (Enter(state, "GetString", arguments) || deviceIndex >= state.devices) {
        return kDeviceIoFailed;
    }
    // As the chip maker's library, the double knows the selectors 1 to 6 only.
    if (selector < HIDSMBUS_STRING_VENDOR_ID || selector > HIDSMBUS_STRING_PRODUCT) {
        return kInvalidParameter;
    }
    // Fill the whole buffer the library may write, so that a caller's short buffer shows.
    std::memset(text, 'x', HIDSMBUS_STRING_CAPACITY - 1);
    // Keeps each bridge's identity when those before it are gone: after one removal, index 0
    // answers with "SERIAL0001", which was at index 1 before.
    const uint32_t bridge = deviceIndex + state.removedFirst;
    if (selector == HIDSMBUS_STRING_DEVICE_PATH) {
        std::snprintf(text, HIDSMBUS_STRING_CAPACITY, "/dev/hidraw-double%u", bridge);
    } else {
        std::snprintf(text, HIDSMBUS_STRING_CAPACITY, "SERIAL%04u", bridge);
    }
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_Open(HidSmbusDevice *device, uint32_t deviceIndex, uint16_t vendorId, uint16_t productId) {
    State &state = TheState();
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "index=%u vid=0x%04X pid=0x%04X", deviceIndex, vendorId, productId);
    if (Enter(state, "Open", arguments)) {
        return state.openFailure;
    }
    // One bridge can be open at a time; a second Open fails until Close, with this status and not
    // the scripted one.
    if (deviceIndex >= state.devices || state.open) {
        return kDeviceIoFailed;
    }
    state.open = true;
    state.everOpened = true;
    *device = &deviceToken;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_Close(HidSmbusDevice device) {
    State &state = TheState();
    // The result is kept until the end because a scripted failure still closes the bridge, so the
    // next Open can succeed. An invalid handle takes precedence over the scripted failure here,
    // the reverse of the other calls.
    const bool fails = Enter(state, "Close", DeviceName(state, device));
    if (!Valid(state, device)) {
        return kInvalidHandle;
    }
    state.open = false;
    return fails ? kDeviceIoFailed : HIDSMBUS_SUCCESS;
}

// An invalid handle is not an error here: the call succeeds and reports 0.
HidSmbusStatus HidSmbus_IsOpened(HidSmbusDevice device, int32_t *opened) {
    State &state = TheState();
    if (Enter(state, "IsOpened", DeviceName(state, device))) {
        return kDeviceIoFailed;
    }
    *opened = Valid(state, device) ? state.openedFlag : 0;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_SetSmbusConfig(HidSmbusDevice device, uint32_t bitRateHz, uint8_t ownAddress,
                                       int32_t autoReadRespond, uint16_t writeTimeoutMs, uint16_t readTimeoutMs,
                                       int32_t sclLowTimeout, uint16_t transferRetries) {
    // The settings are logged and not stored, so tests check them through the log.
    State &state = TheState();
    char arguments[192];
    std::snprintf(arguments, sizeof arguments,
                  "%s bitrate=%u own=0x%02X autoread=%d writetimeout=%u readtimeout=%u scllow=%d retries=%u",
                  DeviceName(state, device).c_str(), bitRateHz, ownAddress, autoReadRespond, writeTimeoutMs,
                  readTimeoutMs, sclLowTimeout, transferRetries);
    if (Enter(state, "SetSmbusConfig", arguments)) {
        return kDeviceIoFailed;
    }
    return Valid(state, device) ? HIDSMBUS_SUCCESS : kInvalidHandle;
}

HidSmbusStatus HidSmbus_SetTimeouts(HidSmbusDevice device, uint32_t responseTimeoutMs) {
    State &state = TheState();
    if (Enter(state, "SetTimeouts", DeviceName(state, device) + " response=" + std::to_string(responseTimeoutMs))) {
        return kDeviceIoFailed;
    }
    return Valid(state, device) ? HIDSMBUS_SUCCESS : kInvalidHandle;
}

HidSmbusStatus HidSmbus_GetProductString(HidSmbusDevice device, char *text, uint8_t *length) {
    State &state = TheState();
    if (Enter(state, "GetProductString", DeviceName(state, device))) {
        return kDeviceIoFailed;
    }
    if (!Valid(state, device)) {
        return kInvalidHandle;
    }
    // Leaves room for the terminator, which the reported length does not count.
    const size_t kept = std::min(state.product.size(), size_t{HIDSMBUS_PRODUCT_STRING_CAPACITY - 1});
    std::memcpy(text, state.product.data(), kept);
    text[kept] = '\0';
    *length = static_cast<uint8_t>(kept);
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_AddressReadRequest(HidSmbusDevice device, uint8_t slaveAddress, uint16_t readCount,
                                           uint8_t registerAddressLength, const uint8_t registerAddress[16]) {
    State &state = TheState();
    char arguments[160];
    std::snprintf(arguments, sizeof arguments, "%s slave=0x%02X count=%u reglength=%u register=%s",
                  DeviceName(state, device).c_str(), slaveAddress, readCount, registerAddressLength,
                  Hex(registerAddress, std::min<size_t>(registerAddressLength, 16)).c_str());
    if (Enter(state, "AddressReadRequest", arguments)) {
        return kDeviceIoFailed;
    }
    if (!Valid(state, device)) {
        return kInvalidHandle;
    }
    // A longer register address is logged in full, but its first byte alone selects the reply.
    const auto reply = state.replies.find({slaveAddress, registerAddress[0]});
    // Drops what an earlier read left over. With no scripted reply the request still succeeds, and
    // the timeout comes from GetReadResponse.
    state.pendingChunks = reply == state.replies.end() ? std::vector<Chunk>() : reply->second;
    state.pendingStatus = state.readStatus;
    return HIDSMBUS_SUCCESS;
}

// Prepares nothing: GetTransferStatusResponse answers the same whether or not this was called.
HidSmbusStatus HidSmbus_TransferStatusRequest(HidSmbusDevice device) {
    State &state = TheState();
    if (Enter(state, "TransferStatusRequest", DeviceName(state, device))) {
        return kDeviceIoFailed;
    }
    return Valid(state, device) ? HIDSMBUS_SUCCESS : kInvalidHandle;
}

HidSmbusStatus HidSmbus_GetTransferStatusResponse(HidSmbusDevice device, uint8_t *status, uint8_t *detailedStatus,
                                                  uint16_t *retryCount, uint16_t *bytesRead) {
    State &state = TheState();
    if (Enter(state, "GetTransferStatusResponse", DeviceName(state, device))) {
        return kReadTimedOut;
    }
    if (!Valid(state, device)) {
        return kInvalidHandle;
    }
    if (!state.pendingStatus.empty()) {
        StatusReply &reply = state.pendingStatus.front();
        // Copied because the erase below destroys the element that reply refers to.
        const StatusReply given = reply;
        // With "busy*2 complete" the first answer lowers the count to 1, the second lowers it to 0
        // and removes the entry, and the third is "complete". After that the list is empty and the
        // general status answers. A count of -1 stays in front until the next request replaces the
        // list.
        if (reply.times > 0 && --reply.times == 0) {
            state.pendingStatus.erase(state.pendingStatus.begin());
        }
        if (given.fails) {
            return kReadTimedOut;
        }
        *status = given.status;
        *detailedStatus = given.detailedStatus;
        *retryCount = 0;
        *bytesRead = 0;
        return HIDSMBUS_SUCCESS;
    }
    *status = state.transferStatus[0];
    *detailedStatus = state.transferStatus[1];
    *retryCount = state.transferRetries;
    *bytesRead = state.transferBytesRead;
    return HIDSMBUS_SUCCESS;
}

// The count is logged only; the chunks come as scripted, whatever length is asked for.
HidSmbusStatus HidSmbus_ForceReadResponse(HidSmbusDevice device, uint16_t readCount) {
    State &state = TheState();
    if (Enter(state, "ForceReadResponse", DeviceName(state, device) + " count=" + std::to_string(readCount))) {
        return kDeviceIoFailed;
    }
    return Valid(state, device) ? HIDSMBUS_SUCCESS : kInvalidHandle;
}

HidSmbusStatus HidSmbus_GetReadResponse(HidSmbusDevice device, uint8_t *status, uint8_t *chunk, uint8_t capacity,
                                        uint8_t *chunkLength) {
    State &state = TheState();
    if (Enter(state, "GetReadResponse", DeviceName(state, device) + " capacity=" + std::to_string(capacity))) {
        return kReadTimedOut;
    }
    if (!Valid(state, device)) {
        return kInvalidHandle;
    }
    if (state.pendingChunks.empty() || state.pendingChunks.front().fails) {
        // Later calls keep timing out until the next AddressReadRequest that succeeds.
        state.pendingChunks.clear();
        return kReadTimedOut;
    }
    const Chunk next = state.pendingChunks.front();
    state.pendingChunks.erase(state.pendingChunks.begin());
    // Copies no more than the caller has room for, while the length set below is not cut to the
    // capacity.
    std::copy_n(next.bytes.begin(), std::min<size_t>(next.bytes.size(), capacity), chunk);
    *chunkLength = static_cast<uint8_t>(next.reportedLength >= 0 ? next.reportedLength : next.bytes.size());
    *status = 0x02;
    return HIDSMBUS_SUCCESS;
}

HidSmbusStatus HidSmbus_WriteRequest(HidSmbusDevice device, uint8_t slaveAddress, const uint8_t *bytes,
                                     uint8_t writeCount) {
    State &state = TheState();
    // Holds the fixed part only. The hex text is appended as a string, since 255 bytes take 764
    // characters. The bytes come last because Argument takes the rest of the line for them.
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "%s slave=0x%02X count=%u bytes=", DeviceName(state, device).c_str(),
                  slaveAddress, writeCount);
    if (Enter(state, "WriteRequest", arguments + Hex(bytes, writeCount))) {
        return kDeviceIoFailed;
    }
    if (!Valid(state, device)) {
        return kInvalidHandle;
    }
    // Enter has already raised the count, so it is this write's own number. An own entry wins over
    // the one for "*"; with neither, the list is empty and the general status answers.
    const auto own = state.writeStatus.find(state.callCounts["WriteRequest"]);
    const auto every = state.writeStatus.find(0);
    state.pendingStatus = own != state.writeStatus.end()     ? own->second
                          : every != state.writeStatus.end() ? every->second
                                                             : std::vector<StatusReply>();
    return HIDSMBUS_SUCCESS;
}

}  // extern "C"
