#include "updater/unit_listing.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "platform/console_output.h"
#include "platform/device_path.h"
#include "target/commands.h"
#include "updater/console.h"

namespace {

// The state of the controller behind an open bridge, as the read commands find it.
void WriteControllerState() {
    uint8_t major = 0;
    uint8_t minor = 0;
    if (GetFirmwareVersion(&major, &minor) == 0) {
        PrintConsole(ConsoleStream::kStdout, "application %u.%u\n", static_cast<unsigned>(major),
                     static_cast<unsigned>(minor));
    } else if (ProbeBootloader() == 0) {
        WriteConsole(ConsoleStream::kStdout, "bootloader\n");
    } else {
        WriteConsole(ConsoleStream::kStdout, "no answer\n");
    }
}

// Lists bridge `index`; true when it is a PAVO-7. Its serial number, when it can be read, goes
// to *serial.
bool ListBridge(uint32_t index, std::optional<std::string> *serialRead) {
    char serial[kDeviceStringCapacity] = {};
    if (ReadSerialNumber(index, serial) != 0) {
        std::snprintf(serial, sizeof serial, "(serial number unreadable)");
    } else {
        *serialRead = serial;
    }
    PrintConsole(ConsoleStream::kStdout, "%u  %s  ", static_cast<unsigned>(index), serial);
    if (OpenDeviceAt(index) != 0) {
        WriteConsole(ConsoleStream::kStdout, "cannot be opened\n");
        std::fflush(stdout);
        TellIfAccessRefused();
        return false;
    }
    bool pavo7 = false;
    char product[kProductStringCapacity] = {};
    if (ConfigureDevice() != 0) {
        WriteConsole(ConsoleStream::kStdout, "cannot be configured\n");
    } else if (ReadProductString(product) != 0) {
        WriteConsole(ConsoleStream::kStdout, "product string unreadable\n");
    } else if (!IsPavo7Product(product)) {
        PrintConsole(ConsoleStream::kStdout, "\"%s\"  not a PAVO-7\n", product);
    } else {
        pavo7 = true;
        PrintConsole(ConsoleStream::kStdout, "\"%s\"  PAVO-7, controller: ", product);
        WriteControllerState();
    }
    CloseDevice();
    return pavo7;
}

}  // namespace

int ListUnits() {
    uint32_t count = 0;
    if (CountDevices(&count) != 0 || count == 0) {
        WriteConsole(ConsoleStream::kStderr, "No bridge with the USB IDs of a PAVO-7 is attached.\n");
        return -1;
    }
    bool pavo7Listed = false;
    std::vector<std::optional<std::string>> serials(count);
    std::map<std::string, int> bridgesWithSerial;
    for (uint32_t index = 0; index < count; ++index) {
        pavo7Listed = ListBridge(index, &serials[index]) || pavo7Listed;
        if (serials[index]) {
            ++bridgesWithSerial[*serials[index]];
        }
    }
    // The bridges that --serial cannot choose, with the paths by which --path can: after the
    // listing, so that a listing without them makes the same calls and shows the same lines.
    bool pathsShown = false;
    for (uint32_t index = 0; index < count; ++index) {
        char path[kDeviceStringCapacity] = {};
        if (!serials[index] || (!serials[index]->empty() && bridgesWithSerial[*serials[index]] == 1) ||
            ReadDevicePath(index, path) != 0) {
            continue;
        }
        if (!pathsShown) {
            WriteConsole(ConsoleStream::kStdout, "Device paths, for --path:\n");
            pathsShown = true;
        }
        // As it can be pasted after --path (on Windows: quoted, for its & and #).
        PrintConsole(ConsoleStream::kStdout, "%u  %s\n", static_cast<unsigned>(index),
                     DevicePathForCommandLine(path).c_str());
    }
    if (pathsShown) {
        WriteConsole(ConsoleStream::kStderr,
                     "Bridges that share a serial number or have none cannot be chosen with --serial:\n"
                     "choose them with --path PATH.\n");
    }
    return pavo7Listed ? 0 : -1;
}
