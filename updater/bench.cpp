#include "updater/bench.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "image/image.h"
#include "platform/console_output.h"
#include "platform/open_file.h"
#include "platform/pause.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/worker_process.h"
#include "updater/console.h"
#include "updater/stages.h"

namespace {

// How often the bench looks for a stop signal while the workers run, and redraws its live lines
// at most: soon enough for an operator's eye and for passing a stop on.
constexpr uint32_t kLookIntervalMs = 50;
// A live line is cut to this, so that it never wraps on an 80-column terminal: a wrapped line
// would throw the redraw's count of lines out.
constexpr size_t kLiveLineColumns = 79;

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// The single update's lines that a worker writes and the bench reads (target/, updater/): the
// operator's own texts, written there once; here only their beginnings are matched.
constexpr char kBannerLine[] = "VELMORAND PAVO-7 FW UPDATE";
constexpr char kPromptLine[] = "Press any key to exit.";
constexpr char kFoundPrefix[] = "Current FW version ";
constexpr char kInBootloaderLine[] = "Already in bootloader";
constexpr char kConnectedLine[] = "PAVO-7 Connected";
constexpr char kNotConnectedLine[] = "PAVO-7 Not Connected";
constexpr char kUpdatingPrefix[] = "Updating to FW version ";
constexpr char kProgressPrefix[] = "Progress: ";
constexpr char kUpdatedPrefix[] = "Updated succesfully to FW version ";
constexpr char kRestartLine[] = "Remove the USB cable and then unplug/replug power cable to reboot the system";
constexpr char kWaitsPrefix[] = "The unit waits in its bootloader";
// A failing step's message: every exit path's begins with one of these.
constexpr const char *kFailurePrefixes[] = {"ERROR: ", "Cannot connect to the PAVO-7", kNotConnectedLine};

constexpr char kFoundBootloader[] = "bootloader";
constexpr char kNothingKnown[] = "-";

bool StartsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// One PAVO-7 of the bench, its worker and what the worker's lines told.
struct Unit {
    uint32_t index = 0;
    std::string serial;
    std::string path;
    std::string name;       // how the bench names it: the serial number, or with its index
    std::string tracePath;  // its worker's trace; empty: none

    WorkerProcess worker;
    bool running = false;
    std::string outPending;  // received, not yet a whole line
    std::string errPending;
    int64_t startedUs = 0;
    int64_t endedUs = 0;
    int exitStatus = -1;

