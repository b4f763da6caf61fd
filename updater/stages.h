// The three stages of an update, run by main in this order. Each writes its own messages and
// takes its own exit paths (message, closing the bridge, prompt and key wait as each path
// needs); it returns 0 to hand on to the next stage, or -1 once the run has failed. Each notes
// in the run's record what it found, and the stage that ends the run notes how it ended, with
// the very message it wrote (updater/history.h).
#ifndef UPDATER_STAGES_H
#define UPDATER_STAGES_H

#include <cstdint>

#include "image/image.h"
#include "updater/history.h"

// The banner that the device check writes first: also the bench's, which passes on no worker's.
constexpr char kBannerLine[] = "VELMORAND PAVO-7 FW UPDATE\n";

// What a completed update tells the operator last: also the bench's, after its summary.
constexpr char kRestartLine[] = "Remove the USB cable and then unplug/replug power cable to reboot the system\n\n";

// What the device check writes when no bridge can be opened: also the bench's (updater/bench.h)
// when no PAVO-7 is attached.
constexpr char kCannotOpenDevice[] =
    "ERROR: Could not open device. Make sure unit is powered on and USB cable is connected\r\n";

// The device check's beginning: the banner and the check of the image at `imagePath`, with its
// refusals (message, prompt and key wait). On 0, *image holds the image's path, first byte and
// length. Also the bench's, which checks the image once for every unit.
int CheckImage(const char *imagePath, AnnouncedImage *image, RunRecord *record);

// CheckImage, then opening and configuring the bridge (the one whose device path is `devicePath`,
// or whose serial number is `serial`, when one is not null; otherwise the first one), and making
// sure it belongs to a PAVO-7. On 0, *image holds the image's path, first byte and length, and
// the bridge is open.
int CheckDevice(const char *imagePath, const char *serial, const char *devicePath, AnnouncedImage *image,
                RunRecord *record);

// Reports the installed firmware version, or a controller already in its bootloader, and
// switches the controller into its bootloader.
int PrepareTarget(RunRecord *record);

// Sends the image announced by the device check (read afresh from its path), takes the controller
// out of its bootloader and tells the operator how to restart the unit. Returns 0 only after a
// completed update; the bridge is closed either way. A stop signal during the transfer ends it
// between two commands: the bridge is closed, the operator told that the unit waits in its
// bootloader, and -1 returned without a key wait.
int InstallFirmware(const AnnouncedImage &image, RunRecord *record);

#endif
