/*
 * Builds a line of JSON text piece by piece and parses one back into a value. The builder's
 * methods append straight to text_, and first_ tells Key whether the next member or element needs
 * a separator before it. Nesting is not checked: the caller must pair each opening call with its
 * closing one. UtcNow supplies times as text of fixed layout, which HistoryTable's reader can cut
 * and compare by position.
 */
#include "updater/record_format.h"

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

namespace {

constexpr int64_t kThousand = 1000;

}  // namespace

JsonLine &JsonLine::Open() {
    text_ += '{';
    first_ = true;
    return *this;
}

JsonLine &JsonLine::Close() {
    text_ += '}';
    // The closed object is itself an element of what encloses it, so whatever follows gets a
    // comma. This is why one flag serves every depth without a stack.
    first_ = false;
    return *this;
}

JsonLine &JsonLine::OpenObject(const char *key) {
    Key(key);
    return Open();
}

JsonLine &JsonLine::OpenArray(const char *key) {
    Key(key);
    text_ += '[';
    first_ = true;
    return *this;
}

JsonLine &JsonLine::CloseArray() {
    text_ += ']';
    first_ = false;
    return *this;
}

JsonLine &JsonLine::Number(const char *key, int64_t value) {
    Key(key);
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, written.ptr);
    return *this;
}

JsonLine &JsonLine::Thousandths(const char *key, int64_t thousandths) {
    Key(key);
    const int64_t magnitude = thousandths < 0 ? -thousandths : thousandths;
    char digits[32];
    // The sign is written apart from the digits because the whole part can be zero: -50 gives
    // magnitude 50, then 0 and 050, so "-0.050".
    std::snprintf(digits, sizeof digits, "%s%" PRId64 ".%03" PRId64, thousandths < 0 ? "-" : "",
                  magnitude / kThousand, magnitude % kThousand);
    text_ += digits;
    return *this;
}

JsonLine &JsonLine::String(const char *key, const char *text, size_t length) {
    Key(key);
    // The library escapes what JSON asks to; the text is UTF-8 by then, so its error handler
    // (a replacement character, never an exception) has nothing to do.
    text_ += nlohmann::json(AsRecordText(text, length)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return *this;
}

JsonLine &JsonLine::String(const char *key, const char *text) {
    return String(key, text, std::strlen(text));
}

JsonLine &JsonLine::Hex(const char *key, const uint8_t *bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    Key(key);
    text_ += '"';
    for (size_t i = 0; i < length; ++i) {
        text_ += kDigits[bytes[i] >> 4];
        text_ += kDigits[bytes[i] & 0x0F];
    }
    text_ += '"';
    return *this;
}

JsonLine &JsonLine::Null(const char *key) {
    Key(key);
    text_ += "null";
    return *this;
}

// The separator before the next member or element, and the member's name (none in an array).
void JsonLine::Key(const char *key) {
    if (!first_) {
        text_ += ", ";
    }
    first_ = false;
    if (key != nullptr) {
        text_ += '"';
        // The name goes in unescaped, so a key must hold nothing that JSON would escape.
        text_ += key;
        text_ += "\": ";
    }
}

std::string UtcNow() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const std::time_t seconds = system_clock::to_time_t(now);
    // The remainder within the second: 30.123 s past the minute leaves 123, padded to three digits
    // below.
    const auto milliseconds = static_cast<int>((now.time_since_epoch() % std::chrono::seconds(1)).count());
    const std::tm *utc = std::gmtime(&seconds);
    if (utc == nullptr) {
        return std::string();
    }
    char text[96];  // room for any int the fields may hold, as the compiler counts them
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc->tm_year + 1900, utc->tm_mon + 1,
                  utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec, milliseconds);
    return text;
}

// The parser rejects a text with invalid UTF-8, so each bad byte is first replaced by U+FFFD. One
// damaged character then spoils only its own string, not the whole record.
nlohmann::json ReadJsonLine(const std::string &line) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(line.data());
    std::string utf8;
    utf8.reserve(line.size());
    for (size_t i = 0; i < line.size();) {
        const size_t sequence = bytes[i] < 0x80 ? 1 : Utf8SequenceLength(bytes + i, line.size() - i);
        if (sequence == 0) {
            utf8 += kReplacementCharacter;
            ++i;
            continue;
        }
        utf8.append(line, i, sequence);
        i += sequence;
    }
    // Not JSON: a discarded value, not an exception.
    return nlohmann::json::parse(utf8, nullptr, false);
}
