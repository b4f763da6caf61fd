// Reading the test double's call log.
#ifndef TESTS_DOUBLE_CALL_LOG_H
#define TESTS_DOUBLE_CALL_LOG_H

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

struct Call {
    int64_t nanoseconds = 0;
    std::string function;   // "WriteRequest", "Pause", ...
    std::string arguments;  // "device=open slave=0x50 count=2 bytes=01 00"
};

inline std::vector<Call> ParseCallLog(const std::string &text) {
    std::vector<Call> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Call call;
        fields >> call.nanoseconds >> call.function;
        std::getline(fields >> std::ws, call.arguments);
        calls.push_back(call);
    }
    return calls;
}

// The calls of one function, in order.
inline std::vector<Call> CallsOf(const std::vector<Call> &calls, const std::string &function) {
    std::vector<Call> found;
    for (const Call &call : calls) {
        if (call.function == function) {
            found.push_back(call);
        }
    }
    return found;
}

// The value of "key=value" in a call's arguments; for "bytes", the rest of the line.
inline std::string Argument(const Call &call, const std::string &key) {
    const std::string marker = key + "=";
    size_t at = 0;
    while ((at = call.arguments.find(marker, at)) != std::string::npos) {
        if (at == 0 || call.arguments[at - 1] == ' ') {
            break;
        }
        at += marker.size();
    }
    if (at == std::string::npos) {
        return {};
    }
    at += marker.size();
    if (key == "bytes") {
        return call.arguments.substr(at);
    }
    return call.arguments.substr(at, call.arguments.find(' ', at) - at);
}

// The bytes of every write, in order, as "slave: bytes".
inline std::vector<std::string> Writes(const std::vector<Call> &calls) {
    std::vector<std::string> writes;
    for (const Call &call : CallsOf(calls, "WriteRequest")) {
        writes.push_back(Argument(call, "slave") + ": " + Argument(call, "bytes"));
    }
    return writes;
}

#endif
