// replay-tool: what scripts/replay.sh needs of a trace, apart from running the program.
//
//   replay-tool prepare TRACE WORK [IMAGE]
//       Makes WORK/run, the folder the program runs in, and puts the image where the recorded
//       arguments expect it: IMAGE, or the image rebuilt from the trace's ISP_Update packets.
//       Writes WORK/arguments (the arguments to run with, each ended by a NUL), WORK/time-limit
//       (seconds), and for a run that checked an image WORK/image.path (its path in WORK/run),
//       WORK/image.size and, when recorded, WORK/image.sha256 (sha256sum's format). A run that
//       did not send its image whole, replayed without IMAGE, gets the bytes it sent and 0xFF for
//       the others (its first byte, the version, as the run showed it), which it never sends in
//       the replay; WORK/image.partial then says so, and the SHA-256 cannot be checked.
//       Exit status 0; 2 when the trace cannot be read.
//   replay-tool compare TRACE WORK STATUS
//       Compares the program's standard output and standard error (WORK/stdout, WORK/stderr),
//       the replay library's report (WORK/report) and the exit status STATUS with the trace.
//       Prints a summary and ends 0 when everything matched; prints the differences, the first
//       in the trace first, and ends 1 otherwise.
//
// Paths in the recorded arguments: a relative path that stays inside the folder it names (no
// "..", no drive or backslash) is used as it is, inside WORK/run; any other (an absolute path of
// the recording machine, say) becomes a file of that name in WORK/run/replayed-image/ (the
// image) or WORK/run/replayed-trace/ (the trace the program writes). Where a path was changed,
// the operator's lines of the trace are compared with the recorded path replaced by the new one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/block_layout.h"
#include "platform/host_library.h"
#include "replay/call_replay.h"
#include "replay/trace_reading.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitMatched = 0;
constexpr int kExitDiffers = 1;
constexpr int kExitUnusable = 2;

// The updater's bootloader commands as the trace's WriteRequest calls carry them (as
// target/commands.cpp sends them): SetBlockIndex is the command byte and the block index;
// ISP_Update is the command byte, the byte count (one packet) and the packet.
constexpr uint8_t kSetBlockIndexCommand = 0x01;
constexpr size_t kSetBlockIndexLength = 2;
constexpr uint8_t kIspUpdateCommand = 0x41;
constexpr size_t kIspUpdateHeader = 2;

// Folders of the run folder for paths that cannot be used as recorded.
constexpr char kForeignImageFolder[] = "replayed-image";
constexpr char kForeignTraceFolder[] = "replayed-trace";

// The replay may take the recorded run's time twice over, and this much more, before it is ended.
constexpr double kTimeLimitFactor = 2.0;
constexpr int kTimeLimitMarginSeconds = 60;
constexpr double kMillisecondsPerSecond = 1000.0;

// The longest piece of output shown in a difference.
constexpr size_t kShownBytes = 300;

struct Trace {
    std::vector<TraceLine> lines;
    std::vector<std::string> args;
};

bool LoadTrace(const std::string &path, Trace *trace) {
    std::string error;
    if (!ReadTrace(path, &trace->lines, &error) || !IsRunDescription(trace->lines, &error)) {
        std::fprintf(stderr, "replay: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    for (const Json &argument : trace->lines.front().value["args"]) {
        trace->args.push_back(argument.get<std::string>());
    }
    return true;
}

const Json *ImageLine(const Trace &trace) {
    for (const TraceLine &line : trace.lines) {
        if (line.value.contains("image") && line.value["image"].is_object()) {
            return &line.value["image"];
        }
    }
    return nullptr;
}

// Where a path of the recorded run is in the run folder (see the top of this file).
std::string ReplayPath(const std::string &recorded, const char *foreignFolder) {
    bool usable = !recorded.empty() && recorded.front() != '/' &&
                  recorded.find_first_of("\\:") == std::string::npos;
    std::stringstream components(recorded);
    for (std::string component; usable && std::getline(components, component, '/');) {
        usable = component != "..";
    }
    if (usable) {
        return recorded;
    }
    const size_t cut = recorded.find_last_of("/\\");
    std::string name = cut == std::string::npos ? recorded : recorded.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") {
        name = "file";
    }
    return std::string(foreignFolder) + "/" + name;
}

