// The three stages of an update, run by main in this order. Each writes its own messages and
// takes its own exit paths (message, closing the bridge, prompt and key wait as each path
// needs); it returns 0 to hand on to the next stage, or -1 once the run has failed.
#ifndef UPDATER_STAGES_H
#define UPDATER_STAGES_H

#include <cstdint>

#include "image/image.h"

// Banner, image check, opening and configuring the bridge, and making sure it belongs to a
// PAVO-7. On 0, *image holds the image's first byte and length and the bridge is open.
int CheckDevice(AnnouncedImage *image);

// Reports the installed firmware version, or a controller already in its bootloader, and
// switches the controller into its bootloader.
int PrepareTarget();

// Sends the image, takes the controller out of its bootloader and tells the operator how to
// restart the unit. Returns 0 only after a completed update; the bridge is closed either way.
// A stop signal during the transfer ends it between two commands: the bridge is closed, the
// operator told that the unit waits in its bootloader, and -1 returned without a key wait.
int InstallFirmware(const AnnouncedImage &image);

#endif
