#include "updater/console.h"

#include <cstdio>

#include "bridge/bridge.h"
#include "platform/key_wait.h"

void ExitPrompt() {
    std::fputs("Press any key to exit.\n", stdout);
    WaitForKey();
}

void TellUnitWaitsInBootloader() {
    std::fputs("The unit waits in its bootloader: run pavo7-update again to finish the update.\n", stderr);
}

void TellIfAccessRefused() {
    char path[kDeviceStringCapacity] = {};
    char reason[kDeviceStringCapacity] = {};
    if (DescribeRefusedAccess(path, reason) != 0) {
        return;
    }
    std::fprintf(stderr, "No permission to open the bridge at %s%s%s%s: see \"Linux technician\" in README.md.\n",
                 path, reason[0] != '\0' ? " (" : "", reason, reason[0] != '\0' ? ")" : "");
}
