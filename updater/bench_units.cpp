/*
 * Turns the output of each unit's worker process into fields of its BenchUnit, and those fields
 * into passed-on lines, live lines and a summary. Bridges are listed and named first. StartWorker
 * then launches a process, and TakeWorkerOutput is called repeatedly until it returns true; the
 * exit status and the final outcome are settled only then. In between, raw bytes collect in three
 * pending buffers, which are drained line by line: channel lines become events, console lines are
 * filtered, kept or passed on. NameUnits must run before anything that builds a trace path or a
 * finishing command, because both compare the unit's name with its serial number.
 */
#include "updater/bench_units.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "bridge/bridge.h"
#include "image/image.h"
#include "platform/console_output.h"
#include "platform/open_file.h"
#include "platform/pause.h"
#include "target/update_firmware.h"
#include "updater/console.h"
#include "updater/stages.h"
#include "updater/worker_events.h"

namespace {

// A live line is cut to this, so that it never wraps on an 80-column terminal.
constexpr size_t kLiveLineColumns = 79;

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// A worker's line that the bench shows once for all units, or not at all.
bool BenchShowsItself(const std::string &line) {
    // TakeLines hands lines over without their end, while kExitPrompt carries its newline, so one
    // is put back before comparing.
    const std::string whole = line + "\n";
    // A "\r\n" ending is split at both characters, so "PAVO-7 Connected\r\n" arrives as its text
    // and then an empty line; empty lines are dropped here.
    return line.empty() || whole == kBannerLine || whole == kExitPrompt;
}

// The text without the line end it was written with.
std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Folds one event into the unit. The step is overwritten as the work goes on, while the connected,
// found, advice and failure fields stay for Outcome and the summary.
void TakeEvent(BenchUnit *unit, const WorkerEvent &event) {
    switch (event.kind) {
    case WorkerEvent::Kind::kUnknown:
        break;
    case WorkerEvent::Kind::kConnected:
        unit->step = "connected";
        unit->connected = WithoutLineEnd(event.text);
        break;
    case WorkerEvent::Kind::kFound:
        unit->found = event.firmware;
        break;
    case WorkerEvent::Kind::kTransfer:
        unit->step = "starting the transfer";
        break;
    case WorkerEvent::Kind::kBlock:
        // The checks come before the casts to uint8_t: an index of 300 would otherwise wrap to 44
        // and show a false position. A report out of range leaves the previous step standing.
        if (event.blockIndex >= 0 && event.blockIndex < event.blockCount && event.blockCount <= UINT8_MAX) {
            char line[kProgressLineSize];
            FormatProgressLine(static_cast<uint8_t>(event.blockIndex), static_cast<uint8_t>(event.blockCount), line);
            unit->step = WithoutLineEnd(line);
        }
        break;
    case WorkerEvent::Kind::kAdvice:
        unit->waitsInBootloader = true;
        unit->advice = WithoutLineEnd(event.text);
        break;
    case WorkerEvent::Kind::kEnded:
        // Any other outcome text changes nothing, so the unit is then judged by its exit status
        // and its error lines. A stop leaves the step alone until TakeWorkerOutput sets it at the
        // end.
        if (event.outcome == "updated") {
            unit->updated = true;
            unit->step = "updated";
        } else if (event.outcome == "stopped") {
            unit->stopped = true;
        } else if (event.outcome == "failed") {
            unit->failedStep = event.step;
            unit->failure = WithoutLineEnd(event.text);
            unit->step = unit->failure;
        }
        break;
    }
}

// Takes the whole lines in *pending, each ended by "\n" (or "\r": a progress report), handing
// each to `take`.
template <typename Take>
void TakeLines(std::string *pending, Take take) {
    size_t start = 0;
    for (size_t end = pending->find_first_of("\r\n"); end != std::string::npos;
         end = pending->find_first_of("\r\n", start)) {
        take(pending->substr(start, end - start));
        start = end + 1;
    }
    // What follows the last line end stays for the next read: "ab\ncd" hands over "ab" and keeps
    // "cd". With no line end at all, start is still 0 and nothing is erased.
    pending->erase(0, start);
}

// Order is kept within each stream only: all pending channel events are taken first, then standard
// output, then standard error.
void TakeStreams(BenchUnit *unit, bool passOn) {
    TakeLines(&unit->channelPending, [unit](const std::string &line) { TakeEvent(unit, ReadWorkerEvent(line)); });
    for (const ConsoleStream stream : {ConsoleStream::kStdout, ConsoleStream::kStderr}) {
        std::string *pending = stream == ConsoleStream::kStdout ? &unit->outPending : &unit->errPending;
        TakeLines(pending, [unit, stream, passOn](const std::string &line) {
            if (BenchShowsItself(line)) {
                return;
            }
            // Kept even when lines are not passed on, since Outcome and WriteOtherErrors search
            // them after the worker has ended.
            if (stream == ConsoleStream::kStderr) {
                unit->errLines.push_back(line);
            }
            if (passOn) {
                // Name, text and newline go out as one string, and the flush keeps the line from
                // lingering in the stdio buffer when output goes to a pipe or a file.
                const std::string whole = unit->name + "  " + line + "\n";
                WriteConsole(stream, whole.c_str());
                std::fflush(stream == ConsoleStream::kStdout ? stdout : stderr);
            }
        });
    }
}

}  // namespace

