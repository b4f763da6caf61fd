// What the operator sees of pavo7-update against the emulated unit, and the images that the
// end-to-end suites give it: shared by the suites of every front of the emulated unit.
#ifndef TESTS_EMULATOR_OPERATOR_LINES_H
#define TESTS_EMULATOR_OPERATOR_LINES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline const std::string kBanner = "VELMORAND PAVO-7 FW UPDATE\n";
inline const std::string kPrompt = "Press any key to exit.\n";
inline const std::string kConnected = "PAVO-7 Connected\r\n";
inline const std::string kCurrent14 = "Current FW version 1.4\n";  // the emulated unit's own firmware
inline const std::string kOpenFailed =
    "ERROR: Could not open device. Make sure unit is powered on and USB cable is connected\r\n";
inline const std::string kWaitsInBootloader =
    "The unit waits in its bootloader: run pavo7-update again to finish the update.\n";

inline std::string Updating(unsigned minor) {
    return "Updating to FW version 1." + std::to_string(minor) +
           "\nDo not unplug USB cable or power cable during update!\n";
}

inline std::string Updated(unsigned minor) {
    return "Updated succesfully to FW version 1." + std::to_string(minor) +
           "\n\nRemove the USB cable and then unplug/replug power cable to reboot the system\n\n";
}

inline std::vector<uint8_t> Image(size_t size, uint8_t version, uint8_t seed = 3) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    }
    image[0] = version;
    return image;
}

// Three blocks, the last one partly filled: 1100 = 2 * 512 + 76.
inline const std::vector<uint8_t> kThreeBlocks = Image(1100, 5);
inline const std::string kProgressOfThree = "Progress: 00 %\rProgress: 33 %\rProgress: 67 %\r";

#endif
