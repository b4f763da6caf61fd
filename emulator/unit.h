// The emulated PAVO-7 as a whole: its bridges, the controller behind the first one, the faults
// to play, and the files it keeps, all set from the environment when the process first uses it
// and written out when the process ends. See emulator/README.md for the settings.
#ifndef EMULATOR_UNIT_H
#define EMULATOR_UNIT_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bridge_chip.h"
#include "emulator/controller.h"
#include "emulator/event_log.h"

namespace pavo7emu {

// A further bridge's own unit, for more than one unit attached at once: its product string and
// the state of a controller of its own behind it.
struct FurtherUnit {
    std::optional<std::string> product;  // unset: the first bridge's product string
    bool hasController = false;          // false: nothing on its bus, as without settings
    bool controllerAbsent = false;
    bool bootloader = false;
    uint8_t versionMajor = 1;
    uint8_t versionMinor = 4;
};

struct UnitSettings {
    enum class Start { kApplication, kBootloader, kAbsent, kNoBridge };
    Start start = Start::kApplication;
    uint8_t versionMajor = 1;
    uint8_t versionMinor = 4;
    std::string product = "PAVO-7 Control Unit";
    std::string serial = "0057463B";
    int bridges = 1;
    std::map<int, FurtherUnit> furtherUnits;  // by bridge index, from 1
    // Opening any bridge fails as for a node without permission (errno EACCES).
    bool openPermissionDenied = false;
    std::optional<UpdatePoint> unplugAt;  // the bridge vanishes when this write arrives
    std::optional<int> refuseWrite;       // the Nth data write (from 1) is refused by the bridge
    std::optional<int> nackWrite;         // the Nth data write (from 1) finds the controller busy
    std::optional<UpdatePoint> hangAt;    // the controller stops answering from there on
    std::optional<double> eraseMs;        // a slow erase
    double timeScale = 1.0;               // every controller time multiplied by this
    // A file that another program removes at the moment the controller is asked to enter its
    // bootloader (the image, deleted while an update starts).
    std::string vanishFile;
    std::string stateFile;
    std::string flashFile;
    std::string logFile;
    std::string summaryFile;
};

// Reads the PAVO7_EMU_ variables. Unknown values leave the default and are named in `errors`.
UnitSettings SettingsFromEnvironment(std::vector<std::string> *errors);
// The same, for a front of the emulated unit: says on standard error that the emulated unit is in
// use, and names every setting not understood there (a mistyped setting must not pass unnoticed as
// the default unit).
UnitSettings SettingsFromEnvironmentReported();

// The bridge's USB identity, the same through every front.
constexpr uint16_t kUsbVendorId = 0x10C4;
constexpr uint16_t kUsbProductId = 0x1B23;
constexpr uint16_t kUsbRelease = 0x0100;  // bcdDevice
constexpr char kManufacturer[] = "Silicon Labs";

class Unit {
public:
    explicit Unit(const UnitSettings &settings);
    ~Unit();  // writes the files the settings name

    int BridgeCount() const;
    BridgeChip *Bridge(int index);
    // The serial number of bridge `index`: the setting for the first, with "-index" after it for
    // the others.
    std::string SerialNumber(int index) const;
    // An output report to bridge `index` as it reaches the chip at t; false when the bridge
    // refuses it or is gone (then the caller's write fails).
    bool Output(int index, const uint8_t *report, size_t length, Time t);
    // The USB product string of bridge `index`.
    const std::string &Product(int index) const;
    // What a data write (report 0x14) means for the faults; false when the bridge refuses it or
    // is gone.
    bool AcceptWrite(const uint8_t *report, size_t length, Time t);
    bool Unplugged() const { return unplugged_; }
    const UnitSettings &Settings() const { return settings_; }
    EventLog &Log() { return log_; }
    std::string Summary() const;

private:
    void WriteFiles();

    UnitSettings settings_;
    EventLog log_;
    std::unique_ptr<Controller> controller_;
    std::vector<std::unique_ptr<Controller>> furtherControllers_;  // of the further units
    std::vector<std::unique_ptr<BridgeChip>> bridges_;
    bool unplugged_ = false;
    int dataWrites_ = 0;
    std::optional<size_t> block_;  // as the writes seen so far choose it
    int packet_ = 0;
};

// Loads a state file written by a Unit; false when there is none or it cannot be read.
bool LoadState(const std::string &path, ControllerState *state);
bool SaveState(const std::string &path, const ControllerState &state);

}  // namespace pavo7emu

#endif
