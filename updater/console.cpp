#include "updater/console.h"

#include <cstdio>

void ExitPrompt() {
    std::fputs("Press any key to exit.\n", stdout);
    WaitForKey();
}

void TellUnitWaitsInBootloader() {
    std::fputs("The unit waits in its bootloader: run pavo7-update again to finish the update.\n", stderr);
}
