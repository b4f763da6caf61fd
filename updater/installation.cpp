#include <cstdio>
#include <optional>
#include <string>

#include "bridge/bridge.h"
#include "platform/console_output.h"
#include "platform/signals.h"
#include "target/commands.h"
#include "target/update_firmware.h"
#include "updater/console.h"
#include "updater/stages.h"
#include "updater/worker_events.h"

namespace {

constexpr char kExitFailed[] = "ERROR: Could not exit the bootloader mode.\r\n";

// A stop signal ended the transfer between two commands: the unit is left in its bootloader,
// where the next run finds it and finishes the update.
int StopTransfer(RunRecord *record) {
    NoteStopped(record);
    CloseDevice();
    TellUnitWaitsInBootloader(*record);
    return -1;
}

}  // namespace

int InstallFirmware(const AnnouncedImage &image, RunRecord *record) {
    const std::string imageVersion = ImageVersionText(image.version);
    PrintConsole(ConsoleStream::kStdout, "Updating to FW version %s\n", imageVersion.c_str());
    WriteConsole(ConsoleStream::kStdout, "Do not unplug USB cable or power cable during update!\n");
    TellBenchTransfer();

    // From here on every failure leaves the controller in its bootloader.
    // From the transfer until the operator has been told its result, a stop signal ends the run
    // only between two commands. Key waits come after: a stop signal there ends the program.
    std::optional<HeldStops> heldStops;
    heldStops.emplace();
    TransferFailure failure;
    switch (UpdateFirmware(image, &failure)) {
    case TransferOutcome::kSuccess:
        break;
    case TransferOutcome::kImageNotReadable:
        NoteFailure(record, failure.step, failure.message);
        TellUnitWaitsInBootloader(*record);
        CloseDevice();
        heldStops.reset();
        ExitPrompt();
        return -1;
    case TransferOutcome::kTransferFailed:
        NoteFailure(record, failure.step, failure.message);
        // The transfer has closed the bridge already.
        TellUnitWaitsInBootloader(*record);
        heldStops.reset();
        ExitPrompt();
        return -1;
    case TransferOutcome::kStopped:
        return StopTransfer(record);
    }

    if (StopRequested()) {
        return StopTransfer(record);
    }
    if (ExitBootloader() != 0) {
        WriteConsole(ConsoleStream::kStderr, kExitFailed);
        NoteFailure(record, "ExitBootloader", kExitFailed);
        TellUnitWaitsInBootloader(*record);
        CloseDevice();
        heldStops.reset();
        // Waits like every other failure, so that a console opened for this run shows it.
        ExitPrompt();
        return -1;
    }
    NoteUpdated(record);
    // Written over the last progress report, on a terminal too, as it always was: a completed
    // update leaves no progress line to read.
    WriteOverProgressLine();
    PrintConsole(ConsoleStream::kStdout, "Updated succesfully to FW version %s\n\n", imageVersion.c_str());
    WriteConsole(ConsoleStream::kStdout, kRestartLine);
    std::fflush(stdout);
    heldStops.reset();
    ExitPrompt();
    // The bridge stays open while the operator reads the messages.
    CloseDevice();
    return 0;
}
