#include "updater/trace.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "bridge/call_observer.h"
#include "image/image.h"
#include "image/image_digest.h"
#include "platform/console_output.h"
#include "platform/host_library_reports.h"
#include "platform/pause.h"
#include "updater/trace_text.h"

namespace {

// Set by the build: the project's version and the platform's name ("linux", "windows").
constexpr char kProgramVersion[] = PAVO7_VERSION;
constexpr char kPlatformName[] = PAVO7_PLATFORM_NAME;
// The first line's "trace": the version of this format.
constexpr int kFormatVersion = 1;

// The trace file's own buffer: every line is written out whole, in one write, as long as it is
// shorter than this (the longest, a full-length console line or a call with a 61-byte chunk,
// takes well under 1 KiB).
constexpr size_t kFileBufferBytes = 64 * 1024;

constexpr int64_t kMicrosecondsPerMillisecond = 1000;

std::FILE *file = nullptr;
// The first line that could not be written, and why: nothing is written after it.
bool lineLost = false;
std::string lossReason;
// MonotonicMicroseconds() when the trace started: the time line's 0.
int64_t originUs = 0;

// One line of JSON, built up from its parts.
class Line {
public:
    Line &Open() {
        text_ += '{';
        first_ = true;
        return *this;
    }
    Line &Close() {
        text_ += '}';
        first_ = false;
        return *this;
    }
    Line &OpenArray(const char *key) {
        Key(key);
        text_ += '[';
        first_ = true;
        return *this;
    }
    Line &CloseArray() {
        text_ += ']';
        first_ = false;
        return *this;
    }
    Line &OpenObject(const char *key) {
        Key(key);
        return Open();
    }
    Line &Number(const char *key, int64_t value) {
        Key(key);
        char digits[24];
        std::snprintf(digits, sizeof digits, "%" PRId64, value);
        text_ += digits;
        return *this;
    }
    // Microseconds as milliseconds with three decimals.
    Line &Milliseconds(const char *key, int64_t microseconds) {
        Key(key);
        const int64_t magnitude = microseconds < 0 ? -microseconds : microseconds;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%s%" PRId64 ".%03" PRId64, microseconds < 0 ? "-" : "",
                      magnitude / kMicrosecondsPerMillisecond, magnitude % kMicrosecondsPerMillisecond);
        text_ += digits;
        return *this;
    }
    Line &String(const char *key, const char *text, size_t length) {
        Key(key);
        AppendString(text, length);
        return *this;
    }
    Line &String(const char *key, const char *text) { return String(key, text, std::strlen(text)); }
    Line &Hex(const char *key, const uint8_t *bytes, size_t length) {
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
    const std::string &Text() const { return text_; }

private:
    // The separator before the next member or element, and the member's name (none in an array).
    void Key(const char *key) {
        if (!first_) {
            text_ += ", ";
        }
        first_ = false;
        if (key != nullptr) {
            AppendString(key, std::strlen(key));
            text_ += ": ";
        }
    }


    void AppendString(const char *text, size_t length) {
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

    std::string text_;
    bool first_ = true;
};

// The time line: microseconds since the trace started.
int64_t Since(int64_t instantUs) {
    return instantUs - originUs;
}

// Writes one line and its line end out to the file at once.
void WriteLine(const Line &line) {
    if (file == nullptr || lineLost) {
        return;
    }
    const std::string &text = line.Text();
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fputc('\n', file) == EOF ||
        std::fflush(file) != 0) {
        lineLost = true;
        lossReason = errno != 0 ? std::strerror(errno) : "write failed";
    }
}

void WriteValues(Line &line, const char *key, const CallValue *values, size_t count) {
    line.OpenObject(key);
    for (size_t i = 0; i < count; ++i) {
        const CallValue &value = values[i];
        switch (value.kind) {
        case CallValue::Kind::kNumber:
            line.Number(value.name, value.number);
            break;
        case CallValue::Kind::kText:
            line.String(value.name, static_cast<const char *>(value.data), value.length);
            break;
        case CallValue::Kind::kBytes:
            line.Hex(value.name, static_cast<const uint8_t *>(value.data), value.length);
            break;
        }
    }
    line.Close();
}

void WriteCallLine(const HostLibraryCall &call) {
    Line line;
    line.Open()
        .Milliseconds("t", Since(call.startUs))
        .Milliseconds("ms", call.endUs - call.startUs)
        .String("call", call.function);
    WriteValues(line, "in", call.inputs, call.inputCount);
    WriteValues(line, "out", call.outputs, call.outputCount);
    line.Number("status", call.status).Close();
    WriteLine(line);
}

void WriteConsoleLine(ConsoleStream stream, const char *text, size_t length) {
    Line line;
    line.Open()
        .Milliseconds("t", Since(MonotonicMicroseconds()))
        .String("stream", stream == ConsoleStream::kStdout ? "stdout" : "stderr")
        .String("text", text, length)
        .Close();
    WriteLine(line);
}

const char *ReportKindName(HidReportKind kind) {
    switch (kind) {
    case HidReportKind::kWrite:
        break;
    case HidReportKind::kRead:
        return "read";
    case HidReportKind::kSetFeature:
        return "set_feature";
    case HidReportKind::kGetFeature:
        return "get_feature";
    }
    return "write";
}

void WriteReportLine(const HidReport &report) {
    Line line;
    line.Open()
        .Milliseconds("t", Since(report.startUs))
        .Milliseconds("ms", report.endUs - report.startUs)
        .String("report", ReportKindName(report.kind));
    // A read that brought nothing (timed out, or failed) has no bytes.
    const bool received = report.kind == HidReportKind::kRead || report.kind == HidReportKind::kGetFeature;
    if (!received || report.result > 0) {
        line.Hex("bytes", report.bytes, report.length);
    }
    line.Number("result", report.result).Close();
    WriteLine(line);
}

// The time of day now, in UTC, as ISO 8601 with milliseconds: "2026-12-12T21:49:30.123Z".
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

}  // namespace

