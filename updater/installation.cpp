#include <cstdio>

#include "bridge/bridge.h"
#include "target/commands.h"
#include "target/update_firmware.h"
#include "updater/console.h"
#include "updater/stages.h"

int InstallFirmware(const char *imagePath, uint8_t imageVersion) {
    // The image holds only the minor number; the major number of our firmware is always 1.
    std::printf("Updating to FW version 1.%u\n", static_cast<unsigned>(imageVersion));
    std::fputs("Do not unplug USB cable or power cable during update!\n", stdout);

    // From here on every failure leaves the controller in its bootloader.
    switch (UpdateFirmware(imagePath)) {
    case TransferOutcome::kSuccess:
        break;
    case TransferOutcome::kImageNotReadable:
        TellUnitWaitsInBootloader();
        CloseDevice();
        ExitPrompt();
        return -1;
    case TransferOutcome::kTransferFailed:
        // The transfer has closed the bridge already.
        TellUnitWaitsInBootloader();
        ExitPrompt();
        return -1;
    }

    if (ExitBootloader() != 0) {
        std::fputs("ERROR: Could not exit the bootloader mode.\r\n", stderr);
        TellUnitWaitsInBootloader();
        CloseDevice();
        // Waits like every other failure, so that a console opened for this run shows it.
        ExitPrompt();
        return -1;
    }
    std::printf("Updated succesfully to FW version 1.%u\n\n", static_cast<unsigned>(imageVersion));
    std::fputs("Remove the USB cable and then unplug/replug power cable to reboot the system\n\n", stdout);
    ExitPrompt();
    // The bridge stays open while the operator reads the messages.
    CloseDevice();
    return 0;
}
