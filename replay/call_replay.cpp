/*
 * Replays a recorded trace of host-library calls, so that a program can run against the recorded
 * answers. RecordedCalls turns trace lines into calls and notes in `unusable` why one cannot serve
 * as an answer. Take then hands them out strictly in order, and only when function and inputs
 * equal the recorded ones. The first difference goes through End, which sets `ended_`; from then
 * on Take gives null and Finish stays silent, so a replay reports at most once. Finish, called
 * when the program is done, reports either a match or the calls that were not made.
 */
#include "replay/call_replay.h"

#include <cmath>
#include <map>

#include "hidsmbus/hidsmbus.h"

namespace {

// How an output of a host-library call is held in a trace: a whole number of the parameter's
// type, a string of at most `limit` bytes, or bytes in hex (at most as many as the input
// "capacity" allows).
struct Output {
    enum class Kind { kNumber, kText, kBytes };
    const char *name;
    Kind kind;
    // Unusable checks both bounds for kNumber only; kText uses `maximum` alone, and kBytes takes
    // its limit from the call's own inputs.
    int64_t minimum;
    int64_t maximum;  // kText: the most bytes
};

constexpr int64_t kU8 = UINT8_MAX;
constexpr int64_t kU16 = UINT16_MAX;
constexpr int64_t kU32 = UINT32_MAX;

// The maximum comes first, the reverse of the struct's order, so that unsigned outputs can leave
// out the minimum of 0. The signed `opened` passes both.
Output Number(const char *name, int64_t maximum, int64_t minimum = 0) {
    return Output{name, Output::Kind::kNumber, minimum, maximum};
}

Output Text(const char *name, int64_t maxBytes) {
    return Output{name, Output::Kind::kText, 0, maxBytes};
}

// Unusable does not consult this maximum; it compares the decoded length with the call's
// `in.capacity`, itself limited to 0 to 255.
Output Bytes(const char *name) {
    return Output{name, Output::Kind::kBytes, 0, kU8};
}

// The outputs of each of the fourteen functions, by the names of hidsmbus/hidsmbus.h. Strings
// leave room for their terminating NUL in the caller's buffer.
const std::map<std::string, std::vector<Output>> &OutputsByFunction() {
    // Built once, on the first call. Unusable compares iterators from two separate calls, which is
    // valid only because both refer to this one map. An empty list means that the function answers
    // with its status alone.
    static const std::map<std::string, std::vector<Output>> outputs = {
        {"HidSmbus_GetNumDevices", {Number("deviceCount", kU32)}},
        {"HidSmbus_GetString", {Text("text", HIDSMBUS_STRING_CAPACITY - 1)}},
        {"HidSmbus_Open", {}},
        {"HidSmbus_Close", {}},
        {"HidSmbus_IsOpened", {Number("opened", INT32_MAX, INT32_MIN)}},
        {"HidSmbus_SetSmbusConfig", {}},
        {"HidSmbus_SetTimeouts", {}},
        {"HidSmbus_GetProductString", {Text("text", HIDSMBUS_PRODUCT_STRING_CAPACITY - 1), Number("length", kU8)}},
        {"HidSmbus_AddressReadRequest", {}},
        {"HidSmbus_TransferStatusRequest", {}},
        {"HidSmbus_GetTransferStatusResponse",
         {Number("status", kU8), Number("detailedStatus", kU8), Number("retryCount", kU16),
          Number("bytesRead", kU16)}},
        {"HidSmbus_ForceReadResponse", {}},
        {"HidSmbus_GetReadResponse", {Number("status", kU8), Bytes("chunk"), Number("chunkLength", kU8)}},
        {"HidSmbus_WriteRequest", {}},
    };
    return outputs;
}

constexpr double kMicrosecondsPerMillisecond = 1000.0;

// Why `call` cannot answer its function's call; empty when it can.
std::string Unusable(const RecordedCall &call) {
    const auto outputs = OutputsByFunction().find(call.function);
    if (outputs == OutputsByFunction().end()) {
        return "\"" + call.function + "\" is not a function of the host library";
    }
    // The first output that fails decides the reason. Members of `out` that the table does not
    // list are not looked at.
    for (const Output &output : outputs->second) {
        const std::string name = std::string("out.") + output.name;
        int64_t number = 0;
        switch (output.kind) {
        case Output::Kind::kNumber:
            if (!WholeNumber(call.out, output.name, output.minimum, output.maximum, &number)) {
                return name + " is missing or not a whole number from " + std::to_string(output.minimum) + " to " +
                       std::to_string(output.maximum);
            }
            break;
        case Output::Kind::kText:
            if (!call.out.contains(output.name) || !call.out[output.name].is_string() ||
                call.out[output.name].get_ref<const std::string &>().size() > static_cast<size_t>(output.maximum)) {
                return name + " is missing, not a string or longer than " + std::to_string(output.maximum) +
                       " bytes";
            }
            break;
        case Output::Kind::kBytes: {
            std::vector<uint8_t> bytes;
            int64_t capacity = 0;
            if (!call.out.contains(output.name) || !call.out[output.name].is_string() ||
                !DecodeHex(call.out[output.name].get<std::string>(), &bytes)) {
                return name + " is missing or not hexadecimal";
            }
            // The limit applies to decoded bytes, not to characters of the hex text. Checking
            // against the recorded capacity is enough: Take answers only when the inputs match, so
            // the caller's capacity is the same.
            if (!WholeNumber(call.in, "capacity", 0, kU8, &capacity) || bytes.size() > static_cast<size_t>(capacity)) {
                return name + " holds more bytes than in.capacity";
            }
            break;
        }
        }
    }
    return std::string();
}

// "HidSmbus_WriteRequest {"slaveAddress":80,...}": a call as a person reads it.
std::string Shown(const std::string &function, const Json &in) {
    return function + " " + in.dump();
}

// The inputs in which `recorded` and `came` differ, by name: "bytes: recorded "0100", came "0101"".
std::string Differences(const Json &recorded, const Json &came) {
    // The first pass finds changed and missing inputs, the second those only the program passed.
    // Recorded {"a":1,"b":2} against {"b":3,"c":4} gives "a: recorded 1, not passed; b: recorded
    // 2, came 3; c: not recorded, came 4". The result is empty when both hold equal members,
    // whatever their order.
    std::string differences;
    const auto add = [&differences](const std::string &text) {
        differences += (differences.empty() ? "" : "; ") + text;
    };
    for (const auto &[name, value] : recorded.items()) {
        if (!came.contains(name)) {
            add(name + ": recorded " + value.dump() + ", not passed");
        } else if (came[name] != value) {
            add(name + ": recorded " + value.dump() + ", came " + came[name].dump());
        }
    }
    for (const auto &[name, value] : came.items()) {
        if (!recorded.contains(name)) {
            add(name + ": not recorded, came " + value.dump());
        }
    }
    return differences;
}

}  // namespace

