// The emulated bench: every unit that the settings put on USB, unit k behind bridge k. A process
// takes a unit up (creates it from its settings and its state file, and keeps its files from then
// on) at the first call into the emulated unit, or, with PAVO7_EMU_UNITS, when it opens that
// unit's bridge: a process that only lists the bridges writes no unit's files, and one that opens
// a unit starts from it as the last process left it.
//
// On a line (emulator/line.h) each unit's bridge is on USB only while the operator has it plugged
// in, alike for every process: the events that move it (opens, closes, pulled cables) go into the
// line's file when the settings name one, and every process reads them from there; without one
// they stay within the process. A unit plugged in again is taken up afresh, without its faults.
#ifndef EMULATOR_BENCH_H
#define EMULATOR_BENCH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/clock.h"
#include "emulator/line.h"
#include "emulator/settings.h"
#include "emulator/unit.h"

namespace pavo7emu {

// The wall clock now, in ns since 1970: what instants are written as in a line's file.
int64_t WallNow();

class Bench {
public:
    // Takes every unit up at `now` unless the settings take each up when it is opened. A line
    // starts at `now` (`wallNow` on the wall clock), unless its file says that it started before.
    Bench(BenchSettings settings, Time now, int64_t wallNow = WallNow());
    ~Bench();  // the units end (writing their logs and files), the last first
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    int Count() const { return static_cast<int>(settings_.units.size()); }
    const BenchSettings &Settings() const { return settings_; }
    // Unit `index`'s settings; the caller checks 0 <= index < Count().
    const UnitSettings &Settings(int index) const { return settings_.units[static_cast<size_t>(index)]; }
    // The bridge of unit `index` is on USB at `now`: the settings put it there (on a line: the
    // operator has it plugged in), and no cable was pulled in this process (on a line: since it
    // was last plugged in, in any process).
    bool Attached(int index, Time now);
    // Opening unit `index`'s bridge at `now` fails as for a node without permission (its
    // PAVO7_EMU_OPEN setting).
    bool OpenRefused(int index, Time now);
    // Unit `index`, taken up at `now` if it was not yet, or afresh if it has been plugged in again
    // since; nullptr when there is no such unit.
    Unit *TakeUp(int index, Time now);
    // Every unit, taken up at `now` where it was not yet.
    void TakeUpAll(Time now);
    // Unit `index` when this process has taken it up; else nullptr.
    Unit *Taken(int index) const;
    // The visit (emulator/line.h) in which the unit held was taken up; -1 before its arrival,
    // 0 off a line.
    int TakenVisit(int index) const;
    // The host opened or closed unit `index`'s bridge at `now`.
    void Opened(int index, Time now);
    void Closed(int index, Time now);
    // The first instant after `now` at which a unit of the line arrives or goes, as far as known;
    // kNever off a line.
    Time NextChange(Time now);

private:
    // Brings the line's units up to date: a cable pulled in this process becomes an event, and
    // the events of every process are read from the line's file.
    void Sync();
    // An event of this process: into the line's file, else straight to its unit.
    void Record(const LineEvent &event);
    void Apply(const LineEvent &event);
    Time FromWall(int64_t wallNs) const { return origin_ + std::chrono::nanoseconds(wallNs - wallOrigin_); }
    int64_t ToWall(Time t) const {
        return wallOrigin_ + std::chrono::duration_cast<std::chrono::nanoseconds>(t - origin_).count();
    }

    BenchSettings settings_;
    std::vector<std::unique_ptr<Unit>> units_;  // by index; empty where not taken up
    std::vector<int> takenVisits_;              // by index
    std::vector<bool> pullRecorded_;            // by index: the held unit's pulled cable is an event
    // The same instant on the steady clock and on the wall clock.
    Time origin_;
    int64_t wallOrigin_ = 0;
    std::vector<Presence> presences_;  // by index, on a line
    long lineFileRead_ = 0;            // bytes of the line's file taken in so far
};

}  // namespace pavo7emu

#endif
