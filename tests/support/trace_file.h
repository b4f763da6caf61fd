// Reading the trace that pavo7-update --trace FILE writes, for the suites of every front: each
// line parsed as JSON with its keys in the order written, and the parts that tests look at.
#ifndef TESTS_SUPPORT_TRACE_FILE_H
#define TESTS_SUPPORT_TRACE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using TraceLine = nlohmann::ordered_json;

struct Trace {
    std::vector<TraceLine> lines;
    // Lines that were not one complete JSON object ending in "\n", with their numbers (from 1).
    std::vector<std::string> broken;

    // The lines that have `key`, in order.
    std::vector<TraceLine> With(const std::string &key) const {
        std::vector<TraceLine> found;
        for (const TraceLine &line : lines) {
            if (line.contains(key)) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Everything the program wrote to "stdout" or "stderr", as the trace's console lines hold it.
    std::string Written(const std::string &stream) const {
        std::string text;
        for (const TraceLine &line : With("stream")) {
            if (line["stream"] == stream) {
                text += line["text"].get<std::string>();
            }
        }
        return text;
    }

    // The functions of the call lines, in order, without the "HidSmbus_" of their names.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (const TraceLine &line : With("call")) {
            calls.push_back(line["call"].get<std::string>().substr(std::string("HidSmbus_").size()));
        }
        return calls;
    }
};

// Parses a trace's text line by line.
inline Trace ParseTrace(const std::string &text) {
    Trace trace;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        ++number;
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        TraceLine parsed = TraceLine::parse(line, nullptr, false);
        if (end == std::string::npos || parsed.is_discarded() || !parsed.is_object()) {
            trace.broken.push_back(std::to_string(number) + ": " + line);
        } else {
            trace.lines.push_back(std::move(parsed));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return trace;
}

// The keys of a JSON object, in the order written.
inline std::vector<std::string> KeysOf(const TraceLine &object) {
    std::vector<std::string> keys;
    for (const auto &item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// Bytes as the trace writes them: lowercase hexadecimal without separators.
inline std::string TraceHex(const std::vector<uint8_t> &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

#endif
