#include <cstdio>

#include "bridge/bridge.h"
#include "platform/console_output.h"
#include "target/commands.h"
#include "updater/console.h"
#include "updater/stages.h"

int PrepareTarget() {
    uint8_t major = 0;
    uint8_t minor = 0;
    if (GetFirmwareVersion(&major, &minor) == 0) {
        PrintConsole(ConsoleStream::kStdout, "Current FW version %d.%d\n", major, minor);
    } else if (ProbeBootloader() == 0) {
        WriteConsole(ConsoleStream::kStdout, "Already in bootloader\r\n");
    } else {
        WriteConsole(ConsoleStream::kStderr,
                     "Cannot connect to the PAVO-7. Make sure to connect power cable and USB cable\n");
        CloseDevice();
        ExitPrompt();
        return -1;
    }

    // Sent also when the bootloader already runs: this write is not confirmed, so it succeeds
    // as long as the bridge takes it.
    if (EnterBootloader() != 0) {
        WriteConsole(ConsoleStream::kStderr, "ERROR: Could not enter the bootload mode.\r\n");
        CloseDevice();
        ExitPrompt();
        return -1;
    }
    return 0;
}
