#include "updater/station.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/console_output.h"
#include "platform/pause.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/worker_process.h"
#include "updater/bench_units.h"
#include "updater/console.h"
#include "updater/stages.h"

namespace {

// How often the station looks at its workers' output and for a stop signal, and redraws its live
// lines at most: soon enough for an operator's eye and for passing a stop on.
constexpr uint32_t kLookIntervalMs = 50;
// How often it lists the bridges: a unit is to be started within 1 s of its bridge appearing,
// and a listing costs little (a waiting station uses about 0.1 % of a core on Linux, measured
// over a minute), so four times a second leaves most of that second to the start itself.
constexpr int64_t kListIntervalUs = 250000;

constexpr int64_t kMicrosecondsPerSecond = 1000000;
// A bridge just plugged in cannot always be opened at once: on Linux its node is there before
// udev has given it its permissions, and an emulated node can be listed a moment before it can be
// opened. A worker that could not open such a bridge is started again, unseen in the tally, while
// the bridge stays listed and its first try began less than this long ago.
constexpr int64_t kOpenGraceUs = 2 * kMicrosecondsPerSecond;
// ... each try half a second after the last failed: a few tries, not one a listing.
constexpr int64_t kOpenRetryUs = kMicrosecondsPerSecond / 2;
// The step a worker names when it could not open its bridge.
const std::string kOpenStep = "OpenDevice";
// The beginning of a line of the station's own that goes on from the one above it on a terminal.
const std::string kContinuation(4, ' ');
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerMinute = 60;

// A bridge stays the same bridge while it has the same device path and serial number: a unit
// plugged in again shows up as a new one even where the system gives it its old path.
std::string BridgeKey(const ListedBridge &bridge) {
    return bridge.path + '\n' + bridge.serial;
}
std::string BridgeKey(const BenchUnit &unit) {
    return unit.path + '\n' + unit.serial;
}

// "1:02:03" for a duration in microseconds.
std::string Elapsed(int64_t microseconds) {
    const int64_t seconds = microseconds / kMicrosecondsPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / kSecondsPerHour,
                  seconds / kSecondsPerMinute % kSecondsPerMinute, seconds % kSecondsPerMinute);
    return text;
}

class Station {
public:
    Station(const char *imagePath, const char *tracePath, const char *hostLibrary, const std::string &imageVersion,
            const StationLimits &limits, const std::string &runId)
        : runId_(runId),
          imagePath_(imagePath),
          hostLibrary_(hostLibrary),
          tracePath_(tracePath),
          imageVersion_(imageVersion),
          limits_(limits),
          live_(StdoutTakesCursorControl()),
          program_(OwnExecutable()) {}

    // Runs until a stop signal or a limit, and every unit started has ended. True when a stop
    // signal ended it.
    bool Run();

    const BenchUnits &Units() const { return units_; }

private:
    void List();
    void Appeared(const ListedBridge &bridge, const std::vector<ListedBridge> &bridges);
    void Start(const ListedBridge &bridge, const std::vector<ListedBridge> &bridges);
    void Ended(const BenchUnit &unit);
    // True when the unit's worker could not open a bridge that has just come: the unit is then
    // forgotten, to be started again at the next listing that shows its bridge.
    bool OpenedTooSoon(const BenchUnit &unit);
    // Whether a unit may be started, `started` units having been started.
    bool Starting(size_t started) const;
    bool Starting() const { return Starting(units_.size()); }
    // A line of the station's own: to standard error on a pipe or a file, above the live lines on
    // a terminal.
    void Say(const std::string &line);
    std::string Tally() const;
    void Draw();

    std::string runId_;
    const char *imagePath_;
    const char *hostLibrary_;  // the workers' (platform/host_library.h)
    const char *tracePath_;
    std::string imageVersion_;
    StationLimits limits_;
    bool live_;
    std::string program_;

    int64_t startedUs_ = MonotonicMicroseconds();
    int64_t listedUs_ = 0;
    bool listedOnce_ = false;
    bool stopPassedOn_ = false;
    BenchUnits units_;  // every unit of the run, in the order they were started
    // The bridges taken as attached, by BridgeKey (see List); a unit's worker, while it runs, also
    // holds its bridge's key here when the bridge has gone meanwhile.
    std::set<std::string> attached_;
    // The bridges of the last listing, by BridgeKey.
    std::set<std::string> listedBefore_;
    std::map<std::string, int> tries_;  // units started, by name: for a trace of each
    // Bridges to be tried again (OpenedTooSoon), by BridgeKey: when their first try began and
    // when their last ended.
    struct OpenTries {
        int64_t firstUs = 0;
        int64_t lastFailedUs = 0;
    };
    std::map<std::string, OpenTries> openTries_;

