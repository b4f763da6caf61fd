// The units of a bench (--all) and of a station (--station): each a PAVO-7 updated by a worker of
// its own (this program run again for that one unit, chosen by its bridge's device path), what
// the worker's events told of it (updater/worker_events.h), and how the bench shows them: the
// worker's lines passed on under the unit's name to a pipe or a file, live lines on a terminal,
// the summary table.
#ifndef UPDATER_BENCH_UNITS_H
#define UPDATER_BENCH_UNITS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/worker_process.h"

// A bridge as the listing operations of bridge/ tell it, without opening it.
struct ListedBridge {
    uint32_t index = 0;
    std::string serial;  // empty when it cannot be read
    std::string path;    // empty when it cannot be read
    bool pavo7 = false;
    std::string notUpdated;  // not a PAVO-7's, or not to be opened: why, for "Skipped bridge"
};

// Lists the attached bridges; -1 when the library cannot count them. A bridge whose place in the
// list changed while its strings were read (a bridge plugged in or out meanwhile) is left out: its
// strings may be another's.
int ListBridges(std::vector<ListedBridge> *bridges);

// One PAVO-7 and its worker.
struct BenchUnit {
    uint32_t index = 0;
    std::string serial;
    std::string path;
    std::string name;       // how the bench names it: the serial number, or with its index
    std::string tracePath;  // its worker's trace; empty: none

    WorkerProcess worker;
    bool running = false;
    std::string outPending;  // received, not yet a whole line
    std::string errPending;
    std::string channelPending;
    int64_t startedUs = 0;
    int64_t endedUs = 0;
    int exitStatus = -1;

    // What the worker told on its channel.
    std::string found = "-";  // "1.4", "bootloader"
    std::string step = "starting";  // what it does now, for the live line
    bool updated = false;
    bool stopped = false;
    std::string failedStep;  // how its update failed: the step, and its message without line end
    std::string failure;
    std::string connected;  // the line that told that the bridge is a PAVO-7's
    std::string advice;     // the line that told that the unit waits in its bootloader
    bool waitsInBootloader = false;
    std::vector<std::string> errLines;  // every line of its standard error
};

using BenchUnits = std::vector<std::unique_ptr<BenchUnit>>;

// Names every unit by its serial number, or by its index where that is shared or empty; true when
// a unit had to be named by its index.
bool NameUnits(const BenchUnits &units);

// FILE with "-" and the unit's serial number (or index) put before its extension.
std::string UnitTracePath(const std::string &tracePath, const BenchUnit &unit);

// Creates the unit's trace file as a single update creates its own; on a failure says why as a
// single update does and returns -1.
int CreateUnitTrace(const char *tracePath, const char *imagePath, BenchUnit *unit);

// Starts the unit's worker: `program` updating the one unit at the unit's path, its history line
// part of the run `runId`.
void StartWorker(const std::string &program, const char *imagePath, const char *hostLibrary, const std::string &runId,
                 BenchUnit *unit);

// Takes what the running unit's worker wrote since the last look: its events, and its lines, each
// passed on (with `passOn`) whole with the unit's name first, but for the banner and the prompt,
// which the bench shows once. Once its pipes have ended, waits for its end; true then.
bool TakeWorkerOutput(BenchUnit *unit, bool passOn);

// How the unit's update ended: "updated", "stopped" or the failing step's own message.
bool Updated(const BenchUnit &unit);
std::string Outcome(const BenchUnit &unit);

// The command that finishes a unit left in its bootloader: it chooses that unit, by its serial
// number when that names it alone, otherwise by its device path.
std::string FinishCommand(const BenchUnit &unit, const std::string &imagePath);

// A live line, or a row of the table: the unit's name, the firmware found, the image's version
// and `what`, in columns.
std::string Columns(const std::string &name, const std::string &found, const std::string &image,
                    const std::string &what);

// A live line as shown: cut so that it never wraps on an 80-column terminal (a wrapped line would
// throw the redraw's count of lines out).
std::string LiveLine(std::string line);

// `units[at]` was tried again later in `units` (the station tries a unit again each time it is
// plugged in): its last try, not this one, says what became of it.
bool TriedAgainLater(const std::vector<const BenchUnit *> &units, size_t at);

// The summary table on standard output, every try a row, then on standard error the units whose
// last try did not update them and those of them left waiting in their bootloader, each with the
// command that finishes it, and `finishEveryOne`: how to finish them all, if there is a way.
void WriteSummary(const std::vector<const BenchUnit *> &units, const std::string &imageVersion,
                  const std::string &imagePath, const char *finishEveryOne);

// On a terminal, the lines of standard error that the live lines did not show, of a unit not
// updated: what a single update would have shown about its failure besides its message (a node
// without permission, an image changed since the start).
void WriteOtherErrors(const BenchUnit &unit);

std::string Seconds(int64_t microseconds);

#endif