    std::string found = kNothingKnown;  // "1.4", "bootloader"
    std::string step = "starting";      // what it does now, for the live line
    std::string failure;                // the failing step's own message
    bool updated = false;               // it said the update completed
    bool waitsInBootloader = false;
    std::vector<std::string> otherErrors;  // other lines of its standard error
};

using Units = std::vector<std::unique_ptr<Unit>>;

// A bridge that is not updated, and why.
struct Skipped {
    uint32_t index;
    std::string serial;
    std::string reason;
};

// Lists the bridges without opening any: the PAVO-7s into *units, the others into *skipped.
int ListBench(Units *units, std::vector<Skipped> *skipped) {
    uint32_t count = 0;
    if (CountDevices(&count) != 0) {
        return -1;
    }
    for (uint32_t index = 0; index < count; ++index) {
        char serial[kDeviceStringCapacity] = {};
        char path[kDeviceStringCapacity] = {};
        char product[kDeviceStringCapacity] = {};
        // A bridge whose serial number cannot be read is told apart by its path like one without.
        if (ReadSerialNumber(index, serial) != 0) {
            serial[0] = '\0';
        }
        if (ReadListedProduct(index, product) != 0) {
            skipped->push_back({index, serial, "its product string cannot be read"});
        } else if (!IsPavo7Product(product)) {
            skipped->push_back({index, serial, std::string("\"") + product + "\" is not a PAVO-7"});
        } else if (ReadDevicePath(index, path) != 0 || path[0] == '\0') {
            skipped->push_back({index, serial, "its device path cannot be read"});
        } else {
            auto unit = std::make_unique<Unit>();
            unit->index = index;
            unit->serial = serial;
            unit->path = path;
            units->push_back(std::move(unit));
        }
    }
    return 0;
}

// A serial number that names a file as it is: no separator, no character a file system refuses.
bool FitsFileName(const std::string &serial) {
    for (const char c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return !serial.empty() && serial.front() != '.';
}

// Names every unit by its serial number, or by its index where that is shared or empty; true when
// a unit had to be named by its index.
bool NameUnits(Units *units) {
    std::map<std::string, int> bridgesWithSerial;
    for (const auto &unit : *units) {
        ++bridgesWithSerial[unit->serial];
    }
    bool byIndex = false;
    for (const auto &unit : *units) {
        if (unit->serial.empty() || bridgesWithSerial[unit->serial] > 1) {
            unit->name = unit->serial + "#" + std::to_string(unit->index);
            byIndex = true;
        } else {
            unit->name = unit->serial;
        }
    }
    return byIndex;
}

// FILE with "-" and the unit's serial number (or index) put before its extension.
std::string UnitTracePath(const std::string &tracePath, const Unit &unit) {
    const std::string tag =
        unit.name == unit.serial && FitsFileName(unit.serial) ? unit.serial : std::to_string(unit.index);
    const size_t nameStart = tracePath.find_last_of("/\\") == std::string::npos ? 0 : tracePath.find_last_of("/\\") + 1;
    const size_t dot = tracePath.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) {
        return tracePath + "-" + tag;
    }
    return tracePath.substr(0, dot) + "-" + tag + tracePath.substr(dot);
}

// Creates every unit's trace file, as a single update creates its own before any unit is
// touched; on a failure, says why as a single update does, removes the ones created and returns -1.
int CreateTraces(const char *tracePath, const char *imagePath, Units *units) {
    std::vector<std::string> created;
    for (const auto &unit : *units) {
        unit->tracePath = UnitTracePath(tracePath, *unit);
        const char *path = unit->tracePath.c_str();
        std::string reason;
        if (SameFile(path, imagePath)) {
            reason = "it is the image to install";
        } else if (std::FILE *file = OpenFile(path, "wb")) {
            std::fclose(file);
            created.push_back(unit->tracePath);
            continue;
        } else {
            reason = std::strerror(errno);
        }
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: cannot write the trace %s: %s\n", path, reason.c_str());
        for (const std::string &made : created) {
            std::remove(made.c_str());
        }
        return -1;
    }
    return 0;
}

// Starts the unit's worker: this program updating the one unit at the unit's path.
void StartWorker(const std::string &program, const char *imagePath, const char *hostLibrary, Unit *unit) {
    std::vector<std::string> arguments = {program, "--host-library", hostLibrary, "--path", unit->path};
    if (!unit->tracePath.empty()) {
        arguments.insert(arguments.end(), {"--trace", unit->tracePath});
    }
    // The image last, after "--", as it was named: the worker runs in the same working folder.
    arguments.insert(arguments.end(), {"--", imagePath});
    unit->startedUs = MonotonicMicroseconds();
    std::string reason;
    if (program.empty()) {
        reason = "the program's own executable cannot be found";
    } else if (unit->worker.Start(arguments, &reason) == 0) {
        unit->running = true;
        return;
    }
    unit->endedUs = MonotonicMicroseconds();
    unit->failure = "cannot start its worker: " + reason;
    unit->step = unit->failure;
}

// Takes one of the worker's lines (without its line end): what it tells of the unit, and on a
// pipe or a file whether it is passed on.
bool TakeLine(Unit *unit, ConsoleStream stream, const std::string &line) {
    if (line.empty() || line == kBannerLine || line == kPromptLine) {
        // The bench shows its banner and asks for its key once.
        return false;
    }
    if (stream == ConsoleStream::kStdout) {
        if (StartsWith(line, kFoundPrefix)) {
            unit->found = line.substr(std::strlen(kFoundPrefix));
        } else if (line == kInBootloaderLine) {
            unit->found = kFoundBootloader;
        } else if (StartsWith(line, kUpdatingPrefix)) {
            unit->step = "starting the transfer";
        } else if (StartsWith(line, kProgressPrefix)) {
            unit->step = line;
        } else if (StartsWith(line, kUpdatedPrefix)) {
            unit->step = "updated";
            unit->updated = true;
        }
        return true;
    }
    if (line == kConnectedLine) {
        unit->step = "connected";
    } else if (StartsWith(line, kWaitsPrefix)) {
        unit->waitsInBootloader = true;
    } else {
        bool failing = false;
        for (const char *prefix : kFailurePrefixes) {
            failing = failing || StartsWith(line, prefix);
        }
        if (failing && unit->failure.empty()) {
            unit->failure = line;
            unit->step = line;
        } else {
            unit->otherErrors.push_back(line);
        }
    }
    return true;
}

// Takes the whole lines in *pending, each ended by "\n" or "\r" (a progress report); with
// `passOn`, writes each line that is passed on, the unit's name first, in one write.
void TakeLines(Unit *unit, ConsoleStream stream, std::string *pending, bool passOn) {
    size_t start = 0;
    for (size_t end = pending->find_first_of("\r\n"); end != std::string::npos;
         end = pending->find_first_of("\r\n", start)) {
        const std::string line = pending->substr(start, end - start);
        start = end + 1;
        if (TakeLine(unit, stream, line) && passOn) {
            const std::string whole = unit->name + "  " + line + "\n";
            WriteConsole(stream, whole.c_str());
            std::fflush(stream == ConsoleStream::kStdout ? stdout : stderr);
        }
    }
    pending->erase(0, start);
}

std::string Seconds(int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(microseconds) / kMicrosecondsPerSecond);
    return text;
}

