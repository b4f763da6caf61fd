// The emulated unit's settings: what the PAVO7_EMU_ variables of the environment ask for (see
// emulator/README.md), read once when a front creates its unit.
#ifndef EMULATOR_SETTINGS_H
#define EMULATOR_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bridge_chip.h"
#include "emulator/clock.h"
#include "emulator/controller.h"

namespace pavo7emu {

// A bad answer from the chip: the `number`-th input report (counted from 1) arrives spoiled, or
// with `afterTransfer` the first that follows the `number`-th transfer request.
struct BadReport {
    enum class Kind {
        kWrongId,  // its report ID is one that the chip never sends
        kLong,     // a read response (0x13) claims 62 data bytes; `number` counts read responses
        kShort,    // only its first 3 bytes arrive
        kNone,     // it never arrives
    };
    Kind kind = Kind::kNone;
    int number = 1;
    bool afterTransfer = false;
};

// How the chip hands over the two bytes of the application's version read.
enum class VersionReply {
    kNormal,
    kShort,  // one byte
    kLong,   // three bytes, the two and a 0x00
};

// When the operator of a line plugs a unit's bridge in and takes it away. The unit is plugged in
// `arrive` after the line starts; it is taken away `leave` after its update ends (the host
// closed its bridge after sending it requests, and did not open it again meanwhile), or never;
// it is plugged in again `comeBack` after it went, at most `comeBacks` times.
struct LineSettings {
    Duration arrive{0};
    std::optional<Duration> leave;
    std::optional<Duration> comeBack;
    int comeBacks = 0;
};

// One unit: its bridge on USB and the controller behind it, with its faults and its files.
struct UnitSettings {
    enum class Start { kApplication, kBootloader, kAbsent, kNoBridge };
    Start start = Start::kApplication;
    uint8_t versionMajor = 1;
    uint8_t versionMinor = 4;
    std::string product = "PAVO-7 Control Unit";
    std::string serial = "0057463B";
    // Opening the bridge fails as for a node without permission (errno EACCES).
    bool openPermissionDenied = false;
    // ... only this long after each time the unit is plugged in (on a line; otherwise after the
    // process took the bench up): a Linux node before udev has given it its permissions.
    Duration openDeniedFor{0};
    std::optional<UpdatePoint> unplugAt;  // the bridge vanishes when this write arrives
    std::optional<int> unplugAtTransfer;  // ... or when the Nth transfer request (from 1) arrives
    std::optional<int> refuseWrite;       // the Nth data write (from 1) is refused by the bridge
    std::optional<int> nackWrite;         // the Nth data write (from 1) finds the controller busy
    std::optional<UpdatePoint> hangAt;    // the controller stops answering from there on
    std::optional<double> eraseMs;        // a slow erase
    double timeScale = 1.0;               // every controller time multiplied by this
    ChipTiming chipTiming;                // the chip's time to act, and the host's polling
    FieldHabits fieldHabits;              // what real chips and hosts do beyond the documents
    std::optional<BadReport> badReport;
    VersionReply versionReply = VersionReply::kNormal;
    // A file that another program removes at the moment the controller is asked to enter its
    // bootloader (the image, deleted while an update starts).
    std::string vanishFile;
    std::string stateFile;
    std::string flashFile;
    std::string logFile;
    std::string summaryFile;
    LineSettings line;
};

// The same unit without its faults: a unit plugged in again is sound (the operator has put its
// cable back, or powered a hung controller off and on).
UnitSettings WithoutFaults(UnitSettings settings);

// Every unit on the emulated bench, unit k behind bridge k (emulated-cp2112-k, /dev/hidrawk).
struct BenchSettings {
    std::vector<UnitSettings> units{UnitSettings()};
    // PAVO7_EMU_UNITS: a process takes a unit up (loads its state file, and keeps its files from
    // then on) when it opens the unit's bridge, never before; without it, every unit is taken up
    // at the first call, as a process that plays one unit does.
    bool takeUpOnOpen = false;
    // PAVO7_EMU_BRIDGES: the further units are bridges of the first unit's process, and their
    // events go into the first unit's log.
    bool oneLog = false;
    // Any of PAVO7_EMU_ARRIVE, _ARRIVE_EVERY, _LEAVE or _COME_BACK is set: the bench plays a line,
    // on which a unit's comings and goings (a pulled cable among them) are the same for every
    // process, recorded in `lineFile` (PAVO7_EMU_LINE_FILE) when it is named.
    bool line = false;
    std::string lineFile;
};

// Reads the PAVO7_EMU_ variables (emulator/README.md: which setting of unit k is read where).
// Unknown values leave the default and are named in `errors`, each once.
BenchSettings SettingsFromEnvironment(std::vector<std::string> *errors);
// The same, for a front of the emulated unit: says on standard error that the emulated unit is in
// use, and names every setting not understood there (a mistyped setting must not pass unnoticed as
// the default unit).
BenchSettings SettingsFromEnvironmentReported();

}  // namespace pavo7emu

#endif
