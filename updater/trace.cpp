#include "updater/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bridge/call_observer.h"
#include "image/image_digest.h"
#include "platform/console_output.h"
#include "platform/host_library_reports.h"
#include "platform/open_file.h"
#include "platform/pause.h"
#include "updater/record_format.h"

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

std::FILE *file = nullptr;
// The first line that could not be written, and why: nothing is written after it.
bool lineLost = false;
std::string lossReason;
// MonotonicMicroseconds() when the trace started: the time line's 0.
int64_t originUs = 0;

// The time line: microseconds since the trace started.
int64_t Since(int64_t instantUs) {
    return instantUs - originUs;
}

// Writes one line and its line end out to the file at once.
void WriteLine(const JsonLine &line) {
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

void WriteValues(JsonLine &line, const char *key, const CallValue *values, size_t count) {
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
    JsonLine line;
    line.Open()
        .Thousandths("t", Since(call.startUs))
        .Thousandths("ms", call.endUs - call.startUs)
        .String("call", call.function);
    WriteValues(line, "in", call.inputs, call.inputCount);
    WriteValues(line, "out", call.outputs, call.outputCount);
    line.Number("status", call.status).Close();
    WriteLine(line);
}

void WriteConsoleLine(ConsoleStream stream, const char *text, size_t length) {
    JsonLine line;
    line.Open()
        .Thousandths("t", Since(MonotonicMicroseconds()))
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
    JsonLine line;
    line.Open()
        .Thousandths("t", Since(report.startUs))
        .Thousandths("ms", report.endUs - report.startUs)
        .String("report", ReportKindName(report.kind));
    // A read that brought nothing (timed out, or failed) has no bytes.
    const bool received = report.kind == HidReportKind::kRead || report.kind == HidReportKind::kGetFeature;
    if (!received || report.result > 0) {
        line.Hex("bytes", report.bytes, report.length);
    }
    line.Number("result", report.result).Close();
    WriteLine(line);
}

}  // namespace

int StartTrace(const char *path, int argc, char **argv, const char *hostLibrary, std::string *reason) {
    originUs = MonotonicMicroseconds();
    errno = 0;
    // Binary, so that a line ends in "\n" alone on every platform.
    file = OpenFile(path, "wb");
    if (file == nullptr) {
        *reason = errno != 0 ? std::strerror(errno) : "cannot be created";
        return -1;
    }
    std::setvbuf(file, nullptr, _IOFBF, kFileBufferBytes);
    lineLost = false;
    lossReason.clear();

    JsonLine first;
    first.Open()
        .Number("trace", kFormatVersion)
        .String("program", "pavo7-update")
        .String("version", kProgramVersion)
        .String("platform", kPlatformName)
        .String("host_library", hostLibrary)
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
    // The file as it is now: it was checked a moment ago.
    uint8_t digest[kSha256Bytes] = {};
    const bool digested = ImageFileSha256(path, size, digest) == 0;
    JsonLine line;
    line.Open().Thousandths("t", Since(MonotonicMicroseconds())).OpenObject("image").String("path", path).Number(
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
    JsonLine last;
    last.Open().Thousandths("t", Since(MonotonicMicroseconds())).Number("exit", exitStatus).Close();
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