std::vector<RecordedCall> RecordedCalls(const std::vector<TraceLine> &lines) {
    std::vector<RecordedCall> calls;
    for (const TraceLine &line : lines) {
        // Trace lines that are not calls are passed over, but `line.number` is kept, so reports
        // name the line in the trace and not the position among the calls.
        if (!line.value.contains("call")) {
            continue;
        }
        RecordedCall call;
        call.line = line.number;
        const Json &value = line.value;
        // A name that is not a string is kept as its JSON text, so that a report can still show
        // it.
        call.function = value["call"].is_string() ? value["call"].get<std::string>() : value["call"].dump();
        // Inputs and outputs that a line leaves out are none.
        if (value.contains("in")) {
            call.in = value["in"];
        }
        if (value.contains("out")) {
            call.out = value["out"];
        }
        int64_t status = 0;
        // The order matters: Unusable looks up members in `in` and `out`, so both must be known to
        // be objects first. A call that fails stays in the list, and its reason is reported only
        // if the replay gets that far.
        if (!call.in.is_object() || !call.out.is_object()) {
            call.unusable = "\"in\" or \"out\" is not an object";
        } else if (!WholeNumber(value, "status", INT32_MIN, INT32_MAX, &status)) {
            call.unusable = "\"status\" is missing or not a 32-bit whole number";
        } else if (!value.contains("ms") || !value["ms"].is_number() || !(value["ms"].get<double>() >= 0.0)) {
            call.unusable = "\"ms\" is missing or not a duration";
        } else {
            call.status = static_cast<int32_t>(status);
            // Rounded to the nearest microsecond, halves away from zero: 0.0625 ms is 62.5 and
            // becomes 63.
            call.durationUs = std::llround(value["ms"].get<double>() * kMicrosecondsPerMillisecond);
            call.unusable = Unusable(call);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

CallReplay::CallReplay(std::vector<RecordedCall> calls, Reporter reporter)
    : calls_(std::move(calls)), reporter_(std::move(reporter)) {}

CallReplay::CallReplay(const std::string &reason, Reporter reporter) : reporter_(std::move(reporter)) {
    // Ended from the start: Take answers nothing, and Finish adds no second report to the one
    // below.
    ended_ = true;
    // Through the member, because the parameter has been moved from.
    reporter_("difference at trace line 0: no replay: " + reason);
}

void CallReplay::End(size_t line, const std::string &what) {
    ended_ = true;
    std::string report = "difference at trace line " + std::to_string(line) + ": " + what;
    // The answer that the program acted on last, which often explains what it did instead.
    if (next_ > 0) {
        // `next_` still points at the call that differed, or past the last one, so the one before
        // it was the last answered. This holds because Take calls End before it advances.
        const RecordedCall &last = calls_[next_ - 1];
        report += "; the last call replayed: line " + std::to_string(last.line) + ", " + Shown(last.function, last.in) +
                  " answered " + last.out.dump() + " with status " + std::to_string(last.status);
    }
    reporter_(report);
}

const RecordedCall *CallReplay::Take(const std::string &function, const Json &in) {
    // Null tells the caller that there is no recorded answer, for this call or a later one.
    if (ended_) {
        return nullptr;
    }
    if (next_ == calls_.size()) {
        const size_t after = calls_.empty() ? 1 : calls_.back().line;
        End(after + 1, "a call too many: the trace has no call after line " + std::to_string(after) + ", came " +
                           Shown(function, in));
        return nullptr;
    }
    const RecordedCall &recorded = calls_[next_];
    // Compared before the inputs, since listing input differences between two different functions
    // would tell nothing.
    if (recorded.function != function) {
        End(recorded.line, "recorded " + Shown(recorded.function, recorded.in) + ", came " + Shown(function, in) +
                               " (another function)");
        return nullptr;
    }
    if (recorded.in != in) {
        const std::string differences = Differences(recorded.in, in);
        // Equal members in another order are the same inputs.
        if (!differences.empty()) {
            End(recorded.line, "recorded " + Shown(recorded.function, recorded.in) + ", came " + Shown(function, in) +
                                   " (" + differences + ")");
            return nullptr;
        }
    }
    // Checked only after function and inputs match, so a program that strays here is reported for
    // its own difference and not for the faulty recording.
    if (!recorded.unusable.empty()) {
        End(recorded.line, "recorded " + Shown(recorded.function, recorded.in) +
                               " cannot be replayed: " + recorded.unusable);
        return nullptr;
    }
    // Advances only for a call that is answered. The pointer goes into `calls_`, so it must not be
    // used after the replay is gone.
    ++next_;
    return &recorded;
}

void CallReplay::Finish() {
    if (ended_) {
        return;
    }
    if (next_ < calls_.size()) {
        const RecordedCall &missing = calls_[next_];
        // Does not count the missing call itself: with 10 calls and `next_` at 7, calls_[7] is
        // named and 2 more are left.
        const size_t more = calls_.size() - next_ - 1;
        End(missing.line, "a call too few: recorded " + Shown(missing.function, missing.in) +
                              ", the program ended without making it (and " + std::to_string(more) +
                              (more == 1 ? " more call)" : " more calls)"));
        return;
    }
    // Reached only when every recorded call was answered; a trace without calls matches a program
    // that made none.
    ended_ = true;
    reporter_("match: " + std::to_string(calls_.size()) + " calls as recorded");
}
