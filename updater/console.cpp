#include "updater/console.h"

#include <cstdio>

#include "bridge/bridge.h"
#include "platform/console_output.h"
#include "platform/key_wait.h"
#include "updater/history.h"

namespace {

// Every key wait ends the run: its history line is written before the wait for the key.
void PromptAndRecord() {
    WriteConsole(ConsoleStream::kStdout, "Press any key to exit.\n");
    WriteRunRecord();
}

}  // namespace

void ExitPrompt() {
    // The keys typed before are dropped before the prompt shows, so that a key pressed as soon
    // as it shows ends the wait.
    WaitForKey(PromptAndRecord);
}

void WaitForOperator() {
    WaitForKey(WriteRunRecord);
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
                 "No permission to open the bridge at %s%s%s%s: see \"ACCESS TO THE BRIDGE\" in man pavo7-update.\n", path,
                 reason[0] != '\0' ? " (" : "", reason, reason[0] != '\0' ? ")" : "");
}
