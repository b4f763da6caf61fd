#include "updater/console.h"

#include <cstdio>

#include "bridge/bridge.h"
#include "platform/console_output.h"
#include "platform/key_wait.h"
#include "updater/history.h"

void ExitPrompt() {
    WriteConsole(ConsoleStream::kStdout, "Press any key to exit.\n");
    WaitForOperator();
}

void WaitForOperator() {
    // Every key wait ends the run: its history line is written before it.
    WriteRunRecord();
    WaitForKey();
}

void TellUnitWaitsInBootloader() {
    WriteConsole(ConsoleStream::kStderr,
                 "The unit waits in its bootloader: run pavo7-update again to finish the update.\n");
}

void TellIfAccessRefused() {
    char path[kDeviceStringCapacity] = {};
    char reason[kDeviceStringCapacity] = {};
    if (DescribeRefusedAccess(path, reason) != 0) {
        return;
    }
    PrintConsole(ConsoleStream::kStderr,
                 "No permission to open the bridge at %s%s%s%s: see \"Linux technician\" in README.md.\n", path,
                 reason[0] != '\0' ? " (" : "", reason, reason[0] != '\0' ? ")" : "");
}
