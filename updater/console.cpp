#include "updater/console.h"

#include <cstdio>

void ExitPrompt() {
    std::fputs("Press any key to exit.\n", stdout);
    WaitForKey();
}
