// What the run's records (the trace, the history) are written in: JSON Lines, one JSON object a
// line, and UTC times as ISO 8601. nlohmann's JSON library writes their strings and reads the
// history back, to be shown.
//
// Strings are written as JSON strings: control characters escaped, valid UTF-8 passed on as it
// is, and any other byte as the character of that code (\u0080 to \u00ff, updater/trace_text.h),
// so that a line stays valid JSON whatever a device or a file name holds.
#ifndef UPDATER_RECORD_FORMAT_H
#define UPDATER_RECORD_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "updater/trace_text.h"  // Utf8SequenceLength

// One line of JSON, built up from its parts in the order they are to appear, and read as
// {"key": value, "key": [value, value]}. A member's key is given with it, one of the program's
// own names in ASCII; an element of an array has none (nullptr). The library escapes and writes
// every string; whole numbers, times and hexadecimal digits need no escaping and are written
// directly, which keeps a traced write's cost as it was (through the library as well, they cost
// a traced update about 11 % more instructions per write).
class JsonLine {
public:
    JsonLine &Open();
    JsonLine &Close();
    JsonLine &OpenObject(const char *key);
    JsonLine &OpenArray(const char *key);
    JsonLine &CloseArray();
    JsonLine &Number(const char *key, int64_t value);
    // A count of thousandths as a number with three decimals: microseconds as milliseconds,
    // milliseconds as seconds.
    JsonLine &Thousandths(const char *key, int64_t thousandths);
    JsonLine &String(const char *key, const char *text, size_t length);
    JsonLine &String(const char *key, const char *text);
    // Lowercase hexadecimal without separators.
    JsonLine &Hex(const char *key, const uint8_t *bytes, size_t length);
    JsonLine &Null(const char *key);
    // The line without its line end.
    const std::string &Text() const { return text_; }

private:
    void Key(const char *key);

    std::string text_;
    bool first_ = true;
};

// The time of day now, in UTC, as ISO 8601 with milliseconds: "2026-12-12T21:49:30.123Z"; empty
// when the system cannot say.
std::string UtcNow();

// U+FFFD, the replacement character, in UTF-8.
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// Reads one line of a record as a JSON value with nothing but white space around it; a discarded
// value (is_discarded()) when the line is not JSON. A byte that is not UTF-8 (a line edited in
// another encoding) is read as U+FFFD, so that the rest of its line stays readable.
nlohmann::json ReadJsonLine(const std::string &line);

#endif
