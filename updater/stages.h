// The three stages of an update, run by main in this order. Each writes its own messages and
// takes its own exit paths (message, closing the bridge, prompt and key wait as each path
// needs); it returns 0 to hand on to the next stage, or -1 once the run has failed.
#ifndef UPDATER_STAGES_H
#define UPDATER_STAGES_H

#include <cstdint>

// Banner, check of the image at `imagePath`, opening and configuring the bridge (the first one,
// or the one whose serial number is `serial` when that is not null), and making sure it belongs
// to a PAVO-7. On 0, *imageVersion holds the image's first byte and the bridge is open.
int CheckDevice(const char *imagePath, const char *serial, uint8_t *imageVersion);

// Reports the installed firmware version, or a controller already in its bootloader, and
// switches the controller into its bootloader.
int PrepareTarget();

// Sends the image at `imagePath` (read afresh), takes the controller out of its bootloader and
// tells the operator how to restart the unit. Returns 0 only after a completed update; the bridge is closed either way.
int InstallFirmware(const char *imagePath, uint8_t imageVersion);

#endif