// How the unit's update ended, for the summary: "updated" or the failing step's own message.
// A unit is updated once its update said so (a stop that reaches its worker after that ends only
// the worker's key wait).
bool Updated(const Unit &unit) {
    return unit.exitStatus == 0 || unit.updated;
}

std::string Outcome(const Unit &unit) {
    if (Updated(unit)) {
        return "updated";
    }
    if (!unit.failure.empty()) {
        return unit.failure;
    }
    if (unit.waitsInBootloader) {
        return "stopped";
    }
    if (unit.exitStatus > 128) {
        return "ended by signal " + std::to_string(unit.exitStatus - 128);
    }
    if (!unit.otherErrors.empty()) {
        return unit.otherErrors.back();
    }
    return "ended with exit status " + std::to_string(unit.exitStatus);
}

std::string Columns(const std::string &name, const std::string &found, const std::string &image,
                    const std::string &what) {
    char text[kDeviceStringCapacity * 2];
    std::snprintf(text, sizeof text, "%-12s %-11s %-6s %s", name.c_str(), found.c_str(), image.c_str(), what.c_str());
    return text;
}

// The live lines on a terminal: one per unit, redrawn in place.
class LiveLines {
public:
    LiveLines(const Units &units, const std::string &imageVersion) : units_(units), imageVersion_(imageVersion) {
        WriteConsole(ConsoleStream::kStdout, (Columns("SERIAL", "FOUND", "IMAGE", "STEP") + "\n").c_str());
    }

    // Draws the lines again when one of them has changed.
    void Draw() {
        std::vector<std::string> lines;
        for (const auto &unit : units_) {
            std::string line = Columns(unit->name, unit->found, imageVersion_, unit->step);
            if (line.size() > kLiveLineColumns) {
                line.resize(kLiveLineColumns);
            }
            lines.push_back(line);
        }
        if (lines == shown_) {
            return;
        }
        DrawLinesInPlace(lines, shown_.size());
        shown_ = lines;
    }

private:
    const Units &units_;
    std::string imageVersion_;
    std::vector<std::string> shown_;
};

// Runs every unit's worker to its end, showing what they say; passes a stop signal on to them.
// True when a stop signal came meanwhile.
bool RunWorkers(const Units &units, const char *imagePath, const char *hostLibrary, const std::string &imageVersion,
                bool live) {
    // Held for as long as workers run: a stop signal is passed on to them, and the bench then
    // waits for them to stop at their safe points and shows how each ended.
    const HeldStops heldStops;
    // What the bench said so far is out before the first unit's line, each in writes of its own.
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string program = OwnExecutable();
    for (const auto &unit : units) {
        StartWorker(program, imagePath, hostLibrary, unit.get());
    }
    std::optional<LiveLines> liveLines;
    if (live) {
        liveLines.emplace(units, imageVersion);
        liveLines->Draw();
    }
    bool stopPassedOn = false;
    for (;;) {
        std::vector<WorkerProcess *> running;
        for (const auto &unit : units) {
            if (unit->running) {
                running.push_back(&unit->worker);
            }
        }
        if (running.empty()) {
            break;
        }
        WorkerProcess::Await(running, kLookIntervalMs);
        for (const auto &unit : units) {
            if (!unit->running) {
                continue;
            }
            const bool pipesEnded = unit->worker.ReadAvailable(&unit->outPending, &unit->errPending);
            TakeLines(unit.get(), ConsoleStream::kStdout, &unit->outPending, !live);
            TakeLines(unit.get(), ConsoleStream::kStderr, &unit->errPending, !live);
            if (pipesEnded) {
                // A last line without its line end.
                unit->outPending += "\n";
                unit->errPending += "\n";
                TakeLines(unit.get(), ConsoleStream::kStdout, &unit->outPending, !live);
                TakeLines(unit.get(), ConsoleStream::kStderr, &unit->errPending, !live);
                unit->exitStatus = unit->worker.WaitForEnd();
                unit->endedUs = MonotonicMicroseconds();
                unit->running = false;
                unit->step = Outcome(*unit);
            }
        }
        // A terminal's Ctrl+C or hang-up has reached every worker already; a stop sent to this
        // program alone is passed on, once.
        if (StopRequested() && !stopPassedOn) {
            stopPassedOn = true;
            if (!StopReachedWorkers()) {
                // Not to a unit whose update has completed: there it would only cut the worker's
                // end short (its trace's last line).
                for (const auto &unit : units) {
                    if (unit->running && !unit->updated) {
                        unit->worker.Stop();
                    }
                }
            }
        }
        if (liveLines) {
            liveLines->Draw();
        }
    }
    return StopRequested();
}

