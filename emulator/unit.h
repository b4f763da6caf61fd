// The emulated PAVO-7 as a whole: its bridges, the controller behind the first one, and the
// unit's faults, played on the reports that pass between the host and the bridges. It keeps its
// state, flash and summary files current while it runs, as a real unit keeps its flash, and
// writes its log when it is destroyed. Its settings come from emulator/settings.h.
#ifndef EMULATOR_UNIT_H
#define EMULATOR_UNIT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bridge_chip.h"
#include "emulator/controller.h"
#include "emulator/event_log.h"
#include "emulator/live_file.h"
#include "emulator/settings.h"
#include "emulator/state_file.h"

namespace pavo7emu {

// The bridge's USB identity, the same through every front.
constexpr uint16_t kUsbVendorId = 0x10C4;
constexpr uint16_t kUsbProductId = 0x1B23;
constexpr uint16_t kUsbRelease = 0x0100;  // bcdDevice
constexpr char kManufacturer[] = "Silicon Labs";

// One unit: its bridge and the controller behind it, the faults it plays on the reports that pass
// through it, and its files, which it keeps current.
class Unit {
public:
    // `origin` is the instant from which the log counts its times: the front's clock when it
    // creates the unit, or a test's first instant. The unit's events go into `sharedLog` when one
    // is given (another unit's, which outlives this one), else into its own.
    // `carried`: the controller as the unit held it before (a unit plugged in again within the
    // process), unless its state file says otherwise.
    Unit(const UnitSettings &settings, Time origin, EventLog *sharedLog = nullptr,
         const ControllerState *carried = nullptr);
    ~Unit();  // writes the log, and the other files once more

    BridgeChip *Bridge() { return bridge_.get(); }
    const std::string &SerialNumber() const { return settings_.serial; }
    const std::string &Product() const { return settings_.product; }
    // An output report from the host to the bridge as it reaches the chip at `t`: the unit's
    // faults, then the chip, then the files brought up to date. False when the bridge refuses it
    // or is gone (then the caller's write fails).
    bool Output(const uint8_t *report, size_t length, Time t);
    // What a data write (report 0x14) means for the faults; false when the bridge refuses it or
    // is gone.
    bool AcceptWrite(const uint8_t *report, size_t length, Time t);
    // The oldest input report of the bridge readable at t, as the host receives it: the unit's
    // faults applied. False when there is none (or the bridge is gone).
    bool TakeInput(Time t, InputReport *report);
    bool Unplugged() const { return unplugged_; }
    // When the cable was pulled, if it was.
    std::optional<Time> UnpluggedAt() const { return unpluggedAt_; }
    // Transfer requests (reports 0x10, 0x11, 0x14) that reached the bridge so far.
    int TransferRequests() const { return transferRequests_; }
    const ControllerState &Held() const { return controller_->State(); }
    const UnitSettings &Settings() const { return settings_; }
    EventLog &Log() { return *log_; }
    std::string Summary() const;

private:
    // Brings the state, flash and summary files up to what the unit holds now.
    void KeepFilesCurrent();
    void Unplug(Time t);
    // Spoils `report` as the settings ask; false when it is not to arrive at all.
    bool Deliver(InputReport *report, Time t);

    UnitSettings settings_;
    EventLog ownLog_;
    EventLog *log_;
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<BridgeChip> bridge_;
    bool unplugged_ = false;
    std::optional<Time> unpluggedAt_;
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

}  // namespace pavo7emu

#endif