int StartTrace(const char *path, int argc, char **argv, std::string *reason) {
    originUs = MonotonicMicroseconds();
    errno = 0;
    // Binary, so that a line ends in "\n" alone on every platform.
    file = std::fopen(path, "wb");
    if (file == nullptr) {
        *reason = errno != 0 ? std::strerror(errno) : "cannot be created";
        return -1;
    }
    std::setvbuf(file, nullptr, _IOFBF, kFileBufferBytes);
    lineLost = false;
    lossReason.clear();

    Line first;
    first.Open()
        .Number("trace", kFormatVersion)
        .String("program", "pavo7-update")
        .String("version", kProgramVersion)
        .String("platform", kPlatformName)
        .String("started", UtcNow().c_str())
        .OpenArray("args");
    for (int i = 1; i < argc; ++i) {
        first.String(nullptr, argv[i]);
    }
    first.CloseArray().Close();
    WriteLine(first);
    if (lineLost) {
        *reason = lossReason;
        std::fclose(file);
        file = nullptr;
        return -1;
    }
    SetCallObserver(WriteCallLine);
    SetConsoleObserver(WriteConsoleLine);
    return 0;
}

void TraceHostLibraryReports() {
    if (file != nullptr) {
        ObserveHostLibraryReports(WriteReportLine);
    }
}

void TraceImage(const char *path, int64_t size) {
    if (file == nullptr) {
        return;
    }
    // The file as it is now: it was checked a moment ago, and is read whole once more only here.
    std::unique_ptr<uint8_t[]> image;
    int64_t loadedSize = 0;
    uint8_t digest[kSha256Bytes] = {};
    const bool digested = LoadImage(path, &image, &loadedSize) == ImageLoad::kLoaded && loadedSize == size &&
                          Sha256(image.get(), static_cast<size_t>(loadedSize), digest) == 0;
    Line line;
    line.Open().Milliseconds("t", Since(MonotonicMicroseconds())).OpenObject("image").String("path", path).Number(
        "size", size);
    if (digested) {
        line.Hex("sha256", digest, sizeof digest);
    }
    line.Close().Close();
    WriteLine(line);
}

int EndTrace(int exitStatus, std::string *reason) {
    if (file == nullptr) {
        return 0;
    }
    SetCallObserver(nullptr);
    SetConsoleObserver(nullptr);
    ObserveHostLibraryReports(nullptr);
    Line last;
    last.Open().Milliseconds("t", Since(MonotonicMicroseconds())).Number("exit", exitStatus).Close();
    WriteLine(last);
    errno = 0;
    if (std::fclose(file) != 0 && !lineLost) {
        lineLost = true;
        lossReason = errno != 0 ? std::strerror(errno) : "close failed";
    }
    file = nullptr;
    if (lineLost) {
        *reason = lossReason;
        return -1;
    }
    return 0;
}
