/*
 * Turns the text of a trace into numbered JSON values and checks that the first of them describes
 * a run. ReadTrace opens the file and leaves the parsing to ReadTraceText; IsRunDescription then
 * judges the first line of the result, with WholeNumber for its format number. The hexadecimal and
 * console text helpers stand apart from that path. Nothing is shared between calls: a result goes
 * out through pointers, and counts only when the function returns true.
 */
#include "replay/trace_reading.h"

#include <fstream>

#include "updater/trace_text.h"

namespace {

// The version of the trace format that this reader understands (the first line's "trace").
constexpr int64_t kFormatVersion = 1;
constexpr char kProgramName[] = "pavo7-update";

// The digit's value from 0 to 15, or -1, which no digit has, so that DecodeHex can tell a bad
// character by its sign. 'b' gives 1 + 10 = 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool ReadTrace(const std::string &path, std::vector<TraceLine> *lines, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    if (!ReadTraceText(file, lines, error)) {
        // Only a failed read is reworded, to name the path; a refused line keeps the message that
        // names its number.
        if (file.bad()) {
            *error = "cannot read " + path;
        }
        return false;
    }
    return true;
}

bool ReadTraceText(std::istream &text, std::vector<TraceLine> *lines, std::string *error) {
    lines->clear();
    std::string line;
    // Empty lines are counted though not kept: an object, an empty line and another object give
    // the numbers 1 and 3.
    for (size_t number = 1; std::getline(text, line); ++number) {
        if (line.empty()) {
            continue;
        }
        // A value nested too deep is left out as it is read, and the line refused.
        bool tooDeep = false;
        // Once a depth passes the limit, tooDeep stays set and every later value of the line is
        // dropped too, so a huge nested line builds up no further.
        const auto keep = [&tooDeep](int depth, Json::parse_event_t, Json &) {
            tooDeep = tooDeep || depth > kMaxTraceDepth;
            return !tooDeep;
        };
        TraceLine read;
        read.number = number;
        // Not JSON: a discarded value, not an exception.
        read.value = Json::parse(line, keep, false);
        // Tested before the check below, which would report a line dropped for its depth as not
        // being a JSON object.
        if (tooDeep) {
            *error = "trace line " + std::to_string(number) + " nests arrays and objects more than " +
                     std::to_string(kMaxTraceDepth) + " deep";
            return false;
        }
        // Valid JSON of another kind, such as [1] or 42, is refused as well.
        if (read.value.is_discarded() || !read.value.is_object()) {
            *error = "trace line " + std::to_string(number) + " is not a JSON object";
            return false;
        }
        lines->push_back(std::move(read));
    }
    // getline ends the loop alike at the end of the text and on a read error; only bad() tells
    // them apart.
    if (text.bad()) {
        *error = "the trace cannot be read";
        return false;
    }
    return true;
}

bool IsRunDescription(const std::vector<TraceLine> &lines, std::string *error) {
    if (lines.empty()) {
        *error = "the trace is empty";
        return false;
    }
    const Json &first = lines.front().value;
    int64_t version = 0;
    // The order matters: WholeNumber also establishes that the value is an object, and each
    // contains() guards the [] after it, which on a const value needs the key to exist. The wide
    // range lets a format 2 through to the message of its own below.
    if (!WholeNumber(first, "trace", 0, INT32_MAX, &version) || !first.contains("program") ||
        first["program"] != kProgramName || !first.contains("args") || !first["args"].is_array()) {
        *error = "trace line " + std::to_string(lines.front().number) + " does not describe a run of " + kProgramName;
        return false;
    }
    if (version != kFormatVersion) {
        *error = "the trace is of format " + std::to_string(version) + "; this replay reads format " +
                 std::to_string(kFormatVersion);
        return false;
    }
    for (const Json &argument : first["args"]) {
        if (!argument.is_string()) {
            *error = "trace line " + std::to_string(lines.front().number) + " has an argument that is not a string";
            return false;
        }
    }
    return true;
}

std::string EncodeHex(const uint8_t *bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

// An odd length is refused before *bytes is touched, while a bad digit leaves the bytes decoded
// ahead of it. "3C" becomes 3 << 4 | 12 = 60; an empty string succeeds with no bytes.
bool DecodeHex(const std::string &hex, std::vector<uint8_t> *bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

std::string AsTraceText(const std::string &bytes) {
    return AsRecordText(bytes.data(), bytes.size());
}

bool WholeNumber(const Json &object, const char *key, int64_t minimum, int64_t maximum, int64_t *value) {
    if (!object.is_object()) {
        return false;
    }
    const auto member = object.find(key);
    if (member == object.end()) {
        return false;
    }
    // The unsigned case comes first because is_number_integer() is true of unsigned numbers too,
    // and one above INT64_MAX would turn negative in the cast. A number written as 1.0 is a float
    // and fails.
    if (member->is_number_unsigned()) {
        const uint64_t number = member->get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX)) {
            return false;
        }
        *value = static_cast<int64_t>(number);
    } else if (member->is_number_integer()) {
        *value = member->get<int64_t>();
    } else {
        return false;
    }
    // *value is already written here, so after an out-of-range number it holds that number
    // although the result is false.
    return *value >= minimum && *value <= maximum;
}