// The recorded arguments with the trace file and the image mapped into the run folder. Read as
// the program reads them (updater/arguments.cpp): options before "--", the value after
// --serial, --path, --host-library and --trace, and the image as the one argument that is none of
// them; a worker's --bench-channel and --bench-run with their values are left out. The host library is
// the replay's, whichever the recording named (a Windows run's may be the chip maker's): its value
// becomes the one every platform offers.
struct Arguments {
    std::vector<std::string> run;
    std::optional<std::string> recordedTrace;
    std::optional<std::string> recordedImage;
};

Arguments MapArguments(const std::vector<std::string> &recorded) {
    Arguments arguments;
    bool optionsEnded = false;
    for (size_t i = 0; i < recorded.size(); ++i) {
        const std::string &argument = recorded[i];
        const bool option = !optionsEnded && !argument.empty() && argument.front() == '-';
        arguments.run.push_back(argument);
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (option && (argument == "--bench-channel" || argument == "--bench-run") &&
                   i + 1 < recorded.size()) {
            // A bench's worker told its bench how it went on a channel that the replay has not, and
            // named the bench's run in its history line, which the replay does not write.
            arguments.run.pop_back();
            ++i;
        } else if (option &&
                   (argument == "--trace" || argument == "--serial" || argument == "--path" ||
                    argument == "--host-library") &&
                   i + 1 < recorded.size()) {
            const std::string &value = recorded[++i];
            if (argument == "--trace") {
                arguments.recordedTrace = value;
                arguments.run.push_back(ReplayPath(value, kForeignTraceFolder));
            } else if (argument == "--host-library") {
                arguments.run.push_back(kBuiltInHostLibrary);
            } else {
                arguments.run.push_back(value);
            }
        } else if (!option && !argument.empty()) {
            arguments.recordedImage = argument;
            arguments.run.back() = ReplayPath(argument, kForeignImageFolder);
        }
    }
    return arguments;
}

bool WriteFile(const fs::path &path, const std::string &content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    return static_cast<bool>(file);
}