// The summary table on standard output, then on standard error the units not updated and those
// left waiting in their bootloader.
void WriteSummary(const Units &units, const std::string &imageVersion) {
    // The outcome column as wide as its longest entry, so that the times line up after it.
    size_t outcomeWidth = std::strlen("OUTCOME");
    for (const auto &unit : units) {
        outcomeWidth = std::max(outcomeWidth, Outcome(*unit).size());
    }
    const auto padded = [outcomeWidth](std::string text) { return text.append(outcomeWidth - text.size(), ' '); };
    std::string table = Columns("SERIAL", "FOUND", "IMAGE", padded("OUTCOME")) + "  TOOK\n";
    std::string failed;
    std::string waiting;
    bool anyUpdated = false;
    for (const auto &unit : units) {
        table += Columns(unit->name, unit->found, imageVersion, padded(Outcome(*unit))) + "  " +
                 Seconds(unit->endedUs - unit->startedUs) + "\n";
        if (Updated(*unit)) {
            anyUpdated = true;
            continue;
        }
        failed += (failed.empty() ? "" : ", ") + unit->name;
        if (unit->waitsInBootloader) {
            waiting += (waiting.empty() ? "" : ", ") + unit->name;
        }
    }
    WriteConsole(ConsoleStream::kStdout, "\n");
    WriteConsole(ConsoleStream::kStdout, table.c_str());
    if (anyUpdated) {
        PrintConsole(ConsoleStream::kStdout, "\n%s.\n", kRestartLine);
    }
    std::fflush(stdout);
    if (!failed.empty()) {
        PrintConsole(ConsoleStream::kStderr, "Not updated: %s.\n", failed.c_str());
    }
    if (!waiting.empty()) {
        PrintConsole(ConsoleStream::kStderr,
                     "Waiting in their bootloader: %s. Run pavo7-update --all again to finish them.\n",
                     waiting.c_str());
    }
}

// On a terminal, the lines of standard error that the live lines did not show, of the units not
// updated: what a single update would have shown about its failure besides its message (a node
// without permission, an image changed since the start).
void WriteOtherErrors(const Units &units) {
    for (const auto &unit : units) {
        if (Updated(*unit)) {
            continue;
        }
        for (const std::string &line : unit->otherErrors) {
            PrintConsole(ConsoleStream::kStderr, "%s  %s\n", unit->name.c_str(), line.c_str());
        }
    }
}

}  // namespace

BenchOutcome UpdateEveryUnit(const char *imagePath, const char *tracePath, const char *hostLibrary,
                             RunRecord *record) {
    AnnouncedImage image;
    if (CheckImage(imagePath, &image, record) != 0) {
        return BenchOutcome::kNotAllUpdated;
    }
    Units units;
    std::vector<Skipped> skipped;
    const bool listed = ListBench(&units, &skipped) == 0;
    for (const Skipped &bridge : skipped) {
        PrintConsole(ConsoleStream::kStderr, "Skipped bridge %u%s%s: %s.\n", static_cast<unsigned>(bridge.index),
                     bridge.serial.empty() ? "" : " ", bridge.serial.c_str(), bridge.reason.c_str());
    }
    if (!listed || units.empty()) {
        // As a single update that finds no bridge to open.
        WriteConsole(ConsoleStream::kStderr, kCannotOpenDevice);
        ExitPrompt();
        return BenchOutcome::kNotAllUpdated;
    }
    if (NameUnits(&units)) {
        WriteConsole(ConsoleStream::kStderr,
                     "Units whose bridges share a serial number or have none are named by their index\n"
                     "and cannot be chosen with --serial: --list shows their device paths, for --path.\n");
    }
    if (tracePath != nullptr && CreateTraces(tracePath, imagePath, &units) != 0) {
        return BenchOutcome::kTraceUnwritable;
    }

    const std::string imageVersion = ImageVersionText(image.version);
    const bool live = StdoutTakesCursorControl();
    const bool stopped = RunWorkers(units, imagePath, hostLibrary, imageVersion, live);
    if (live) {
        WriteOtherErrors(units);
    }
    WriteSummary(units, imageVersion);

    bool allUpdated = true;
    for (const auto &unit : units) {
        allUpdated = allUpdated && Updated(*unit);
    }
    // A stopped bench ends without a key wait, as a stopped update does.
    if (!stopped) {
        ExitPrompt();
    }
    return allUpdated ? BenchOutcome::kAllUpdated : BenchOutcome::kNotAllUpdated;
}
