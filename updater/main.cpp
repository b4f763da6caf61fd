// pavo7-update: installs a firmware image (PAVO7.bin in the working directory unless another is
// named) into a PAVO-7 unit's controller through the CP2112 bridge inside the unit. Without
// arguments it updates the first unit attached; see updater/arguments.h for the others.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/command_line.h"
#include "platform/console_output.h"
#include "platform/host_library.h"
#include "platform/open_file.h"
#include "platform/pause.h"
#include "updater/arguments.h"
#include "updater/bench.h"
#include "updater/console.h"
#include "updater/history.h"
#include "updater/run_guard.h"
#include "updater/stages.h"
#include "updater/station.h"
#include "updater/trace.h"
#include "updater/unit_listing.h"
#include "updater/worker_events.h"

namespace {

constexpr int kExitUpdated = 0;
constexpr int kExitFailed = -1;
constexpr int kExitListedPavo7 = 0;
constexpr int kExitListedNoPavo7 = 1;
constexpr int kExitMisused = 2;
constexpr int kExitHelped = 0;
constexpr int kExitTraceUnwritable = 2;
constexpr int kExitHistoryShown = 0;
constexpr int kExitHistoryUnreadable = 1;

// The part of the history that the arguments name, its times as the history writes them.
HistoryCut Cut(const Arguments &arguments) {
    HistoryCut cut;
    cut.run = arguments.historyRun != nullptr ? arguments.historyRun : "";
    cut.since = arguments.historySince != nullptr ? arguments.historySince : "";
    cut.until = arguments.historyUntil != nullptr ? arguments.historyUntil : "";
    for (std::string *time : {&cut.since, &cut.until}) {
        std::replace(time->begin(), time->end(), ' ', 'T');
    }
    return cut;
}

int Update(const Arguments &arguments, RunRecord *record) {
    AnnouncedImage image;
    if (CheckDevice(arguments.imagePath, arguments.serial, arguments.devicePath, &image, record) != 0) {
        return kExitFailed;
    }
    if (PrepareTarget(record) != 0) {
        return kExitFailed;
    }
    if (InstallFirmware(image, record) != 0) {
        return kExitFailed;
    }
    return kExitUpdated;
}

// The exit status of a bench of units, whether updated together (--all) or as they come (--station).
int BenchExitStatus(BenchOutcome outcome) {
    switch (outcome) {
    case BenchOutcome::kAllUpdated:
        return kExitUpdated;
    case BenchOutcome::kNotAllUpdated:
        return kExitFailed;
    case BenchOutcome::kTraceUnwritable:
        return kExitTraceUnwritable;
    }
    return kExitFailed;
}

int UpdateAll(const Arguments &arguments, RunRecord *record) {
    return BenchExitStatus(UpdateEveryUnit(arguments.imagePath, arguments.tracePath, arguments.hostLibrary, record));
}

int RunStation(const Arguments &arguments, RunRecord *record) {
    const StationLimits limits{arguments.stationUnits, arguments.stationSeconds};
    return BenchExitStatus(
        UpdateUnitsAsTheyCome(arguments.imagePath, arguments.tracePath, arguments.hostLibrary, limits, record));
}

// An update, the bench, the station or the listing. Every exit of such a run returns through
// here, with what it holds until then; an update's stages note in *record what they found and
// how the run ended.
int Run(const Arguments &arguments, RunRecord *record) {
    // The fine timer paces an update's writes. The bench's and the station's own process lists
    // bridges and waits for its workers, which hold it for their updates: it leaves the platform's
    // timer as it is, so that a station waiting for units all day costs the machine nothing.
    std::optional<FinePauses> finePauses;
    if (arguments.mode != Mode::kUpdateAll && arguments.mode != Mode::kStation) {
        finePauses.emplace();
    }
    const RunGuard runGuard;
    if (LoadHostLibrary(arguments.hostLibrary) != 0) {
        ExitPrompt();
        return kExitFailed;
    }
    TraceHostLibraryReports();
    if (arguments.mode == Mode::kList) {
        return ListUnits() == 0 ? kExitListedPavo7 : kExitListedNoPavo7;
    }
    if (arguments.mode == Mode::kUpdateAll) {
        return UpdateAll(arguments, record);
    }
    if (arguments.mode == Mode::kStation) {
        return RunStation(arguments, record);
    }
    return Update(arguments, record);
}

}  // namespace

int main(int argc, char **argv) {
    // The arguments as UTF-8, whatever the platform; they live until main returns.
    CommandLine commandLine(argc, argv);
    const Arguments arguments = ReadArguments(commandLine.argc(), commandLine.argv());
    switch (arguments.mode) {
    case Mode::kHelp:
        WriteUsage(ConsoleStream::kStdout);
        return kExitHelped;
    case Mode::kVersion:
        WriteVersion(arguments.hostLibrary);
        return kExitHelped;
    case Mode::kHistory:
        return ShowHistory(Cut(arguments)) == 0 ? kExitHistoryShown : kExitHistoryUnreadable;
    case Mode::kMisused:
        if (arguments.hostLibraryRefused) {
            PrintConsole(ConsoleStream::kStderr, "pavo7-update: host library not offered here: %s\n",
                         arguments.misuse);
            return kExitMisused;
        }
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: argument not understood: %s\n", arguments.misuse);
        WriteUsage(ConsoleStream::kStderr);
        return kExitMisused;
    case Mode::kList:
    case Mode::kUpdate:
    case Mode::kUpdateAll:
    case Mode::kStation:
        break;
    }
    if (arguments.benchChannel != nullptr && StartWorkerEvents(arguments.benchChannel) != 0) {
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: argument not understood: %s\n", kBenchChannelOption);
        return kExitMisused;
    }

    // A trace that cannot be written ends the run before any unit is touched; so does one that
    // would replace the image to install. The workers of a bench or a station write the traces
    // of its units.
    const bool byWorkers = arguments.mode == Mode::kUpdateAll || arguments.mode == Mode::kStation;
    const char *tracePath = byWorkers ? nullptr : arguments.tracePath;
    std::string reason;
    if (tracePath != nullptr && arguments.imagePath != nullptr &&
        SameFile(arguments.tracePath, arguments.imagePath)) {
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: cannot write the trace %s: it is the image to install\n",
                     arguments.tracePath);
        return kExitTraceUnwritable;
    }
    if (tracePath != nullptr && StartTrace(tracePath, commandLine.argc(), commandLine.argv(), arguments.hostLibrary, &reason) != 0) {
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: cannot write the trace %s: %s\n", arguments.tracePath,
                     reason.c_str());
        return kExitTraceUnwritable;
    }
    RunRecord record;
    StartRunRecord(&record);
    if (arguments.benchRun != nullptr) {
        record.runId = arguments.benchRun;
    }
    KeepRunRecord(&record);
    const int status = Run(arguments, &record);
    // Written already where the run ended in a key wait.
    WriteRunRecord();
    if (EndTrace(status, &reason) != 0) {
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: the trace %s is incomplete: %s\n", arguments.tracePath,
                     reason.c_str());
    }
    return status;
}
