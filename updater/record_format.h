// What the run's records (the trace, the history) are written in: JSON Lines, one JSON object a
// line, and UTC times as ISO 8601. The history is also read back, to be shown.
//
// Strings are written as JSON strings: control characters escaped, valid UTF-8 passed on as it
// is, and any other byte as the character of that code (\u0080 to \u00ff), so that a line stays
// valid JSON whatever a device or a file name holds.
#ifndef UPDATER_RECORD_FORMAT_H
#define UPDATER_RECORD_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "updater/trace_text.h"  // Utf8SequenceLength

// One line of JSON, built up from its parts in the order they are to appear. A member's key is
// given with it; an element of an array has none (nullptr).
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
    void AppendString(const char *text, size_t length);

    std::string text_;
    bool first_ = true;
};

// The time of day now, in UTC, as ISO 8601 with milliseconds: "2026-12-12T21:49:30.123Z"; empty
// when the system cannot say.
std::string UtcNow();

// A JSON value read back from a line.
struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;                 // kString, as UTF-8
    std::vector<JsonValue> elements;  // kArray; kObject: the members' values
    std::vector<std::string> keys;    // kObject: the members' keys, in the order read

    // The value of the first member named `key`; nullptr when there is none or this is no object.
    const JsonValue *Find(const char *key) const;
    // The member `key` when it is a string; nullptr otherwise.
    const std::string *FindString(const char *key) const;
};

// Reads `text` as one JSON value with nothing but white space around it. False when it is not
// valid JSON, or nests arrays and objects deeper than kMaxJsonDepth; *value is then not to be
// used. Strings are taken as UTF-8 bytes; \u escapes become UTF-8 (a lone surrogate U+FFFD).
constexpr int kMaxJsonDepth = 32;
bool ReadJson(const std::string &text, JsonValue *value);

#endif