// Appends to *bridges without clearing it. No bridges attached is a success that adds nothing.
int ListBridges(std::vector<ListedBridge> *bridges) {
    uint32_t count = 0;
    if (CountDevices(&count) != 0) {
        return -1;
    }
    for (uint32_t index = 0; index < count; ++index) {
        char serial[kDeviceStringCapacity] = {};
        char path[kDeviceStringCapacity] = {};
        char again[kDeviceStringCapacity] = {};
        char product[kDeviceStringCapacity] = {};
        ListedBridge bridge;
        bridge.index = index;
        // An empty path counts as unread, because the path is what the worker is later told to
        // open.
        const bool pathRead = ReadDevicePath(index, path) == 0 && path[0] != '\0';
        // A bridge whose serial number cannot be read is told apart by its path like one without.
        if (ReadSerialNumber(index, serial) != 0) {
            serial[0] = '\0';
        }
        const bool productRead = ReadListedProduct(index, product) == 0;
        // The path read last once more: the same, and the strings read between are this bridge's.
        if (pathRead && (ReadDevicePath(index, again) != 0 || std::strcmp(path, again) != 0)) {
            // If the bridge at index 1 is pulled out after its path was read, the next one may
            // move to index 1 and supply the serial number; the changed path reveals it. A bridge
            // without a readable path cannot be checked this way, but it is never marked as a
            // PAVO-7 below.
            continue;
        }
        bridge.serial = serial;
        bridge.path = pathRead ? path : "";
        // The product is judged before the path, so an unreadable path is given as the reason only
        // for a bridge known to be a PAVO-7.
        if (!productRead) {
            bridge.notUpdated = "its product string cannot be read";
        } else if (!IsPavo7Product(product)) {
            bridge.notUpdated = std::string("\"") + product + "\" is not a PAVO-7";
        } else if (!pathRead) {
            bridge.notUpdated = "its device path cannot be read";
        } else {
            bridge.pavo7 = true;
        }
        bridges->push_back(bridge);
    }
    return 0;
}

bool NameUnits(const BenchUnits &units) {
    // Counting needs a pass of its own, as the first of two units sharing a serial number must get
    // its index too. Serials A, A, B at indexes 0, 1, 2 become "A#0", "A#1" and "B".
    std::map<std::string, int> bridgesWithSerial;
    for (const auto &unit : units) {
        ++bridgesWithSerial[unit->serial];
    }
    bool byIndex = false;
    for (const auto &unit : units) {
        if (unit->serial.empty() || bridgesWithSerial[unit->serial] > 1) {
            // The "#" makes the name differ from the serial number. UnitTracePath and
            // FinishCommand rely on that difference to know that the serial number does not pick
            // out this unit alone.
            unit->name = unit->serial + "#" + std::to_string(unit->index);
            byIndex = true;
        } else {
            unit->name = unit->serial;
        }
    }
    return byIndex;
}

namespace {

// A serial number that names a file as it is: no separator, no character a file system refuses.
bool FitsFileName(const std::string &serial) {
    for (const char c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) {
            return false;
        }
    }
    // An empty serial number passes the loop untested, so it is refused here, as is a leading dot.
    return !serial.empty() && serial.front() != '.';
}

}  // namespace

std::string UnitTracePath(const std::string &tracePath, const BenchUnit &unit) {
    // The index stands in when the serial number is shared, empty or unfit for a file name.
    const std::string tag =
        unit.name == unit.serial && FitsFileName(unit.serial) ? unit.serial : std::to_string(unit.index);
    const size_t nameStart = tracePath.find_last_of("/\\") == std::string::npos ? 0 : tracePath.find_last_of("/\\") + 1;
    const size_t dot = tracePath.find_last_of('.');
    // A dot counts as the start of an extension only inside the file name and not as its first
    // character. "out/run.log" with tag 3 becomes "out/run-3.log", but "a.b/trace" becomes
    // "a.b/trace-3" and ".trace" becomes ".trace-3".
    if (dot == std::string::npos || dot <= nameStart) {
        return tracePath + "-" + tag;
    }
    return tracePath.substr(0, dot) + "-" + tag + tracePath.substr(dot);
}

