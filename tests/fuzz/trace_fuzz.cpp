// libFuzzer target: a trace read back as the replay and the trace checker read it (a file that
// came back from the field: cut off, edited by hand, another program's). Whatever it holds, the
// reader takes it or says why not, without an exception, and what it takes is sound: every line a
// JSON object, numbered in order from 1, nested no deeper than kMaxTraceDepth. The replay then
// reads the call lines of what was taken, and each call that it finds usable answers its own
// inputs.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "replay/call_replay.h"
#include "replay/trace_reading.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// How deep `value` nests arrays and objects (a number or a string: 0).
int Depth(const Json &value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const Json &element : value) {
            const int depth = Depth(element);
            deepest = depth > deepest ? depth : deepest;
        }
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream stream(text);
    std::vector<TraceLine> lines;
    std::string error;
    if (!ReadTraceText(stream, &lines, &error)) {
        Check(error.rfind("trace line ", 0) == 0);
        return 0;
    }
    Check(error.empty());
    size_t previous = 0;
    for (const TraceLine &line : lines) {
        Check(line.value.is_object());
        Check(line.number > previous);
        Check(Depth(line.value) <= kMaxTraceDepth);
        previous = line.number;
    }
    std::string why;
    if (!IsRunDescription(lines, &why)) {
        Check(!why.empty());
    }

    std::vector<RecordedCall> calls = RecordedCalls(lines);
    std::vector<RecordedCall> usable;
    for (const RecordedCall &call : calls) {
        Check(call.line > 0);
        if (call.unusable.empty()) {
            Check(call.in.is_object() && call.out.is_object() && call.durationUs >= 0);
            usable.push_back(call);
        }
    }
    std::vector<std::string> reports;
    CallReplay replay(usable, [&reports](const std::string &line) { reports.push_back(line); });
    for (const RecordedCall &call : usable) {
        const RecordedCall *answer = replay.Take(call.function, call.in);
        Check(answer != nullptr && answer->line == call.line);
    }
    replay.Finish();
    Check(reports.size() == 1 && reports[0].rfind("match: ", 0) == 0);
    return 0;
}
