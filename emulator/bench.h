// The emulated bench: every unit that the settings put on USB, unit k behind bridge k. A process
// takes a unit up (creates it from its settings and its state file, and keeps its files from then
// on) at the first call into the emulated unit, or, with PAVO7_EMU_UNITS, when it opens that
// unit's bridge: a process that only lists the bridges writes no unit's files, and one that opens
// a unit starts from it as the last process left it.
#ifndef EMULATOR_BENCH_H
#define EMULATOR_BENCH_H

#include <memory>
#include <string>
#include <vector>

#include "emulator/clock.h"
#include "emulator/settings.h"
#include "emulator/unit.h"

namespace pavo7emu {

class Bench {
public:
    // Takes every unit up at `now` unless the settings take each up when it is opened.
    Bench(BenchSettings settings, Time now);
    ~Bench();  // the units end (writing their logs and files), the last first
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    int Count() const { return static_cast<int>(settings_.units.size()); }
    const BenchSettings &Settings() const { return settings_; }
    // Unit `index`'s settings; the caller checks 0 <= index < Count().
    const UnitSettings &Settings(int index) const { return settings_.units[static_cast<size_t>(index)]; }
    // The bridge of unit `index` is on USB: the settings put it there, and no cable was pulled in
    // this process.
    bool Attached(int index) const;
    // Unit `index`, taken up at `now` if it was not yet; nullptr when there is no such unit.
    Unit *TakeUp(int index, Time now);
    // Every unit, taken up at `now` where it was not yet.
    void TakeUpAll(Time now);
    // Unit `index` when this process has taken it up; else nullptr.
    Unit *Taken(int index) const;

private:
    BenchSettings settings_;
    std::vector<std::unique_ptr<Unit>> units_;  // by index; empty where not taken up
};

}  // namespace pavo7emu

#endif
