/*
 * Tells which emulated units are plugged in and creates each unit when it is needed. On a line,
 * the queries first run Sync, which turns cables pulled in this process into events and takes in
 * what was added to the line's file since the last call. With a file, Record only appends, and an
 * event reaches its Presence when Sync reads it back, so that events of this process and of others
 * take the same path. Instants are written as wall clock time and converted through origin_ and
 * wallOrigin_, one instant on both clocks.
 */
#include "emulator/bench.h"

#include <cstdio>
#include <utility>

namespace pavo7emu {

namespace {

// The line's start as its file gives it; a file without a header gets one, with `wallNow`.
int64_t StartLineFile(const std::string &path, int64_t wallNow) {
    if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
        char first[128] = {};
        const bool read = std::fgets(first, sizeof first, file) != nullptr;
        std::fclose(file);
        std::string header = read ? first : "";
        if (!header.empty() && header.back() == '\n') {
            header.pop_back();
        }
        int64_t start = 0;
        if (ParseLineHeader(header, &start)) {
            return start;
        }
        if (read) {
            return wallNow;  // not a line's file: left alone, its lines are no events
        }
    }
    // Reached when the file cannot be opened for reading or is empty. Append mode creates a
    // missing file and keeps what is already there.
    if (std::FILE *file = std::fopen(path.c_str(), "ab")) {
        std::fputs(LineHeader(wallNow).c_str(), file);
        std::fclose(file);
    }
    return wallNow;
}

}  // namespace

int64_t WallNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Bench::Bench(BenchSettings settings, Time now, int64_t wallNow)
    : settings_(std::move(settings)),
      units_(settings_.units.size()),
      takenVisits_(settings_.units.size(), 0),
      pullRecorded_(settings_.units.size(), false),
      origin_(now),
      wallOrigin_(wallNow) {
    // FromWall needs both origins, which the initialisers have set. The presences must exist
    // before the first Sync, since Apply indexes them by unit.
    if (settings_.line) {
        const int64_t start = settings_.lineFile.empty() ? wallNow : StartLineFile(settings_.lineFile, wallNow);
        for (const UnitSettings &unit : settings_.units) {
            presences_.emplace_back(unit.line, FromWall(start));
        }
        Sync();
    }
    if (!settings_.takeUpOnOpen) {
        TakeUpAll(now);
    }
}

Bench::~Bench() {
    // A unit that writes into the first unit's log ends before it.
    while (!units_.empty()) {
        // The vector's own destructor promises no order, so the units are removed one by one from
        // the back and unit 0 goes last.
        units_.pop_back();
    }
}

bool Bench::Attached(int index, Time now) {
    if (index < 0 || index >= Count() || Settings(index).start == UnitSettings::Start::kNoBridge) {
        return false;
    }
    if (settings_.line) {
        Sync();
        return presences_[static_cast<size_t>(index)].Attached(now);
    }
    // Only a unit that was taken up can have had its cable pulled here, so one not yet taken up
    // counts as attached.
    const Unit *unit = Taken(index);
    return unit == nullptr || !unit->Unplugged();
}

bool Bench::OpenRefused(int index, Time now) {
    const UnitSettings &unit = Settings(index);
    if (unit.openPermissionDenied) {
        return true;
    }
    if (unit.openDeniedFor <= Duration::zero()) {
        return false;
    }
    Time pluggedIn = origin_;
    if (settings_.line) {
        Sync();
        pluggedIn = presences_[static_cast<size_t>(index)].PluggedInAt(now);
    }
    // With openDeniedFor at 500 ms an open is refused 499 ms after plugging in and let through at
    // 500 ms. The test for kNever comes first, so that nothing is added to it.
    return pluggedIn != kNever && now < pluggedIn + unit.openDeniedFor;
}

Unit *Bench::TakeUp(int index, Time now) {
    if (index < 0 || index >= Count()) {
        return nullptr;
    }
    const size_t at = static_cast<size_t>(index);
    int visit = 0;
    if (settings_.line) {
        // Must come before the unit is replaced below: a pulled cable of the unit held becomes an
        // event here, and the new unit knows nothing of it.
        Sync();
        visit = presences_[at].Visit(now);
    }
    std::unique_ptr<Unit> &unit = units_[at];
    // With oneLog a held unit stays whatever its visit, since other units may write into the first
    // unit's log. Replacing a unit ends the old object, so pointers from earlier calls no longer
    // hold.
    if (unit != nullptr && visit > takenVisits_[at] && !settings_.oneLog) {
        // Plugged in again since it was taken up: the controller as it was, the faults gone. The
        // unit that ends writes its files first, so that a state file carries the controller.
        const ControllerState carried = unit->Held();
        unit.reset();
        // A unit taken up before its arrival (visit -1) and replaced at visit 0 keeps its faults;
        // from visit 1 on they are left out.
        unit = std::make_unique<Unit>(visit > 0 ? WithoutFaults(Settings(index)) : Settings(index), now, nullptr,
                                      &carried);
        takenVisits_[at] = visit;
        pullRecorded_[at] = false;
    }
    if (unit == nullptr) {
        Unit *first = units_[0].get();
        EventLog *log = settings_.oneLog && index > 0 && first != nullptr ? &first->Log() : nullptr;
        unit = std::make_unique<Unit>(visit > 0 ? WithoutFaults(Settings(index)) : Settings(index), now, log);
        takenVisits_[at] = visit;
        pullRecorded_[at] = false;
    }
    return unit.get();
}