int CreateUnitTrace(const char *tracePath, const char *imagePath, BenchUnit *unit) {
    unit->tracePath = UnitTracePath(tracePath, *unit);
    const char *path = unit->tracePath.c_str();
    std::string reason;
    // Tested before the open, because mode "wb" empties an existing file and would destroy the
    // image.
    if (SameFile(path, imagePath)) {
        reason = "it is the image to install";
    } else if (std::FILE *file = OpenFile(path, "wb")) {
        // The file is opened only to create or empty it; the worker receives its path through
        // --trace.
        std::fclose(file);
        return 0;
    } else {
        reason = std::strerror(errno);
    }
    PrintConsole(ConsoleStream::kStderr, "pavo7-update: cannot write the trace %s: %s\n", path, reason.c_str());
    return -1;
}

// Reports a failed start through the unit rather than a return value: running stays false and the
// failure text is set, so the summary can treat it like any other failed try.
void StartWorker(const std::string &program, const char *imagePath, const char *hostLibrary, const std::string &runId,
                 BenchUnit *unit) {
    std::vector<std::string> arguments = {program, "--host-library", hostLibrary, kBenchRunOption, runId,
                                          "--path", unit->path};
    if (!unit->tracePath.empty()) {
        arguments.insert(arguments.end(), {"--trace", unit->tracePath});
    }
    // The image last, after "--", as it was named: the worker runs in the same working folder.
    arguments.insert(arguments.end(), {"--", imagePath});
    // Taken before the checks, so that a worker that never started still has a valid duration.
    unit->startedUs = MonotonicMicroseconds();
    std::string reason;
    if (program.empty()) {
        reason = "the program's own executable cannot be found";
    } else if (unit->worker.Start(arguments, kBenchChannelOption, &reason) == 0) {
        unit->running = true;
        return;
    }
    unit->endedUs = MonotonicMicroseconds();
    unit->failure = "cannot start its worker: " + reason;
    unit->step = unit->failure;
}

// Meant for a running unit; false means that more output may come and the call has to be repeated.
bool TakeWorkerOutput(BenchUnit *unit, bool passOn) {
    const bool pipesEnded = unit->worker.ReadAvailable(&unit->outPending, &unit->errPending, &unit->channelPending);
    TakeStreams(unit, passOn);
    if (!pipesEnded) {
        return false;
    }
    // A last line without its line end.
    unit->outPending += "\n";
    // Where nothing was left over, the added newline only makes an empty line, which
    // BenchShowsItself drops.
    unit->errPending += "\n";
    unit->channelPending += "\n";
    TakeStreams(unit, passOn);
    // Waiting only after the pipes have ended means that the worker cannot be stuck writing to a
    // full pipe while this side waits for it.
    unit->exitStatus = unit->worker.WaitForEnd();
    unit->endedUs = MonotonicMicroseconds();
    unit->running = false;
    // Comes last, as Outcome may need the exit status and the final error lines.
    unit->step = Outcome(*unit);
    return true;
}

// A unit is updated once its update said so (a stop that reaches its worker after that ends only
// the worker's key wait).
bool Updated(const BenchUnit &unit) {
    return unit.updated;
}

// The order of the tests is the precedence: an update that succeeded outweighs a later stop or a
// bad exit status, and a specific failure message outweighs "stopped". Before the worker has
// ended, the exit status is still -1 and the answer is not final.
std::string Outcome(const BenchUnit &unit) {
    if (unit.updated) {
        return "updated";
    }
    if (!unit.failure.empty()) {
        return unit.failure;
    }
    if (unit.stopped) {
        return "stopped";
    }
    // Statuses above 128 follow the shell's convention of 128 plus the signal number, so 137 reads
    // as signal 9.
    if (unit.exitStatus > 128) {
        return "ended by signal " + std::to_string(unit.exitStatus - 128);
    }
    // Ended before its update began (an image changed since the start): its last word.
    for (auto line = unit.errLines.rbegin(); line != unit.errLines.rend(); ++line) {
        if (*line != unit.advice && *line != unit.connected) {
            return *line;
        }
    }
    return "ended with exit status " + std::to_string(unit.exitStatus);
}

