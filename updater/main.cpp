// pavo7-update: installs PAVO7.bin from the working directory into a PAVO-7 unit's controller
// through the CP2112 bridge inside the unit. Takes no arguments and reads no configuration.
#include <cstdint>

#include "platform/pause.h"
#include "updater/run_guard.h"
#include "updater/stages.h"

namespace {

constexpr int kExitUpdated = 0;
constexpr int kExitFailed = -1;

}  // namespace

int main() {
    // Held until main returns, on every path: every exit of the program returns through here.
    const FinePauses finePauses;
    const RunGuard runGuard;
    AnnouncedImage image;
    if (CheckDevice(&image) != 0) {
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
