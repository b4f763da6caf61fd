#include "updater/bench.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/console_output.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/worker_process.h"
#include "updater/bench_units.h"
#include "updater/console.h"
#include "updater/stages.h"

namespace {

// How often the bench looks for a stop signal while the workers run, and redraws its live lines
// at most: soon enough for an operator's eye and for passing a stop on.
constexpr uint32_t kLookIntervalMs = 50;

// Lists the bridges without opening any: the PAVO-7s into *units, the others named as skipped.
int ListBench(BenchUnits *units) {
    std::vector<ListedBridge> bridges;
    if (ListBridges(&bridges) != 0) {
        return -1;
    }
    for (const ListedBridge &bridge : bridges) {
        if (!bridge.pavo7) {
            PrintConsole(ConsoleStream::kStderr, "Skipped bridge %u%s%s: %s.\n", static_cast<unsigned>(bridge.index),
                         bridge.serial.empty() ? "" : " ", bridge.serial.c_str(), bridge.notUpdated.c_str());
            continue;
        }
        auto unit = std::make_unique<BenchUnit>();
        unit->index = bridge.index;
        unit->serial = bridge.serial;
        unit->path = bridge.path;
        units->push_back(std::move(unit));
    }
    return 0;
}

// Creates every unit's trace file, as a single update creates its own before any unit is
// touched; on a failure, removes the ones created and returns -1.
int CreateTraces(const char *tracePath, const char *imagePath, const BenchUnits &units) {
    std::vector<std::string> created;
    for (const auto &unit : units) {
        if (CreateUnitTrace(tracePath, imagePath, unit.get()) != 0) {
            for (const std::string &made : created) {
                std::remove(made.c_str());
            }
            return -1;
        }
        created.push_back(unit->tracePath);
    }
    return 0;
}

// The live lines on a terminal: one per unit, redrawn in place.
class LiveLines {
public:
    LiveLines(const BenchUnits &units, const std::string &imageVersion) : units_(units), imageVersion_(imageVersion) {
        WriteConsole(ConsoleStream::kStdout, (Columns("SERIAL", "FOUND", "IMAGE", "STEP") + "\n").c_str());
    }

    // Draws the lines again when one of them has changed.
    void Draw() {
        std::vector<std::string> lines;
        for (const auto &unit : units_) {
            lines.push_back(LiveLine(Columns(unit->name, unit->found, imageVersion_, unit->step)));
        }
        if (lines == shown_) {
            return;
        }
        DrawLinesInPlace(lines, shown_.size());
        shown_ = lines;
    }

private:
    const BenchUnits &units_;
    std::string imageVersion_;
    std::vector<std::string> shown_;
};

// Runs every unit's worker to its end, showing what they say; passes a stop signal on to them.
// True when a stop signal came meanwhile.
bool RunWorkers(const BenchUnits &units, const char *imagePath, const char *hostLibrary, const std::string &imageVersion,
                const std::string &runId, bool live) {
    // Held for as long as workers run: a stop signal is passed on to them, and the bench then
    // waits for them to stop at their safe points and shows how each ended.
    const HeldStops heldStops;
    // What the bench said so far is out before the first unit's line, each in writes of its own.
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string program = OwnExecutable();
    for (const auto &unit : units) {
        StartWorker(program, imagePath, hostLibrary, runId, unit.get());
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
            if (unit->running) {
                TakeWorkerOutput(unit.get(), !live);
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

}  // namespace

BenchOutcome UpdateEveryUnit(const char *imagePath, const char *tracePath, const char *hostLibrary,
                             RunRecord *record) {
    AnnouncedImage image;
    if (CheckImage(imagePath, &image, record) != 0) {
        return BenchOutcome::kNotAllUpdated;
    }
    BenchUnits units;
    const bool listed = ListBench(&units) == 0;
    if (!listed || units.empty()) {
        // As a single update that finds no bridge to open.
        WriteConsole(ConsoleStream::kStderr, kCannotOpenDevice);
        ExitPrompt();
        return BenchOutcome::kNotAllUpdated;
    }
    if (NameUnits(units)) {
        WriteConsole(ConsoleStream::kStderr,
                     "Units whose bridges share a serial number or have none are named by their index\n"
                     "and cannot be chosen with --serial: --list shows their device paths, for --path.\n");
    }
    if (tracePath != nullptr && CreateTraces(tracePath, imagePath, units) != 0) {
        return BenchOutcome::kTraceUnwritable;
    }

    const std::string imageVersion = ImageVersionText(image.version);
    const bool live = StdoutTakesCursorControl();
    const bool stopped = RunWorkers(units, imagePath, hostLibrary, imageVersion, RunIdOf(record->startedUtc), live);
    std::vector<const BenchUnit *> summary;
    for (const auto &unit : units) {
        if (live) {
            WriteOtherErrors(*unit);
        }
        summary.push_back(unit.get());
    }
    WriteSummary(summary, imageVersion, imagePath, "Run pavo7-update --all again to finish them, or");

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
