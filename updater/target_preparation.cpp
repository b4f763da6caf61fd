/*
 * Finds out over the open bridge which program answers, the application or else the bootloader,
 * and passes that to the operator, the record and the bench before sending the switch command.
 * Either failure closes the bridge ahead of the exit prompt and returns -1; success leaves it open
 * for the transfer.
 */
#include <cstdio>

#include "bridge/bridge.h"
#include "platform/console_output.h"
#include "target/commands.h"
#include "updater/console.h"
#include "updater/stages.h"
#include "updater/worker_events.h"

namespace {

constexpr char kNoAnswer[] = "Cannot connect to the PAVO-7. Make sure to connect power cable and USB cable\n";
constexpr char kEnterFailed[] = "ERROR: Could not enter the bootload mode.\r\n";

}  // namespace

int PrepareTarget(RunRecord *record) {
    uint8_t major = 0;
    uint8_t minor = 0;
    // A failed version query is not yet an error: a unit left in its bootloader fails here and is
    // recognised by the probe instead.
    if (GetFirmwareVersion(&major, &minor) == 0) {
        PrintConsole(ConsoleStream::kStdout, "Current FW version %d.%d\n", major, minor);
        record->found = FoundFirmware::kApplication;
        record->foundMajor = major;
        record->foundMinor = minor;
        // Comes after the record's fields are set, since it reads what was found from them.
        TellBenchFound(*record);
    } else if (ProbeBootloader() == 0) {
        WriteConsole(ConsoleStream::kStdout, "Already in bootloader\r\n");
        record->found = FoundFirmware::kBootloader;
        TellBenchFound(*record);
    } else {
        WriteConsole(ConsoleStream::kStderr, kNoAnswer);
        // Reached only when both queries have failed; the step noted is the last one tried.
        NoteFailure(record, "ProbeBootloader", kNoAnswer);
        CloseDevice();
        ExitPrompt();
        return -1;
    }

    // Sent also when the bootloader already runs: this write is not confirmed, so it succeeds
    // as long as the bridge takes it.
    if (EnterBootloader() != 0) {
        WriteConsole(ConsoleStream::kStderr, kEnterFailed);
        NoteFailure(record, "EnterBootloader", kEnterFailed);
        CloseDevice();
        ExitPrompt();
        return -1;
    }
    return 0;
}