std::string FinishCommand(const BenchUnit &unit, const std::string &imagePath) {
    return unit.name == unit.serial ? UpdateCommand(unit.serial.c_str(), nullptr, imagePath)
                                    : UpdateCommand(nullptr, unit.path.c_str(), imagePath);
}

std::string Seconds(int64_t microseconds) {
    char text[32];
    // One decimal is kept: 12345678 microseconds give "12.3 s".
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(microseconds) / kMicrosecondsPerSecond);
    return text;
}

std::string Columns(const std::string &name, const std::string &found, const std::string &image,
                    const std::string &what) {
    char text[kDeviceStringCapacity * 2];
    // The widths are minimums: a longer name pushes the later columns right instead of being cut.
    // Only the buffer's size limits the row.
    std::snprintf(text, sizeof text, "%-12s %-11s %-6s %s", name.c_str(), found.c_str(), image.c_str(), what.c_str());
    return text;
}

std::string LiveLine(std::string line) {
    if (line.size() > kLiveLineColumns) {
        line.resize(kLiveLineColumns);
    }
    return line;
}

bool TriedAgainLater(const std::vector<const BenchUnit *> &units, size_t at) {
    // The search starts one past `at`, so a try never matches itself, and the last try gets an
    // empty range and false. `at` must be a valid index.
    return std::any_of(units.begin() + static_cast<std::ptrdiff_t>(at) + 1, units.end(),
                       [&](const BenchUnit *later) { return later->name == units[at]->name; });
}

void WriteSummary(const std::vector<const BenchUnit *> &units, const std::string &imageVersion,
                  const std::string &imagePath, const char *finishEveryOne) {
    // The outcome column as wide as its longest entry, so that the times line up after it.
    size_t outcomeWidth = std::strlen("OUTCOME");
    for (const BenchUnit *unit : units) {
        outcomeWidth = std::max(outcomeWidth, Outcome(*unit).size());
    }
    // The subtraction is unsigned, so a text longer than outcomeWidth would wrap to a huge count.
    // Whatever is padded here must have been measured above.
    const auto padded = [outcomeWidth](std::string text) { return text.append(outcomeWidth - text.size(), ' '); };
    std::string table = Columns("SERIAL", "FOUND", "IMAGE", padded("OUTCOME")) + "  TOOK\n";
    std::string failed;
    std::string waiting;
    std::string commands;
    bool anyUpdated = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const BenchUnit *unit = units[i];
        table += Columns(unit->name, unit->found, imageVersion, padded(Outcome(*unit))) + "  " +
                 Seconds(unit->endedUs - unit->startedUs) + "\n";
        // A unit that fails once and is updated on its second try gets two rows but is not listed
        // as failed. If the later try fails instead, that one lists it.
        if (Updated(*unit)) {
            anyUpdated = true;
            continue;
        }
        if (TriedAgainLater(units, i)) {
            continue;  // its last try says what became of it
        }
        failed += (failed.empty() ? "" : ", ") + unit->name;
        if (unit->waitsInBootloader) {
            waiting += (waiting.empty() ? "" : ", ") + unit->name;
            commands += "  " + FinishCommand(*unit, imagePath) + "\n";
        }
    }
    WriteConsole(ConsoleStream::kStdout, "\n");
    WriteConsole(ConsoleStream::kStdout, table.c_str());
    if (anyUpdated) {
        // The single update's own line, without its line ends.
        PrintConsole(ConsoleStream::kStdout, "\n%s.\n", WithoutLineEnd(kRestartLine).c_str());
    }
    // Pushes the table out before anything goes to standard error, so that the two keep their
    // order when they share a terminal.
    std::fflush(stdout);
    if (!failed.empty()) {
        PrintConsole(ConsoleStream::kStderr, "Not updated: %s.\n", failed.c_str());
    }
    if (!waiting.empty()) {
        PrintConsole(ConsoleStream::kStderr, "Waiting in their bootloader: %s. %s one at a time:\n%s", waiting.c_str(),
                     finishEveryOne, commands.c_str());
    }
}

void WriteOtherErrors(const BenchUnit &unit) {
    if (Updated(unit)) {
        return;
    }
    for (const std::string &line : unit.errLines) {
        // The failure is already in the table, the advice is covered by the summary's commands,
        // and the connected line reports no error; the rest is printed under the unit's name.
        if (line != unit.failure && line != unit.advice && line != unit.connected) {
            PrintConsole(ConsoleStream::kStderr, "%s  %s\n", unit.name.c_str(), line.c_str());
        }
    }
}
