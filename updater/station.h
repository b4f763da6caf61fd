// The station (--station): every PAVO-7 updated as it is plugged in, side by side with those
// already running, until the operator stops it, for a production line or a busy service bench.
//
// It checks the image once, as the bench does, then lists the bridges every kListIntervalMs
// through bridge/'s listing operations, which every host library offers on every platform (the
// chip maker's library tells of no arrival), and starts a worker, as the bench does
// (updater/bench_units.h), for each PAVO-7 whose bridge has appeared. A bridge stays the same
// while it has the same device path and serial number; a unit that has been updated or has failed
// is not started again while its bridge stays, and is started again once its bridge has gone and
// come back (the operator plugged it in again), which also finishes a unit left in its
// bootloader. A worker that could not open a bridge just come is started again, for a while, while
// the bridge stays listed (a node whose permissions are still being set). A stop signal (Ctrl+C, SIGTERM, a hang-up, a closed console window) stops the
// station: no unit is started any more, those in progress stop at their next safe point, and the
// summary table of every unit of the run follows.
#ifndef UPDATER_STATION_H
#define UPDATER_STATION_H

#include <cstdint>

#include "updater/bench.h"
#include "updater/history.h"

// An end that the station comes to by itself (for scripted lines and tests); 0: none.
struct StationLimits {
    uint32_t units = 0;    // no unit is started after this many, and the station ends once they have ended
    uint32_t seconds = 0;  // no unit is started after this long, and the station ends once those started have ended
};

// Runs the station with the image at `imagePath`; `tracePath` as for UpdateEveryUnit, each
// unit's trace created as its worker starts. kAllUpdated when every unit started was updated.
BenchOutcome UpdateUnitsAsTheyCome(const char *imagePath, const char *tracePath, const char *hostLibrary,
                                   const StationLimits &limits, RunRecord *record);

#endif
