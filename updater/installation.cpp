#include <cstdio>
#include <optional>

#include "bridge/bridge.h"
#include "platform/console_output.h"
#include "platform/signals.h"
#include "target/commands.h"
#include "target/update_firmware.h"
#include "updater/console.h"
#include "updater/stages.h"

namespace {

// A stop signal ended the transfer between two commands: the unit is left in its bootloader,
// where the next run finds it and finishes the update.
int StopTransfer() {
    CloseDevice();
    TellUnitWaitsInBootloader();
    return -1;
}

}  // namespace

int InstallFirmware(const AnnouncedImage &image) {
    const unsigned imageVersion = image.version;
    // The image holds only the minor number; the major number of our firmware is always 1.
    PrintConsole(ConsoleStream::kStdout, "Updating to FW version 1.%u\n", imageVersion);
    WriteConsole(ConsoleStream::kStdout, "Do not unplug USB cable or power cable during update!\n");

    // From here on every failure leaves the controller in its bootloader.
    // From the transfer until the operator has been told its result, a stop signal ends the run
    // only between two commands. Key waits come after: a stop signal there ends the program.
    std::optional<HeldStops> heldStops;
    heldStops.emplace();
    switch (UpdateFirmware(image)) {
    case TransferOutcome::kSuccess:
        break;
    case TransferOutcome::kImageNotReadable:
        TellUnitWaitsInBootloader();
        CloseDevice();
        heldStops.reset();
        ExitPrompt();
        return -1;
    case TransferOutcome::kTransferFailed:
        // The transfer has closed the bridge already.
        TellUnitWaitsInBootloader();
        heldStops.reset();
        ExitPrompt();
        return -1;
    case TransferOutcome::kStopped:
        return StopTransfer();
    }

    if (StopRequested()) {
        return StopTransfer();
    }
    if (ExitBootloader() != 0) {
        WriteConsole(ConsoleStream::kStderr, "ERROR: Could not exit the bootloader mode.\r\n");
        TellUnitWaitsInBootloader();
        CloseDevice();
        heldStops.reset();
        // Waits like every other failure, so that a console opened for this run shows it.
        ExitPrompt();
        return -1;
    }
    // Written over the last progress report, on a terminal too, as it always was: a completed
    // update leaves no progress line to read.
    WriteOverProgressLine();
    PrintConsole(ConsoleStream::kStdout, "Updated succesfully to FW version 1.%u\n\n", imageVersion);
    WriteConsole(ConsoleStream::kStdout,
                 "Remove the USB cable and then unplug/replug power cable to reboot the system\n\n");
    std::fflush(stdout);
    heldStops.reset();
    ExitPrompt();
    // The bridge stays open while the operator reads the messages.
    CloseDevice();
    return 0;
}
