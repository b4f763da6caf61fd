#include "updater/run_guard.h"

#include <cstdio>

#include "bridge/bridge.h"
#include "platform/signals.h"

RunGuard::RunGuard() {
    InstallSignalHandling();
}

RunGuard::~RunGuard() {
    // Every stage closes the bridge on its own exit paths; this only catches one left open.
    CloseDevice();
    std::fflush(stdout);
}
