// pavo7-update: installs a firmware image (PAVO7.bin in the working directory unless another is
// named) into a PAVO-7 unit's controller through the CP2112 bridge inside the unit. Without
// arguments it updates the first unit attached; see updater/arguments.h for the others.
#include <cstdint>
#include <cstdio>

#include "platform/command_line.h"
#include "platform/host_library.h"
#include "platform/pause.h"
#include "updater/arguments.h"
#include "updater/console.h"
#include "updater/run_guard.h"
#include "updater/stages.h"
#include "updater/unit_listing.h"

namespace {

constexpr int kExitUpdated = 0;
constexpr int kExitFailed = -1;
constexpr int kExitListedPavo7 = 0;
constexpr int kExitListedNoPavo7 = 1;
constexpr int kExitMisused = 2;
constexpr int kExitHelped = 0;

int Update(const Arguments &arguments) {
    AnnouncedImage image;
    if (CheckDevice(arguments.imagePath, arguments.serial, &image) != 0) {
        return kExitFailed;
    }
    if (PrepareTarget() != 0) {
        return kExitFailed;
    }
    if (InstallFirmware(image) != 0) {
        return kExitFailed;
    }
    return kExitUpdated;
}

}  // namespace

int main(int argc, char **argv) {
    // The arguments as UTF-8, whatever the platform; they live until main returns.
    CommandLine commandLine(argc, argv);
    const Arguments arguments = ReadArguments(commandLine.argc(), commandLine.argv());
    switch (arguments.mode) {
    case Mode::kHelp:
        WriteUsage(stdout);
        return kExitHelped;
    case Mode::kVersion:
        WriteVersion();
        return kExitHelped;
    case Mode::kMisused:
        std::fprintf(stderr, "pavo7-update: argument not understood: %s\n", arguments.misuse);
        WriteUsage(stderr);
        return kExitMisused;
    case Mode::kList:
    case Mode::kUpdate:
        break;
    }

    // Held until main returns, on every path: every exit of the program returns through here.
    const FinePauses finePauses;
    const RunGuard runGuard;
    if (LoadHostLibrary() != 0) {
        ExitPrompt();
        return kExitFailed;
    }
    if (arguments.mode == Mode::kList) {
        return ListUnits() == 0 ? kExitListedPavo7 : kExitListedNoPavo7;
    }
    return Update(arguments);
}