void Bench::TakeUpAll(Time now) {
    // Ascending order matters with oneLog: unit 0 has to exist before the others can be given its
    // log.
    for (int index = 0; index < Count(); ++index) {
        TakeUp(index, now);
    }
}

Unit *Bench::Taken(int index) const {
    return index >= 0 && index < Count() ? units_[static_cast<size_t>(index)].get() : nullptr;
}

int Bench::TakenVisit(int index) const {
    return index >= 0 && index < Count() ? takenVisits_[static_cast<size_t>(index)] : 0;
}

void Bench::Opened(int index, Time now) {
    if (settings_.line && index >= 0 && index < Count()) {
        Record(LineEvent{LineEvent::Kind::kOpen, index, ToWall(now), false});
        Sync();
    }
}

void Bench::Closed(int index, Time now) {
    if (!settings_.line || index < 0 || index >= Count()) {
        return;
    }
    // This first Sync puts a pulled cable into the record ahead of the close; the second one,
    // after Record, applies the close itself when it went into the file.
    Sync();
    const Unit *unit = Taken(index);
    const bool updated = unit != nullptr && unit->TransferRequests() > 0;
    Record(LineEvent{LineEvent::Kind::kClose, index, ToWall(now), updated});
    Sync();
}

Time Bench::NextChange(Time now) {
    if (!settings_.line) {
        return kNever;
    }
    Sync();
    Time next = kNever;
    for (const Presence &presence : presences_) {
        next = std::min(next, presence.NextChange(now));
    }
    return next;
}

void Bench::Apply(const LineEvent &event) {
    Presence &presence = presences_[static_cast<size_t>(event.unit)];
    const Time t = FromWall(event.wallNs);
    switch (event.kind) {
    case LineEvent::Kind::kOpen:
        presence.Opened(t);
        break;
    case LineEvent::Kind::kClose:
        presence.Closed(t, event.updated);
        break;
    case LineEvent::Kind::kPulled:
        presence.Pulled(t);
        break;
    }
}

void Bench::Record(const LineEvent &event) {
    if (settings_.lineFile.empty()) {
        Apply(event);
        return;
    }
    // One write of one whole line, at the file's end: the events of processes side by side
    // do not mingle.
    if (std::FILE *file = std::fopen(settings_.lineFile.c_str(), "ab")) {
        const std::string text = LineEventText(event);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// Called only on a line: off a line presences_ is empty, and Apply would index past its end. A
// pull is recorded once per unit held, with the instant at which it happened and not that of this
// call.
void Bench::Sync() {
    for (int index = 0; index < Count(); ++index) {
        const size_t at = static_cast<size_t>(index);
        const Unit *unit = units_[at].get();
        if (unit != nullptr && unit->UnpluggedAt() && !pullRecorded_[at]) {
            pullRecorded_[at] = true;
            Record(LineEvent{LineEvent::Kind::kPulled, index, ToWall(*unit->UnpluggedAt()), false});
        }
    }
    if (settings_.lineFile.empty()) {
        return;
    }
    std::FILE *file = std::fopen(settings_.lineFile.c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    std::string text;
    if (std::fseek(file, lineFileRead_, SEEK_SET) == 0) {
        char chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            text.append(chunk, got);
        }
    }
    std::fclose(file);
    size_t begin = 0;
    // Whole lines only: a line still being written is taken in at a later call.
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        LineEvent event;
        if (ParseLineEvent(text.substr(begin, end - begin), &event) && event.unit < Count()) {
            Apply(event);
        }
    }
    // Moves on only past the last newline. If 50 new bytes arrive after offset 100 and the last
    // newline is the 40th, the offset becomes 140 and the other 10 bytes are read again next time.
    // Lines that are no events count as read too.
    lineFileRead_ += static_cast<long>(begin);
}

}  // namespace pavo7emu
