// What the operator sees of pavo7-update, byte for byte as the program writes it, and the images
// that the suites give it: written once for every suite that runs the program (against the test
// double, the emulated unit, emulated hidraw nodes or under wine) or its stages.
//
// The exit paths of an update, as the suites name their cases (the path, then how it is taken):
//   ImageMissing           the image is not found; nothing else is looked at
//   OpenFailed             no bridge, or none that can be opened
//   ConfigureFailed        the bridge refuses its SMBus settings or its time-outs
//   NotAPavo7              the bridge's product string is not a PAVO-7's (a key wait, no prompt)
//   Unreachable            neither the controller's application nor its bootloader answers
//   EnterBootloaderFailed  the request to enter the bootloader is refused
//   ImageUnreadable        the image is gone or changed when the transfer loads it again
//   TransferFailed         a SetBlockIndex or ISP_Update is refused or not acknowledged
//   ExitBootloaderFailed   ExitBootloader is refused or not acknowledged
//   Updated                the whole image sent and the bootloader left
#ifndef TESTS_SUPPORT_OPERATOR_LINES_H
#define TESTS_SUPPORT_OPERATOR_LINES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The line with which the emulated unit (and the Windows test library over it) begins standard
// error whenever it is used: no real unit is being updated.
inline const std::string kEmulatedNotice = "Emulated PAVO-7 in use: no real unit is being updated.\n";

inline const std::string kBanner = "VELMORAND PAVO-7 FW UPDATE\n";
inline const std::string kPrompt = "Press any key to exit.\n";
inline const std::string kConnected = "PAVO-7 Connected\r\n";
inline const std::string kNotConnected = "PAVO-7 Not Connected\r\n";
inline const std::string kAlreadyInBootloader = "Already in bootloader\r\n";

// The messages of the exit paths, on standard error.
inline const std::string kImageNotFound = "ERROR: Update file not found.\n";
inline const std::string kOpenFailed =
    "ERROR: Could not open device. Make sure unit is powered on and USB cable is connected\r\n";
inline const std::string kConfigureFailed = "ERROR: Could not configure device.\r\n";
inline const std::string kUnreachable =
    "Cannot connect to the PAVO-7. Make sure to connect power cable and USB cable\n";
inline const std::string kEnterBootloaderFailed = "ERROR: Could not enter the bootload mode.\r\n";
inline const std::string kInputNotFound = "ERROR: Input file not found.\r\n";
inline const std::string kInputUnreadable = "ERROR: Could not read input file.\r\n";
inline const std::string kBlockIndexFailed = "ERROR: Could not perform SetBlockIndex.\r\n";
inline const std::string kPacketFailed = "ERROR: Could not ISP_Update.\r\n";
inline const std::string kExitBootloaderFailed = "ERROR: Could not exit the bootloader mode.\r\n";
// Added after every failure once the controller has been asked into its bootloader.
inline const std::string kWaitsInBootloader =
    "The unit waits in its bootloader: run pavo7-update again to finish the update.\n";

inline std::string Current(unsigned major, unsigned minor) {
    return "Current FW version " + std::to_string(major) + "." + std::to_string(minor) + "\n";
}

inline const std::string kCurrent14 = Current(1, 4);  // the emulated unit's own firmware

inline std::string Updating(unsigned minor) {
    return "Updating to FW version 1." + std::to_string(minor) +
           "\nDo not unplug USB cable or power cable during update!\n";
}

inline std::string Updated(unsigned minor) {
    return "Updated succesfully to FW version 1." + std::to_string(minor) +
           "\n\nRemove the USB cable and then unplug/replug power cable to reboot the system\n\n";
}

// An image of `size` bytes whose first byte, the new firmware's minor version, is `version`.
inline std::vector<uint8_t> Image(size_t size, uint8_t version = 5, uint8_t seed = 3) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    }
    if (size > 0) {
        image[0] = version;
    }
    return image;
}

inline const std::vector<uint8_t> kOneBlock = Image(40);
inline const std::vector<uint8_t> kTwoBlocks = Image(1024);
// Three blocks, the last one partly filled: 1100 = 2 * 512 + 76.
inline const std::vector<uint8_t> kThreeBlocks = Image(1100);

// The progress lines of an update, after its first block and after every block of two or three.
inline const std::string kProgressOfOne = "Progress: 00 %\r";
inline const std::string kProgressOfTwo = "Progress: 00 %\rProgress: 50 %\r";
inline const std::string kProgressOfThree = "Progress: 00 %\rProgress: 33 %\rProgress: 67 %\r";

#endif
