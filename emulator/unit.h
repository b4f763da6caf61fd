// The emulated PAVO-7 as a whole: its bridges, the controller behind the first one, the faults
// to play, and the files it keeps, all set from the environment when the process first uses it.
// The state, flash and summary files are kept current while it runs, as a real unit keeps its
// flash; the log is written when the process ends. See emulator/README.md for the settings.
#ifndef EMULATOR_UNIT_H
#define EMULATOR_UNIT_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    std::optional<int> unplugAtTransfer;  // ... or when the Nth transfer request (from 1) arrives
    std::optional<int> refuseWrite;       // the Nth data write (from 1) is refused by the bridge
    std::optional<int> nackWrite;         // the Nth data write (from 1) finds the controller busy
    std::optional<UpdatePoint> hangAt;    // the controller stops answering from there on
    std::optional<double> eraseMs;        // a slow erase
    double timeScale = 1.0;               // every controller time multiplied by this
    std::optional<BadReport> badReport;
    VersionReply versionReply = VersionReply::kNormal;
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

// A file that holds some bytes while the unit runs, so that whoever reads it after the process
// has died at any instant finds a whole state in it: a change that keeps the length is written
// in place, as one write of the bytes from the first that differs to the last; any other is
// written to `path`.new, which is then renamed over `path`.
class LiveFile {
public:
    explicit LiveFile(std::string path) : path_(std::move(path)) {}
    // Makes the file hold `head` followed by `body`; nothing is written when it holds them
    // already. False when the file could not be written.
    bool Hold(std::string_view head, std::string_view body = {});

private:
    bool WriteInPlace(size_t first, size_t end);
    bool Replace();

    std::string path_;
    std::string held_;
    bool written_ = false;
};

class Unit {
public:
    explicit Unit(const UnitSettings &settings);
    ~Unit();  // writes the log, and the other files once more

    int BridgeCount() const;
    BridgeChip *Bridge(int index);
    // The serial number of bridge `index`: the setting for the first, with "-index" after it for
    // the others.
    std::string SerialNumber(int index) const;
    // The USB product string of bridge `index`.
    const std::string &Product(int index) const;
    // An output report from the host to bridge `index` as it reaches the chip at `t`: the unit's
    // faults, then the chip, then the files brought up to date. False when the bridge refuses it
    // or is gone (then the caller's write fails).
    bool Output(int index, const uint8_t *report, size_t length, Time t);
    // What a data write (report 0x14) means for the faults; false when the bridge refuses it or
    // is gone.
    bool AcceptWrite(const uint8_t *report, size_t length, Time t);
    // The oldest input report of bridge `index` readable at t, as the host receives it: the
    // unit's faults applied. False when there is none (or the bridge is gone).
    bool TakeInput(int index, Time t, InputReport *report);
    bool Unplugged() const { return unplugged_; }
    const UnitSettings &Settings() const { return settings_; }
    EventLog &Log() { return log_; }
    std::string Summary() const;

private:
    // Brings the state, flash and summary files up to what the unit holds now.
    void KeepFilesCurrent();
    void Unplug(Time t);
    // Spoils `report` as the settings ask; false when it is not to arrive at all.
    bool Deliver(InputReport *report, Time t);

    UnitSettings settings_;
    EventLog log_;
    std::unique_ptr<Controller> controller_;
    std::vector<std::unique_ptr<Controller>> furtherControllers_;  // of the further units
    std::vector<std::unique_ptr<BridgeChip>> bridges_;
    bool unplugged_ = false;
    int dataWrites_ = 0;
    std::optional<size_t> block_;  // as the writes seen so far choose it
    int packet_ = 0;
    int transferRequests_ = 0;
    int inputReports_ = 0;
    int readResponses_ = 0;
    bool versionReadPending_ = false;  // the next read response answers the version read
    bool badReportArmed_ = false;      // the next input report is the bad one
    LiveFile stateFile_;
    LiveFile flashFile_;
    LiveFile summaryFile_;
};

// Loads a state file written by a Unit; false when there is none or it cannot be read.
bool LoadState(const std::string &path, ControllerState *state);
bool SaveState(const std::string &path, const ControllerState &state);
// The first part of a state file; the flash follows it.
std::string StateFileHeader(const ControllerState &state);

}  // namespace pavo7emu

#endif