std::string ReadFile(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The image of `size` bytes as the trace's ISP_Update packets carry it: the packets after
// SetBlockIndex b, to the same address, fill block b in order. *held counts the image's bytes
// that some packet carried; *firstHeld says whether its first byte was among them.
std::vector<uint8_t> RebuildImage(const Trace &trace, int64_t size, int64_t *held, bool *firstHeld) {
    std::vector<uint8_t> image(static_cast<size_t>(size), kFillByte);
    std::vector<bool> carried(static_cast<size_t>(size), false);
    std::optional<int64_t> block;
    int64_t packet = 0;
    int64_t bootloader = -1;
    for (const RecordedCall &call : RecordedCalls(trace.lines)) {
        std::vector<uint8_t> bytes;
        int64_t address = 0;
        if (call.function != "HidSmbus_WriteRequest" || !WholeNumber(call.in, "slaveAddress", 0, UINT8_MAX, &address) ||
            !call.in.contains("bytes") || !call.in["bytes"].is_string() ||
            !DecodeHex(call.in["bytes"].get<std::string>(), &bytes) || bytes.empty()) {
            continue;
        }
        if (bytes.size() == kSetBlockIndexLength && bytes[0] == kSetBlockIndexCommand) {
            block = bytes[1];
            packet = 0;
            bootloader = address;
        } else if (bytes.size() == kIspUpdateHeader + kPacketSizeBytes && bytes[0] == kIspUpdateCommand &&
                   bytes[1] == kPacketSizeBytes && block && address == bootloader && packet < kPacketsPerBlock) {
            const int64_t offset = *block * kBlockSizeBytes + packet * kPacketSizeBytes;
            for (int64_t i = 0; i < kPacketSizeBytes && offset + i < size; ++i) {
                image[static_cast<size_t>(offset + i)] = bytes[kIspUpdateHeader + static_cast<size_t>(i)];
                carried[static_cast<size_t>(offset + i)] = true;
            }
            ++packet;
        }
    }
    *held = std::count(carried.begin(), carried.end(), true);
    *firstHeld = !carried.empty() && carried[0];
    return image;
}

// The image's first byte, the new firmware's minor version, as the recorded run showed it on
// standard output ("Updating to FW version 1.N", updater/installation.cpp), if it did.
std::optional<uint8_t> ShownVersion(const Trace &trace) {
    static const std::string kAnnounced = "Updating to FW version 1.";
    for (const TraceLine &line : trace.lines) {
        if (!line.value.contains("stream") || line.value["stream"] != "stdout" || !line.value.contains("text") ||
            !line.value["text"].is_string()) {
            continue;
        }
        const std::string text = line.value["text"].get<std::string>();
        const size_t at = text.find(kAnnounced);
        if (at == std::string::npos) {
            continue;
        }
        const size_t digits = at + kAnnounced.size();
        const size_t end = text.find_first_not_of("0123456789", digits);
        const std::string number = text.substr(digits, end == std::string::npos ? std::string::npos : end - digits);
        if (!number.empty() && number.size() <= 3 && std::stoi(number) <= UINT8_MAX) {
            return static_cast<uint8_t>(std::stoi(number));
        }
    }
    return std::nullopt;
}

// The recorded run's length in seconds: the time of its last line.
double RecordedSeconds(const Trace &trace) {
    for (auto line = trace.lines.rbegin(); line != trace.lines.rend(); ++line) {
        if (line->value.contains("t") && line->value["t"].is_number()) {
            return line->value["t"].get<double>() / kMillisecondsPerSecond;
        }
    }
    return 0.0;
}

int Prepare(const std::string &tracePath, const fs::path &work, const char *givenImage) {
    Trace trace;
    if (!LoadTrace(tracePath, &trace)) {
        return kExitUnusable;
    }
    const fs::path run = work / "run";
    fs::create_directories(run);
    const Arguments arguments = MapArguments(trace.args);
    std::string joined;
    for (const std::string &argument : arguments.run) {
        joined += argument;
        joined += '\0';
    }
    if (arguments.recordedTrace) {
        fs::create_directories((run / ReplayPath(*arguments.recordedTrace, kForeignTraceFolder)).parent_path());
    }
    const int limit = kTimeLimitMarginSeconds + static_cast<int>(std::ceil(kTimeLimitFactor * RecordedSeconds(trace)));
    if (!WriteFile(work / "arguments", joined) || !WriteFile(work / "time-limit", std::to_string(limit) + "\n")) {
        std::fprintf(stderr, "replay: cannot write into %s\n", work.c_str());
        return kExitUnusable;
    }

    const Json *image = ImageLine(trace);
    if (image == nullptr) {
        if (givenImage != nullptr) {
            std::fprintf(stderr,
                         "replay: the trace has no image line (the run listed units, or ended before its image was "
                         "checked): %s is not used\n",
                         givenImage);
        }
        return kExitMatched;
    }
    int64_t size = 0;
    if (!(*image).contains("path") || !(*image)["path"].is_string() ||
        !WholeNumber(*image, "size", 1, kMaxImageSizeBytes, &size)) {
        std::fprintf(stderr, "replay: %s: the image line has no path or no size from 1 to %lld bytes\n",
                     tracePath.c_str(), static_cast<long long>(kMaxImageSizeBytes));
        return kExitUnusable;
    }
    const std::string path = ReplayPath((*image)["path"].get<std::string>(), kForeignImageFolder);
    const fs::path placed = run / path;
    fs::create_directories(placed.parent_path());
    if (givenImage != nullptr) {
        std::error_code error;
        fs::copy_file(givenImage, placed, fs::copy_options::overwrite_existing, error);
        if (error) {
            std::fprintf(stderr, "replay: cannot copy %s: %s\n", givenImage, error.message().c_str());
            return kExitUnusable;
        }
    } else {
        int64_t held = 0;
        bool firstHeld = false;
        std::vector<uint8_t> rebuilt = RebuildImage(trace, size, &held, &firstHeld);
        if (held < size) {
            // The bytes never sent cannot matter: the program sends image bytes only in the calls
            // the trace holds (one more call is a difference), and shows none of them but the
            // first, the version, which is taken as the run showed it.
            const std::optional<uint8_t> shown = firstHeld ? std::nullopt : ShownVersion(trace);
            if (shown) {
                rebuilt[0] = *shown;
            }
            std::printf("replay: the trace holds %lld of the image's %lld bytes (the recorded run did not send it "
                        "whole); the bytes it never sent are 0x%02X here%s. They cannot change the replay: the "
                        "program sends image bytes only in the recorded calls and shows none but the version. The "
                        "image's SHA-256 is not checked; to check it, give the image (%s in the recorded run): "
                        "bash scripts/replay.sh TRACE IMAGE\n",
                        static_cast<long long>(held), static_cast<long long>(size), static_cast<unsigned>(kFillByte),
                        shown ? ", and its first byte the version the run showed" : "",
                        (*image)["path"].get<std::string>().c_str());
            if (!WriteFile(work / "image.partial", std::to_string(held) + "\n")) {
                std::fprintf(stderr, "replay: cannot write into %s\n", work.c_str());
                return kExitUnusable;
            }
        }
        if (!WriteFile(placed, std::string(rebuilt.begin(), rebuilt.end()))) {
            std::fprintf(stderr, "replay: cannot write %s\n", placed.c_str());
            return kExitUnusable;
        }
    }
    bool written = WriteFile(work / "image.path", path + "\n") && WriteFile(work / "image.size", std::to_string(size) + "\n");
    if ((*image).contains("sha256") && (*image)["sha256"].is_string()) {
        written = written && WriteFile(work / "image.sha256", (*image)["sha256"].get<std::string>() + "  " + path + "\n");
    }
    if (!written) {
        std::fprintf(stderr, "replay: cannot write into %s\n", work.c_str());
        return kExitUnusable;
    }
    return kExitMatched;
}

// One difference from the trace, at the line of the trace where it shows.
struct Difference {
    size_t line;
    std::string what;
};

// Text as a JSON string: quoted, with its control characters escaped.
std::string Quoted(const std::string &text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ReplaceAll(std::string *text, const std::string &from, const std::string &to) {
    if (from.empty() || from == to) {
        return;
    }
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

struct Written {
    size_t line;
    std::string text;
};

// What the program wrote at `offset` for comparison with `expected`: as many bytes as that,
// then on to the end of the line, at most kShownBytes.
std::string Piece(const std::string &actual, size_t offset, size_t expected) {
    if (offset >= actual.size()) {
        return std::string();
    }
    size_t end = std::min(actual.size(), offset + expected);
    if (end == offset || actual[end - 1] != '\n') {
        const size_t lineEnd = actual.find('\n', end);
        end = lineEnd == std::string::npos ? actual.size() : lineEnd + 1;
    }
    return actual.substr(offset, std::min(end - offset, kShownBytes));
}

// The first place where the program's output on `stream` leaves the recorded texts.
std::optional<Difference> CompareStream(const char *stream, const std::vector<Written> &recorded,
                                        const std::string &output, size_t endLine) {
    const std::string actual = AsTraceText(output);
    size_t offset = 0;
    for (const Written &written : recorded) {
        if (actual.compare(offset, written.text.size(), written.text) == 0) {
            offset += written.text.size();
            continue;
        }
        const std::string piece = Piece(actual, offset, written.text.size());
        return Difference{written.line, std::string(stream) + ": recorded " + Quoted(written.text) +
                                            ", the program wrote " +
                                            (piece.empty() ? std::string("nothing more") : Quoted(piece))};
    }
    if (offset < actual.size()) {
        return Difference{endLine, std::string(stream) + ": the program wrote more than recorded: " +
                                       Quoted(Piece(actual, offset, 0))};
    }
    return std::nullopt;
}

// The replay library's verdict: nothing when every call matched.
std::optional<Difference> ReportedDifference(const std::string &report, size_t endLine, int status) {
    static const std::string kDifference = "difference at trace line ";
    static const std::string kMatch = "match:";
    std::stringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, kDifference.size(), kDifference) == 0) {
            const size_t colon = line.find(": ", kDifference.size());
            const std::string number = line.substr(kDifference.size(), colon - kDifference.size());
            const size_t at = number.find_first_not_of("0123456789") == std::string::npos && !number.empty()
                                  ? static_cast<size_t>(std::stoull(number))
                                  : endLine;
            return Difference{at, "calls: " + (colon == std::string::npos ? line : line.substr(colon + 2))};
        }
        if (line.compare(0, kMatch.size(), kMatch) == 0) {
            return std::nullopt;
        }
    }
    return Difference{endLine, "calls: the replay's library gave no verdict: the program did not end normally (exit "
                               "status " + std::to_string(status) + ") or did not load it"};
}

