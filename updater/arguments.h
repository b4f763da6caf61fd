// The command line, read in one place: main learns from it what to do, and nothing else in the
// program looks at argv.
#ifndef UPDATER_ARGUMENTS_H
#define UPDATER_ARGUMENTS_H

#include <cstdint>

#include "platform/console_output.h"

enum class Mode {
    kUpdate,   // install the image into a unit (no arguments: the first unit and PAVO7.bin)
    kUpdateAll,  // install the image into every attached PAVO-7, side by side (updater/bench.h)
    kStation,  // install the image into every PAVO-7 as it is plugged in, until stopped (updater/station.h)
    kList,     // list the attached bridges and their controllers, writing nothing to any unit
    kHistory,  // show the history of updates on standard output
    kHelp,     // usage on standard output
    kVersion,  // the program's version on standard output
    kMisused,  // arguments not understood: usage on standard error, nothing touched
};

struct Arguments {
    Mode mode = Mode::kUpdate;
    const char *serial = nullptr;     // kUpdate: the serial number of the unit's bridge; null = the first
    const char *devicePath = nullptr;  // kUpdate: the device path of the unit's bridge; null = see serial
    const char *imagePath = nullptr;  // kUpdate, kUpdateAll, kStation: the image to install
    const char *misuse = nullptr;     // kMisused: what was not understood
    // kMisused: true when `misuse` is a host library that this platform does not offer
    bool hostLibraryRefused = false;
    // kUpdate, kUpdateAll, kStation, kList, kVersion: the host library the run uses
    // (platform/host_library.h): the one --host-library names, or the platform's default
    const char *hostLibrary = nullptr;
    // kUpdate, kList: the file to write the run's trace to; kUpdateAll, kStation: the name from
    // which each unit's trace file is made; null = none
    const char *tracePath = nullptr;
    // kUpdate chosen by --path, as a bench's worker: its channel to the bench
    // (updater/worker_events.h); null = not a worker
    const char *benchChannel = nullptr;
    // kStation: it ends by itself once this many units have ended, or after this many seconds;
    // 0 = no such end
    uint32_t stationUnits = 0;
    uint32_t stationSeconds = 0;
    // kUpdate as a worker: the bench's or station's run, for its history line; null = none
    const char *benchRun = nullptr;
    // kHistory: the part of the history to show; null = no such cut
    const char *historyRun = nullptr;
    const char *historySince = nullptr;
    const char *historyUntil = nullptr;
};

// Reads the arguments after the program's name. Strings point into argv.
//   pavo7-update [--serial SERIAL | --path PATH] [--trace FILE] [IMAGE]
//                                                           update (IMAGE defaults to PAVO7.bin)
//   pavo7-update --all [--trace FILE] [IMAGE]               update every attached PAVO-7
//   pavo7-update --station[=N] [--for SECONDS] [--trace FILE] [IMAGE]
//                                                           update every PAVO-7 plugged in
//   pavo7-update --list [--trace FILE]
//   pavo7-update --history [--run ID] [--since TIME] [--until TIME]
//   pavo7-update --help | -h | --version
// Each but --history and --help also takes --host-library LIBRARY.
// "--" ends the options, so that an image whose name begins with '-' can be named.
Arguments ReadArguments(int argc, char **argv);

// The usage text.
void WriteUsage(ConsoleStream stream);

// "pavo7-update VERSION" on standard output, and the host library that a run would use.
void WriteVersion(const char *hostLibrary);

#endif
