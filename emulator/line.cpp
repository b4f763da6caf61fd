/*
 * Keeps one unit's stays on USB as a list of half-open time spans, and turns the line's shared
 * events into text and back. Opens, closes and pulls change the end of the stay under way and the
 * return planned behind it; the queries read the same list at a given instant. The text functions
 * hold no state: the writers end a line with a newline, which the parsers expect to be already
 * removed.
 */
#include "emulator/line.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace pavo7emu {

Presence::Presence(const LineSettings &settings, Time lineStart) : settings_(settings) {
    stays_.push_back(Stay{lineStart + settings.arrive});
}

Presence::Stay *Presence::StayAt(Time t) {
    for (Stay &stay : stays_) {
        // The end is exclusive: a unit pulled at 5 s is away at 5 s, so a return without delay can
        // begin there and not overlap.
        if (stay.in <= t && t < stay.out) {
            return &stay;
        }
    }
    return nullptr;
}

void Presence::Depart(Stay *stay, Time out, bool byClose) {
    const size_t index = static_cast<size_t>(stay - stays_.data());
    stay->out = out;
    stay->outSetByClose = byClose;
    stays_.resize(index + 1);  // a return planned after an earlier departure goes with it
    // The stay's index equals the returns already made. With comeBacks 1, stay 0 ending gives 0 <
    // 1 and plans stay 1; stay 1 ending gives 1 < 1 and plans nothing.
    const int comeBacksSoFar = static_cast<int>(index);
    if (settings_.comeBack && comeBacksSoFar < settings_.comeBacks) {
        stays_.push_back(Stay{out + *settings_.comeBack});
    }
}

void Presence::Opened(Time t) {
    Stay *stay = StayAt(t);
    if (stay != nullptr && stay->outSetByClose) {
        stay->out = kNever;
        stay->outSetByClose = false;
        // The planned return must go too, or it would begin inside this stay, which no longer has
        // an end.
        stays_.resize(static_cast<size_t>(stay - stays_.data()) + 1);
    }
}

void Presence::Closed(Time t, bool updated) {
    Stay *stay = StayAt(t);
    // A departure already set is kept: with a leave of 10 s, closes at 100 s and 103 s still give
    // 110 s.
    if (stay != nullptr && updated && settings_.leave && stay->out == kNever) {
        Depart(stay, t + *settings_.leave, true);
    }
}

void Presence::Pulled(Time t) {
    if (Stay *stay = StayAt(t)) {
        Depart(stay, t, false);
    }
}

bool Presence::Attached(Time t) const {
    return PluggedInAt(t) != kNever;
}

Time Presence::PluggedInAt(Time t) const {
    for (const Stay &stay : stays_) {
        if (stay.in <= t && t < stay.out) {
            return stay.in;
        }
    }
    return kNever;
}

int Presence::Visit(Time t) const {
    int visit = -1;
    // Ends are ignored, so the number holds while the unit is away; a planned stay counts once its
    // start is reached.
    for (size_t index = 0; index < stays_.size() && stays_[index].in <= t; ++index) {
        visit = static_cast<int>(index);
    }
    return visit;
}

Time Presence::NextChange(Time t) const {
    Time next = kNever;
    for (const Stay &stay : stays_) {
        if (stay.in > t) {
            next = std::min(next, stay.in);
        }
        if (stay.out > t) {
            next = std::min(next, stay.out);
        }
    }
    return next;
}

namespace {

constexpr char kHeaderWord[] = "pavo7-emulated-line";
constexpr int kFormat = 1;

}  // namespace

std::string LineHeader(int64_t startWallNs) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %d %" PRId64 "\n", kHeaderWord, kFormat, startWallNs);
    return text;
}

std::string LineEventText(const LineEvent &event) {
    char text[64];
    switch (event.kind) {
    case LineEvent::Kind::kOpen:
        std::snprintf(text, sizeof text, "open %d %" PRId64 "\n", event.unit, event.wallNs);
        break;
    case LineEvent::Kind::kClose:
        std::snprintf(text, sizeof text, "close %d %" PRId64 " %d\n", event.unit, event.wallNs, event.updated ? 1 : 0);
        break;
    case LineEvent::Kind::kPulled:
        std::snprintf(text, sizeof text, "pulled %d %" PRId64 "\n", event.unit, event.wallNs);
        break;
    }
    return text;
}

bool ParseLineHeader(const std::string &line, int64_t *startWallNs) {
    // Holds one character more than the header word, so a longer word is not cut down to a match.
    char word[sizeof kHeaderWord + 1] = {};
    int format = 0;
    int used = 0;
    int64_t start = 0;
    // %n adds nothing to the count of 3; it stores the characters consumed, and comparing them
    // with the line's size refuses trailing text.
    if (std::sscanf(line.c_str(), "%20s %d %" SCNd64 "%n", word, &format, &start, &used) != 3 ||
        static_cast<size_t>(used) != line.size() || std::string(word) != kHeaderWord || format != kFormat) {
        return false;
    }
    *startWallNs = start;
    return true;
}

bool ParseLineEvent(const std::string &line, LineEvent *event) {
    char word[8] = {};
    int unit = -1;
    int64_t wallNs = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%7s %d %" SCNd64 "%n", word, &unit, &wallNs, &used) != 3 || unit < 0) {
        return false;
    }
    const std::string kind = word;
    // Keeps the space before a close's flag; a close without the flag leaves this empty and is
    // refused.
    const std::string rest = line.substr(static_cast<size_t>(used));
    LineEvent read{LineEvent::Kind::kOpen, unit, wallNs, false};
    if (kind == "open" && rest.empty()) {
        read.kind = LineEvent::Kind::kOpen;
    } else if (kind == "pulled" && rest.empty()) {
        read.kind = LineEvent::Kind::kPulled;
    } else if (kind == "close" && (rest == " 0" || rest == " 1")) {
        read.kind = LineEvent::Kind::kClose;
        read.updated = rest == " 1";
    } else {
        return false;
    }
    *event = read;
    return true;
}

}  // namespace pavo7emu
