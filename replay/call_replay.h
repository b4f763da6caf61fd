// Answering host-library calls from a trace: each call that comes must be the trace's next call,
// the same function with the same inputs, and it gets that call's outputs and status. The first
// call that differs ends the replay; it and every later call get nothing. What differed is
// reported once, as one line:
//   difference at trace line N: WHAT WAS RECORDED AND WHAT CAME
// and at the end either that line or, when every call matched, "match: K calls as recorded".
#ifndef REPLAY_CALL_REPLAY_H
#define REPLAY_CALL_REPLAY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "replay/trace_reading.h"

// One call line of a trace.
struct RecordedCall {
    size_t line = 0;
    std::string function;  // "HidSmbus_WriteRequest", ...
    Json in = Json::object();
    Json out = Json::object();
    int32_t status = 0;
    int64_t durationUs = 0;  // "ms", in microseconds
    // Why this line cannot answer its call (a member missing, out of range, not hex...); empty
    // when it can. Its outputs are then not to be used.
    std::string unusable;
};

// The call lines of a trace, each checked against the parameters of its function in
// hidsmbus/hidsmbus.h: a line whose outputs a replay could not hand over is marked unusable.
std::vector<RecordedCall> RecordedCalls(const std::vector<TraceLine> &lines);

class CallReplay {
public:
    // Receives each line of the report, whole, as it is written.
    using Reporter = std::function<void(const std::string &line)>;

    CallReplay(std::vector<RecordedCall> calls, Reporter reporter);
    // A replay without a trace: it has ended before the first call, for `reason` (reported now).
    CallReplay(const std::string &reason, Reporter reporter);

    // The recorded call that answers the call of `function` with inputs `in`, or nullptr once the
    // replay has ended: at this call (which is reported) or before it.
    const RecordedCall *Take(const std::string &function, const Json &in);

    // At the program's end: reports the calls that the trace has and the program never made, or
    // that every call matched. Reports nothing more when the replay had already ended.
    void Finish();

private:
    void End(size_t line, const std::string &what);

    std::vector<RecordedCall> calls_;
    Reporter reporter_;
    size_t next_ = 0;
    bool ended_ = false;
};

#endif
