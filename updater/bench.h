// The bench mode (--all): every attached PAVO-7 updated side by side, in about the time of one.
//
// This program checks the image once, exactly as a single update does, and lists the bridges
// without opening any; then it starts itself once per PAVO-7 as a worker that updates that one
// unit, chosen by its bridge's device path (--path), and shows what the workers say: one line per
// unit, redrawn in place on a terminal, or whole lines each beginning with the unit's name to a
// pipe or a file; then a summary table, and one key wait for the whole bench.
//
// Why a process per unit, and not a thread: the chip maker's host library (Windows) is not made
// to be called from several threads at once, and its blocking reads wait up to 1000 ms, so
// threads would have to take turns at it and a hung unit would stall the others' pacing. A
// worker is a single update, unchanged: the same steps, pauses, confirmed writes, exits,
// recovery, history line and trace, by construction; and a crash or a fault in one cannot reach
// the others, whose processes and bridge handles are their own.
#ifndef UPDATER_BENCH_H
#define UPDATER_BENCH_H

#include "updater/history.h"

enum class BenchOutcome {
    kAllUpdated,      // every PAVO-7 attached was updated
    kNotAllUpdated,   // a unit failed or was stopped, or none could be updated
    kTraceUnwritable  // a unit's trace file cannot be written: no unit was touched
};

// Updates every attached PAVO-7 with the image at `imagePath`. With `tracePath`, each worker
// writes its own trace, the unit's serial number (or, where that is shared or empty, its index)
// put before the extension of `tracePath`; every one of them is created before any unit is
// touched. Every worker uses the host library `hostLibrary` (platform/host_library.h), as the
// bench does. `record` is the run's own (a bench opens no bridge, so it adds no history line; each
// worker adds its unit's).
BenchOutcome UpdateEveryUnit(const char *imagePath, const char *tracePath, const char *hostLibrary,
                             RunRecord *record);

#endif