int Compare(const std::string &tracePath, const fs::path &work, int status) {
    Trace trace;
    if (!LoadTrace(tracePath, &trace)) {
        return kExitUnusable;
    }
    // The recorded paths that the replay changed, as the operator's lines then show them.
    std::vector<std::pair<std::string, std::string>> renamed;
    const Arguments arguments = MapArguments(trace.args);
    if (arguments.recordedTrace) {
        renamed.emplace_back(*arguments.recordedTrace, ReplayPath(*arguments.recordedTrace, kForeignTraceFolder));
    }
    const Json *image = ImageLine(trace);
    if (image != nullptr && (*image).contains("path") && (*image)["path"].is_string()) {
        const std::string path = (*image)["path"].get<std::string>();
        renamed.emplace_back(path, ReplayPath(path, kForeignImageFolder));
    } else if (arguments.recordedImage) {
        renamed.emplace_back(*arguments.recordedImage, ReplayPath(*arguments.recordedImage, kForeignImageFolder));
    }

    std::vector<Written> out;
    std::vector<Written> err;
    std::optional<int64_t> recordedExit;
    size_t endLine = trace.lines.back().number;
    size_t calls = 0;
    for (const TraceLine &line : trace.lines) {
        const Json &value = line.value;
        if (value.contains("call")) {
            ++calls;
        } else if (value.contains("stream") && value.contains("text") && value["text"].is_string()) {
            Written written{line.number, value["text"].get<std::string>()};
            for (const auto &[from, to] : renamed) {
                ReplaceAll(&written.text, from, to);
            }
            (value["stream"] == "stderr" ? err : out).push_back(written);
        } else if (value.contains("exit")) {
            int64_t exit = 0;
            if (WholeNumber(value, "exit", INT32_MIN, INT32_MAX, &exit)) {
                recordedExit = exit;
            }
            endLine = line.number;
        }
    }

    std::vector<Difference> differences;
    if (auto difference = ReportedDifference(ReadFile(work / "report"), endLine, status)) {
        differences.push_back(*difference);
    }
    if (auto difference = CompareStream("stdout", out, ReadFile(work / "stdout"), endLine)) {
        differences.push_back(*difference);
    }
    if (auto difference = CompareStream("stderr", err, ReadFile(work / "stderr"), endLine)) {
        differences.push_back(*difference);
    }
    constexpr int64_t kStatusMask = 0xFF;  // what a parent sees of main's return value
    if (!recordedExit) {
        differences.push_back({endLine, "exit: the trace has no exit line (the recorded run did not end normally); "
                                        "the program's exit status " + std::to_string(status)});
    } else if ((*recordedExit & kStatusMask) != status) {
        differences.push_back({endLine, "exit: recorded " + std::to_string(*recordedExit) + " (exit status " +
                                            std::to_string(*recordedExit & kStatusMask) +
                                            "), the program's exit status " + std::to_string(status)});
    }

    if (differences.empty()) {
        std::printf("replay of %s: matched: %zu calls, %zu output lines (%zu stdout, %zu stderr), exit status %d\n",
                    tracePath.c_str(), calls, out.size() + err.size(), out.size(), err.size(), status);
        return kExitMatched;
    }
    std::stable_sort(differences.begin(), differences.end(),
                     [](const Difference &a, const Difference &b) { return a.line < b.line; });
    std::printf("replay of %s: DIFFERS\n", tracePath.c_str());
    for (size_t i = 0; i < differences.size(); ++i) {
        std::printf("%s at trace line %zu: %s\n", i == 0 ? "first difference" : "also", differences[i].line,
                    differences[i].what.c_str());
    }
    return kExitDiffers;
}

void Usage() {
    std::fputs("usage: replay-tool prepare TRACE WORK [IMAGE]\n"
               "       replay-tool compare TRACE WORK STATUS\n",
               stderr);
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() >= 3 && arguments.size() <= 4 && arguments[0] == "prepare") {
        return Prepare(arguments[1], arguments[2], arguments.size() == 4 ? argv[4] : nullptr);
    }
    if (arguments.size() == 4 && arguments[0] == "compare" &&
        arguments[3].find_first_not_of("0123456789") == std::string::npos && arguments[3].size() <= 3) {
        return Compare(arguments[1], arguments[2], std::stoi(arguments[3]));
    }
    Usage();
    return kExitUnusable;
}
