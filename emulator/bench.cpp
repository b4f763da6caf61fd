#include "emulator/bench.h"

#include <utility>

namespace pavo7emu {

Bench::Bench(BenchSettings settings, Time now) : settings_(std::move(settings)), units_(settings_.units.size()) {
    if (!settings_.takeUpOnOpen) {
        TakeUpAll(now);
    }
}

Bench::~Bench() {
    // A unit that writes into the first unit's log ends before it.
    while (!units_.empty()) {
        units_.pop_back();
    }
}

bool Bench::Attached(int index) const {
    if (index < 0 || index >= Count() || Settings(index).start == UnitSettings::Start::kNoBridge) {
        return false;
    }
    const Unit *unit = Taken(index);
    return unit == nullptr || !unit->Unplugged();
}

Unit *Bench::TakeUp(int index, Time now) {
    if (index < 0 || index >= Count()) {
        return nullptr;
    }
    std::unique_ptr<Unit> &unit = units_[static_cast<size_t>(index)];
    if (unit == nullptr) {
        Unit *first = units_[0].get();
        EventLog *log = settings_.oneLog && index > 0 && first != nullptr ? &first->Log() : nullptr;
        unit = std::make_unique<Unit>(Settings(index), now, log);
    }
    return unit.get();
}

void Bench::TakeUpAll(Time now) {
    for (int index = 0; index < Count(); ++index) {
        TakeUp(index, now);
    }
}

Unit *Bench::Taken(int index) const {
    return index >= 0 && index < Count() ? units_[static_cast<size_t>(index)].get() : nullptr;
}

}  // namespace pavo7emu