    std::vector<std::string> said_;      // a terminal's lines not yet drawn above the live lines
    size_t drawn_ = 0;                   // the live lines drawn last, to be drawn over
    std::vector<std::string> shownLive_;
};

bool Station::Starting(size_t started) const {
    if (StopRequested()) {
        return false;
    }
    if (limits_.units != 0 && started >= limits_.units) {
        return false;
    }
    return limits_.seconds == 0 || MonotonicMicroseconds() - startedUs_ < limits_.seconds * kMicrosecondsPerSecond;
}

void Station::Say(const std::string &line) {
    if (live_) {
        // Cut at blanks into lines that never wrap, as the live lines below them: a wrapped line
        // would throw the redraw's count of lines out.
        std::string rest = line;
        while (LiveLine(rest) != rest) {
            const std::string head = LiveLine(rest);
            const size_t blank = head.find_last_of(' ');
            const size_t cut = blank == std::string::npos || blank <= kContinuation.size() ? head.size() : blank;
            said_.push_back(rest.substr(0, cut));
            rest = kContinuation + rest.substr(rest.find_first_not_of(' ', cut) == std::string::npos
                                                   ? rest.size()
                                                   : rest.find_first_not_of(' ', cut));
        }
        said_.push_back(rest);
        return;
    }
    PrintConsole(ConsoleStream::kStderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string Station::Tally() const {
    int updated = 0;
    int failed = 0;
    int running = 0;
    for (const auto &unit : units_) {
        if (unit->running) {
            ++running;
        } else if (Updated(*unit)) {
            ++updated;
        } else {
            ++failed;
        }
    }
    const int64_t elapsedUs = MonotonicMicroseconds() - startedUs_;
    const double hours = static_cast<double>(elapsedUs) / kMicrosecondsPerSecond / kSecondsPerHour;
    char text[160];
    std::snprintf(text, sizeof text, "Updated %d, failed %d, in progress %d, %s elapsed, %.1f units/h", updated,
                  failed, running, Elapsed(elapsedUs).c_str(), hours > 0 ? updated / hours : 0.0);
    return text;
}

void Station::Draw() {
    std::vector<std::string> live;
    for (const auto &unit : units_) {
        if (unit->running) {
            live.push_back(LiveLine(Columns(unit->name, unit->found, imageVersion_, unit->step)));
        }
    }
    live.push_back(LiveLine(Tally()));
    if (said_.empty() && live == shownLive_) {
        return;
    }
    std::vector<std::string> lines = said_;
    lines.insert(lines.end(), live.begin(), live.end());
    // Lines that stood below the live lines before are erased; the block keeps its rows.
    while (lines.size() < drawn_) {
        lines.emplace_back();
    }
    DrawLinesInPlace(lines, drawn_);
    drawn_ = lines.size() - said_.size();
    said_.clear();
    shownLive_ = live;
}

void Station::Start(const ListedBridge &bridge, const std::vector<ListedBridge> &bridges) {
    auto unit = std::make_unique<BenchUnit>();
    unit->index = bridge.index;
    unit->serial = bridge.serial;
    unit->path = bridge.path;
    // Named by its serial number, unless another attached bridge has it too or it has none.
    bool shared = bridge.serial.empty();
    for (const ListedBridge &other : bridges) {
        shared = shared || (other.path != bridge.path && other.serial == bridge.serial);
    }
    unit->name = shared ? bridge.serial + "#" + std::to_string(bridge.index) : bridge.serial;
    const int tries = ++tries_[unit->name];
    if (!live_ && openTries_.count(BridgeKey(bridge)) == 0) {
        Say(unit->name + "  seen");
    }
    if (tracePath_ != nullptr) {
        std::string tracePath = tracePath_;
        if (tries > 1) {
            // Its second update's trace beside its first: "-2" put before the extension.
            BenchUnit tag;
            tag.name = tag.serial = std::to_string(tries);
            tracePath = UnitTracePath(tracePath, tag);
        }
        if (CreateUnitTrace(tracePath.c_str(), imagePath_, unit.get()) != 0) {
            unit->failure = "its trace cannot be written";
        }
    }
    // What was said so far is out before the worker's first line.
    std::fflush(stdout);
    std::fflush(stderr);
    if (unit->failure.empty()) {
        StartWorker(program_, imagePath_, hostLibrary_, runId_, unit.get());
    }
    if (!unit->running) {
        unit->startedUs = unit->endedUs = MonotonicMicroseconds();
        units_.push_back(std::move(unit));
        Ended(*units_.back());
        return;
    }
    if (!live_) {
        Say(unit->name + "  started");
    }
    units_.push_back(std::move(unit));
}

void Station::Appeared(const ListedBridge &bridge, const std::vector<ListedBridge> &bridges) {
    const std::string label = bridge.serial.empty() ? "bridge " + std::to_string(bridge.index) : bridge.serial;
    if (!bridge.pavo7) {
        Say("Skipped bridge " + std::to_string(bridge.index) + (bridge.serial.empty() ? "" : " ") + bridge.serial +
            ": " + bridge.notUpdated + ".");
        return;
    }
    if (!Starting()) {
        Say(label + "  seen: not started, the station is ending");
        return;
    }
    Start(bridge, bridges);
}

void Station::List() {
    std::vector<ListedBridge> bridges;
    if (ListBridges(&bridges) != 0) {
        // Nothing known this time: nothing has gone, nothing has come.
        return;
    }
    // A listing made while the system adds or removes a bridge can show a bridge that is only half
    // there (its serial number not shown yet, its node not yet to be opened) or miss one that stays
    // (both seen through emulated hidraw nodes). A bridge therefore counts as come when two listings
    // in a row show it, and as gone when two in a row miss it; one whose worker still runs is never
    // taken for gone (a bridge truly pulled meanwhile ends its worker, and is found gone after).
    std::set<std::string> now;
    for (const ListedBridge &bridge : bridges) {
        now.insert(BridgeKey(bridge));
    }
    const std::set<std::string> before = std::move(listedBefore_);
    listedBefore_ = now;
    for (auto key = attached_.begin(); key != attached_.end();) {
        bool running = false;
        for (const auto &unit : units_) {
            running = running || (unit->running && *key == BridgeKey(*unit));
        }
        if (now.count(*key) != 0 || before.count(*key) != 0 || running) {
            ++key;
            continue;
        }
        if (!live_) {
            const std::string serial = key->substr(key->find('\n') + 1);
            Say((serial.empty() ? key->substr(0, key->find('\n')) : serial) + "  gone");
        }
        key = attached_.erase(key);
    }
    for (auto tried = openTries_.begin(); tried != openTries_.end();) {
        tried = now.count(tried->first) != 0 || before.count(tried->first) != 0 ? std::next(tried)
                                                                                  : openTries_.erase(tried);
    }
    for (const ListedBridge &bridge : bridges) {
        const std::string key = BridgeKey(bridge);
        if (attached_.count(key) != 0 || before.count(key) == 0) {
            continue;
        }
        const auto tried = openTries_.find(key);
        if (tried != openTries_.end() && MonotonicMicroseconds() - tried->second.lastFailedUs < kOpenRetryUs) {
            continue;
        }
        // A worker still busy at this path (its bridge gone and back meanwhile) has it first: the
        // bridge counts as new once that worker has ended.
        bool busy = false;
        for (const auto &unit : units_) {
            busy = busy || (unit->running && unit->path == bridge.path);
        }
        if (busy) {
            continue;
        }
        attached_.insert(key);
        Appeared(bridge, bridges);
    }
}

bool Station::OpenedTooSoon(const BenchUnit &unit) {
    const std::string key = BridgeKey(unit);
    const auto tried = openTries_.find(key);
    const int64_t firstUs = tried != openTries_.end() ? tried->second.firstUs : unit.startedUs;
    // The unit is to be forgotten: it does not count among those started.
    if (Updated(unit) || unit.failedStep != kOpenStep || !Starting(units_.size() - 1) || listedBefore_.count(key) == 0 ||
        MonotonicMicroseconds() - firstUs >= kOpenGraceUs) {
        openTries_.erase(key);
        return false;
    }
    openTries_[key] = OpenTries{firstUs, MonotonicMicroseconds()};
    attached_.erase(key);
    --tries_[unit.name];
    if (!live_) {
        Say(unit.name + "  could not be opened yet: trying again");
    }
    return true;
}

void Station::Ended(const BenchUnit &unit) {
    if (Updated(unit)) {
        Say(unit.name + "  updated: unplug it");
        return;
    }
    std::string what = unit.name + "  not updated: " + Outcome(unit);
    if (!unit.failedStep.empty()) {
        what += " (" + unit.failedStep + ")";
    }
    Say(what);
    if (unit.waitsInBootloader) {
        Say(unit.name + "  waits in its bootloader: plug it in again to finish it, or run " +
            FinishCommand(unit, imagePath_));
    } else {
        Say(unit.name + "  plug it in again to try again");
    }
}

bool Station::Run() {
    // Held for the whole station: a stop signal is passed on to the workers, and the station then
    // waits for them to stop at their safe points and shows how each ended.
    const HeldStops heldStops;
    if (live_) {
        WriteConsole(ConsoleStream::kStdout, (Columns("SERIAL", "FOUND", "IMAGE", "STEP") + "\n").c_str());
    }
    std::fflush(stdout);
    for (;;) {
        const int64_t now = MonotonicMicroseconds();
        if (!listedOnce_ || now - listedUs_ >= kListIntervalUs) {
            listedOnce_ = true;
            listedUs_ = now;
            List();
        }
        std::vector<WorkerProcess *> running;
        for (const auto &unit : units_) {
            if (unit->running) {
                running.push_back(&unit->worker);
            }
        }
        if (running.empty() && !Starting()) {
            break;
        }
        if (running.empty()) {
            // Wakes at once for a stop signal. Its length does not matter: the station holds no
            // fine timer, and waits it out without keeping the processor busy.
            PauseRoughly(kLookIntervalMs);
        } else {
            WorkerProcess::Await(running, kLookIntervalMs);
        }
        for (auto unit = units_.begin(); unit != units_.end();) {
            if (!(*unit)->running || !TakeWorkerOutput(unit->get(), !live_)) {
                ++unit;
                continue;
            }
            if (OpenedTooSoon(**unit)) {
                unit = units_.erase(unit);
                continue;
            }
            Ended(**unit);
            if (!live_) {
                Say(Tally());
            }
            ++unit;
        }
        // A terminal's Ctrl+C or hang-up has reached every worker already; a stop sent to this
        // program alone is passed on, once, but not to a unit whose update has completed.
        if (StopRequested() && !stopPassedOn_) {
            stopPassedOn_ = true;
            Say("Stopping: the units in progress stop at their next safe point.");
            if (!StopReachedWorkers()) {
                for (const auto &unit : units_) {
                    if (unit->running && !unit->updated) {
                        unit->worker.Stop();
                    }
                }
            }
        }
        if (live_) {
            Draw();
        }
    }
    if (live_) {
        Draw();
    }
    return StopRequested();
}

}  // namespace

BenchOutcome UpdateUnitsAsTheyCome(const char *imagePath, const char *tracePath, const char *hostLibrary,
                                   const StationLimits &limits, RunRecord *record) {
    AnnouncedImage image;
    if (CheckImage(imagePath, &image, record) != 0) {
        return BenchOutcome::kNotAllUpdated;
    }
    WriteConsole(ConsoleStream::kStderr,
                 "The station updates every PAVO-7 as it is plugged in. Ctrl+C stops it.\n");
    std::fflush(stderr);
    const std::string imageVersion = ImageVersionText(image.version);
    const std::string runId = RunIdOf(record->startedUtc);
    Station station(imagePath, tracePath, hostLibrary, imageVersion, limits, runId);
    const bool stopped = station.Run();

    std::vector<const BenchUnit *> summary;
    bool allUpdated = true;
    for (const auto &unit : station.Units()) {
        summary.push_back(unit.get());
    }
    for (size_t i = 0; i < summary.size(); ++i) {
        const bool supersededTry = TriedAgainLater(summary, i);
        allUpdated = allUpdated && (Updated(*summary[i]) || supersededTry);
        // What a failed try had to say beyond its message, unless a later try says what became of the unit.
        if (StdoutTakesCursorControl() && !supersededTry) {
            WriteOtherErrors(*summary[i]);
        }
    }
    if (summary.empty()) {
        WriteConsole(ConsoleStream::kStderr, "No PAVO-7 was plugged in.\n");
    } else {
        WriteSummary(summary, imageVersion, imagePath,
                     "Plug them in while pavo7-update --station runs to finish them, or");
        PrintConsole(ConsoleStream::kStderr, "This run's history: pavo7-update --history --run %s\n", runId.c_str());
    }
    // A stopped station ends without a key wait, as a stopped update does.
    if (!stopped) {
        ExitPrompt();
    }
    return allUpdated ? BenchOutcome::kAllUpdated : BenchOutcome::kNotAllUpdated;
}
