// A production line played by the emulated bench: when each unit's bridge is on USB. The operator
// plugs a unit in at its arrival, takes it away a while after its update ends (or never), and may
// plug it in again later; a cable pulled during an update takes it away at once. Each time a
// unit is plugged in is a visit, counted from 0. Like the rest of the model it reads no clock:
// every event comes with its instant, and the events of one unit come in the order of their
// instants.
#ifndef EMULATOR_LINE_H
#define EMULATOR_LINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/clock.h"
#include "emulator/settings.h"

namespace pavo7emu {

// One unit's comings and goings.
class Presence {
public:
    // The line starts at `lineStart`; the unit arrives `settings.arrive` later.
    Presence(const LineSettings &settings, Time lineStart);

    // The host opened the unit's bridge at `t`: an operator does not take away a unit in use, so
    // a departure that its last update's end had set is called off.
    void Opened(Time t);
    // The host closed the unit's bridge at `t`; `updated`: it sent the unit requests since it was
    // plugged in. The operator takes an updated unit away `leave` later.
    void Closed(Time t, bool updated);
    // The unit's cable was pulled at `t`: it is gone at once, and comes back as after any departure.
    void Pulled(Time t);

    bool Attached(Time t) const;
    // When the unit was plugged in for the stay under way at `t`; kNever when it is away.
    Time PluggedInAt(Time t) const;
    // The visit under way at `t` or the last one before it (the unit may be away); -1 before the
    // unit first arrives.
    int Visit(Time t) const;
    // The first instant after `t` at which the unit arrives or goes, as far as known at `t`;
    // kNever when none is.
    Time NextChange(Time t) const;

private:
    struct Stay {
        Time in;
        Time out = kNever;
        bool outSetByClose = false;  // `out` is the operator's, set at the update's end
    };
    // The stay under way at `t`, or nullptr.
    Stay *StayAt(Time t);
    // The unit went at `t`: ends the stay and schedules the next as the settings ask.
    void Depart(Stay *stay, Time out, bool byClose);

    LineSettings settings_;
    std::vector<Stay> stays_;  // in order; each ends before the next begins
};

// The events of a line that every process of the bench sees alike, as one file's lines: the
// line's start, then each open, close and pulled cable, with the unit's index and the instant
// (the wall clock's, in ns since 1970, the one clock that every process, a Windows one under wine
// among them, reads alike):
//
//   pavo7-emulated-line 1 START
//   open UNIT T
//   close UNIT T UPDATED(0|1)
//   pulled UNIT T
struct LineEvent {
    enum class Kind { kOpen, kClose, kPulled };
    Kind kind = Kind::kOpen;
    int unit = 0;
    int64_t wallNs = 0;
    bool updated = false;
};
std::string LineHeader(int64_t startWallNs);
std::string LineEventText(const LineEvent &event);
// Reads the header's start; false when `line` is not a header.
bool ParseLineHeader(const std::string &line, int64_t *startWallNs);
// Reads an event line; false when `line` is none (a line cut short by a process killed while
// writing it among them).
bool ParseLineEvent(const std::string &line, LineEvent *event);

}  // namespace pavo7emu

#endif
