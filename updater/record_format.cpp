#include "updater/record_format.h"

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int64_t kThousand = 1000;

void AppendUtf8(uint32_t code, std::string *text) {
    if (code < 0x80) {
        *text += static_cast<char>(code);
    } else if (code < 0x800) {
        *text += static_cast<char>(0xC0 | (code >> 6));
        *text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *text += static_cast<char>(0xE0 | (code >> 12));
        *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *text += static_cast<char>(0xF0 | (code >> 18));
        *text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// A reader of one JSON text, by recursive descent; every step checks that the text goes on.
class JsonReader {
public:
    explicit JsonReader(const std::string &text) : text_(text) {}

    bool ReadWhole(JsonValue *value) {
        SkipSpace();
        if (!ReadValue(value, 0)) {
            return false;
        }
        SkipSpace();
        return at_ == text_.size();
    }

private:
    bool AtEnd() const { return at_ >= text_.size(); }
    char Peek() const { return text_[at_]; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
            ++at_;
        }
    }

    bool Literal(const char *word) {
        const size_t length = std::strlen(word);
        if (text_.compare(at_, length, word) != 0) {
            return false;
        }
        at_ += length;
        return true;
    }

    bool ReadValue(JsonValue *value, int depth) {
        if (AtEnd()) {
            return false;
        }
        switch (Peek()) {
        case '{':
            return depth < kMaxJsonDepth && ReadObject(value, depth + 1);
        case '[':
            return depth < kMaxJsonDepth && ReadArray(value, depth + 1);
        case '"':
            value->kind = JsonValue::Kind::kString;
            return ReadString(&value->text);
        case 't':
            value->kind = JsonValue::Kind::kBool;
            value->boolean = true;
            return Literal("true");
        case 'f':
            value->kind = JsonValue::Kind::kBool;
            return Literal("false");
        case 'n':
            value->kind = JsonValue::Kind::kNull;
            return Literal("null");
        default:
            value->kind = JsonValue::Kind::kNumber;
            return ReadNumber(&value->number);
        }
    }

    bool ReadObject(JsonValue *value, int depth) {
        value->kind = JsonValue::Kind::kObject;
        ++at_;  // '{'
        SkipSpace();
        if (!AtEnd() && Peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            std::string key;
            if (AtEnd() || Peek() != '"' || !ReadString(&key)) {
                return false;
            }
            SkipSpace();
            if (AtEnd() || Peek() != ':') {
                return false;
            }
            ++at_;
            SkipSpace();
            value->keys.push_back(std::move(key));
            bool closed = false;
            if (!ReadElement(value, depth, '}', &closed)) {
                return false;
            }
            if (closed) {
                return true;
            }
        }
    }

    bool ReadArray(JsonValue *value, int depth) {
        value->kind = JsonValue::Kind::kArray;
        ++at_;  // '['
        SkipSpace();
        if (!AtEnd() && Peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            bool closed = false;
            if (!ReadElement(value, depth, ']', &closed)) {
                return false;
            }
            if (closed) {
                return true;
            }
        }
    }

    // One element of an object or array and what follows it: a comma before the next element,
    // or `close`, which ends the container (*closed).
    bool ReadElement(JsonValue *container, int depth, char close, bool *closed) {
        container->elements.emplace_back();
        if (!ReadValue(&container->elements.back(), depth)) {
            return false;
        }
        SkipSpace();
        if (AtEnd()) {
            return false;
        }
        const char next = text_[at_++];
        *closed = next == close;
        return *closed || next == ',';
    }

    // Four hexadecimal digits after "\u".
    bool ReadCodeUnit(uint32_t *unit) {
        if (text_.size() - at_ < 4) {
            return false;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char digit = text_[at_ + i];
            uint32_t nibble = 0;
            if (digit >= '0' && digit <= '9') {
                nibble = static_cast<uint32_t>(digit - '0');
            } else if (digit >= 'a' && digit <= 'f') {
                nibble = static_cast<uint32_t>(digit - 'a' + 10);
            } else if (digit >= 'A' && digit <= 'F') {
                nibble = static_cast<uint32_t>(digit - 'A' + 10);
            } else {
                return false;
            }
            value = value << 4 | nibble;
        }
        at_ += 4;
        *unit = value;
        return true;
    }

    bool ReadString(std::string *text) {
        ++at_;  // '"'
        while (!AtEnd()) {
            const unsigned char byte = static_cast<unsigned char>(text_[at_++]);
            if (byte == '"') {
                return true;
            }
            if (byte < 0x20) {
                return false;  // control characters are escaped in JSON
            }
            if (byte != '\\') {
                *text += static_cast<char>(byte);
                continue;
            }
            if (AtEnd()) {
                return false;
            }
            const char escaped = text_[at_++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                *text += escaped;
                break;
            case 'b':
                *text += '\b';
                break;
            case 'f':
                *text += '\f';
                break;
            case 'n':
                *text += '\n';
                break;
            case 'r':
                *text += '\r';
                break;
            case 't':
                *text += '\t';
                break;
            case 'u': {
                uint32_t code = 0;
                if (!ReadCodeUnit(&code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF && text_.compare(at_, 2, "\\u") == 0) {
                    // A high surrogate: with the low one after it, one character beyond U+FFFF.
                    const size_t low = at_;
                    at_ += 2;
                    uint32_t second = 0;
                    if (!ReadCodeUnit(&second)) {
                        return false;
                    }
                    if (second >= 0xDC00 && second <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
                    } else {
                        at_ = low;  // not its pair: read on its own
                        code = kReplacementCharacter;
                    }
                } else if (code >= 0xD800 && code <= 0xDFFF) {
                    code = kReplacementCharacter;
                }
                AppendUtf8(code, text);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool ReadNumber(double *number) {
        const size_t start = at_;
        const auto digits = [&] {
            const size_t from = at_;
            while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
                ++at_;
            }
            return at_ > from;
        };
        if (!AtEnd() && Peek() == '-') {
            ++at_;
        }
        if (AtEnd()) {
            return false;
        }
        if (Peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (!AtEnd() && Peek() == '.') {
            ++at_;
            if (!digits()) {
                return false;
            }
        }
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            ++at_;
            if (!AtEnd() && (Peek() == '+' || Peek() == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        // Out of range: JSON allows it, and the value is of no use here.
        const char *first = text_.data() + start;
        const auto [end, error] = std::from_chars(first, text_.data() + at_, *number);
        if (error != std::errc()) {
            *number = 0;
        }
        return end == text_.data() + at_ || error == std::errc::result_out_of_range;
    }

    const std::string &text_;
    size_t at_ = 0;
};

}  // namespace

JsonLine &JsonLine::Open() {
    text_ += '{';
    first_ = true;
    return *this;
}

JsonLine &JsonLine::Close() {
    text_ += '}';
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
    std::snprintf(digits, sizeof digits, "%" PRId64, value);
    text_ += digits;
    return *this;
}

JsonLine &JsonLine::Thousandths(const char *key, int64_t thousandths) {
    Key(key);
    const int64_t magnitude = thousandths < 0 ? -thousandths : thousandths;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%s%" PRId64 ".%03" PRId64, thousandths < 0 ? "-" : "",
                  magnitude / kThousand, magnitude % kThousand);
    text_ += digits;
    return *this;
}

JsonLine &JsonLine::String(const char *key, const char *text, size_t length) {
    Key(key);
    AppendString(text, length);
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
        AppendString(key, std::strlen(key));
        text_ += ": ";
    }
}

void JsonLine::AppendString(const char *text, size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    text_ += '"';
    for (size_t i = 0; i < length;) {
        const unsigned char byte = bytes[i];
        if (byte >= 0x80) {
            const size_t sequence = Utf8SequenceLength(bytes + i, length - i);
            if (sequence > 0) {
                text_.append(text + i, sequence);
                i += sequence;
                continue;
            }
            // Not UTF-8 (a path in a Windows code page, say): the byte as the character of its
            // own code, so that the line stays valid JSON.
            text_ += static_cast<char>(0xC0 | (byte >> 6));
            text_ += static_cast<char>(0x80 | (byte & 0x3F));
        } else if (byte == '"' || byte == '\\') {
            text_ += '\\';
            text_ += static_cast<char>(byte);
        } else if (byte == '\n') {
            text_ += "\\n";
        } else if (byte == '\r') {
            text_ += "\\r";
        } else if (byte == '\t') {
            text_ += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            text_ += escaped;
        } else {
            text_ += static_cast<char>(byte);
        }
        ++i;
    }
    text_ += '"';
}

std::string UtcNow() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const std::time_t seconds = system_clock::to_time_t(now);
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

const JsonValue *JsonValue::Find(const char *key) const {
    if (kind != Kind::kObject) {
        return nullptr;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
            return &elements[i];
        }
    }
    return nullptr;
}

const std::string *JsonValue::FindString(const char *key) const {
    const JsonValue *member = Find(key);
    return member != nullptr && member->kind == Kind::kString ? &member->text : nullptr;
}

bool ReadJson(const std::string &text, JsonValue *value) {
    *value = JsonValue();
    return JsonReader(text).ReadWhole(value);
}
