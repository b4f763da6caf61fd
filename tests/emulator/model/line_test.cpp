// A line of units on chosen instants: when the operator plugs each unit in, takes it away after
// its update, and plugs it in again; and the line's file, by which every process sees the same.
#include "emulator/line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/emulator/model/model_helpers.h"

namespace pavo7emu_test {
namespace {

using namespace pavo7emu;
using pavo7emu_test::operator<<;

const Time t0{};

struct Seen {
    Duration at;
    bool attached;
    int visit;
};

struct PresenceCase {
    const char *name;
    LineSettings settings;
    std::function<void(Presence &)> events;  // what the host and the cable do
    std::vector<Seen> seen;
    std::vector<std::pair<Duration, Duration>> nextChanges;  // after -> the next change (kNever: -1ns)
};

LineSettings Line(Duration arrive, std::optional<Duration> leave = std::nullopt,
                  std::optional<Duration> comeBack = std::nullopt, int comeBacks = 0) {
    return LineSettings{arrive, leave, comeBack, comeBacks};
}

constexpr Duration kNoChange = -kOneNanosecond;

class PresenceOnALine : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(PresenceOnALine, IsOnUsbExactlyWhenTheOperatorHasItPluggedIn) {
    Presence presence(GetParam().settings, t0);
    if (GetParam().events) {
        GetParam().events(presence);
    }
    for (const Seen &seen : GetParam().seen) {
        EXPECT_EQ(presence.Attached(t0 + seen.at), seen.attached) << "at " << seen.at.count() << " ns";
        EXPECT_EQ(presence.Visit(t0 + seen.at), seen.visit) << "at " << seen.at.count() << " ns";
    }
    for (const auto &[after, next] : GetParam().nextChanges) {
        EXPECT_EQ(presence.NextChange(t0 + after), next == kNoChange ? kNever : t0 + next)
            << "after " << after.count() << " ns";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresenceOnALine,
    ::testing::Values(
        // The bench as it always was: every unit there from the start, for good.
        PresenceCase{"ThereFromTheStartForGood", Line(0s), nullptr, {{0s, true, 0}, {100h, true, 0}}, {{0s, kNoChange}}},
        PresenceCase{"ArrivesAtItsInstant",
                     Line(4s),
                     nullptr,
                     {{0s, false, -1}, {4s - kOneNanosecond, false, -1}, {4s, true, 0}},
                     {{0s, 4s}, {4s, kNoChange}}},
        // Closed after an update at 10 s: taken away 2 s later, and never brought back.
        PresenceCase{"TakenAwayAfterItsUpdate",
                     Line(0s, 2s),
                     [](Presence &p) { p.Opened(t0 + 1s); p.Closed(t0 + 10s, true); },
                     {{12s - kOneNanosecond, true, 0}, {12s, false, 0}, {100h, false, 0}},
                     {{10s, 12s}, {12s, kNoChange}}},
        // Opened and closed without a request (a listing, say): nothing to take away.
        PresenceCase{"StaysWhenClosedWithoutAnUpdate",
                     Line(0s, 2s),
                     [](Presence &p) { p.Opened(t0 + 1s); p.Closed(t0 + 10s, false); },
                     {{100h, true, 0}},
                     {{10s, kNoChange}}},
        // Opened again before the operator came: the operator waits for the new update's end.
        PresenceCase{"StaysWhileOpenedAgain",
                     Line(0s, 2s, 1s, 1),
                     [](Presence &p) { p.Closed(t0 + 10s, true); p.Opened(t0 + 11s); },
                     {{13s, true, 0}, {100h, true, 0}},
                     {{11s, kNoChange}}},
        PresenceCase{"ComesBackOnceAndGoesAgain",
                     Line(1s, 2s, 3s, 1),
                     [](Presence &p) {
                         p.Opened(t0 + 1s);
                         p.Closed(t0 + 10s, true);
                         p.Opened(t0 + 16s);
                         p.Closed(t0 + 20s, true);
                     },
                     {{11s, true, 0}, {12s, false, 0}, {15s - kOneNanosecond, false, 0}, {15s, true, 1},
                      {22s - kOneNanosecond, true, 1}, {22s, false, 1}, {100h, false, 1}},
                     {{10s, 12s}, {12s, 15s}, {15s, 22s}, {22s, kNoChange}}},
        PresenceCase{"ComesBackAsOftenAsSet",
                     Line(0s, 0s, 1s, 2),
                     [](Presence &p) {
                         p.Closed(t0 + 5s, true);
                         p.Closed(t0 + 10s, true);
                         p.Closed(t0 + 15s, true);
                     },
                     {{5s, false, 0}, {6s, true, 1}, {10s, false, 1}, {11s, true, 2}, {15s, false, 2}, {100h, false, 2}},
                     {}},
        // A cable pulled in an update: gone at that instant, back as after any departure, and a
        // close by the host that lost it changes nothing.
        PresenceCase{"PulledCableGoesAtOnce",
                     Line(0s, 2s, 3s, 1),
                     [](Presence &p) {
                         p.Opened(t0 + 1s);
                         p.Pulled(t0 + 5s);
                         p.Closed(t0 + 6s, true);
                     },
                     {{5s - kOneNanosecond, true, 0}, {5s, false, 0}, {8s, true, 1}, {100h, true, 1}},
                     {{5s, 8s}, {8s, kNoChange}}},
        // The operator unplugs before taking it away as planned: the earlier instant counts.
        PresenceCase{"PulledWhileWaitingToBeTakenAway",
                     Line(0s, 10s, 3s, 1),
                     [](Presence &p) {
                         p.Closed(t0 + 5s, true);
                         p.Pulled(t0 + 6s);
                     },
                     {{6s, false, 0}, {9s, true, 1}, {15s, true, 1}},
                     {{6s, 9s}}},
        // Events while it is away are nobody's: nothing is open, nothing to pull.
        PresenceCase{"EventsWhileAwayChangeNothing",
                     Line(4s, 0s, 2s, 1),
                     [](Presence &p) {
                         p.Closed(t0 + 1s, true);
                         p.Pulled(t0 + 2s);
                         p.Opened(t0 + 3s);
                     },
                     {{3s, false, -1}, {4s, true, 0}, {100h, true, 0}},
                     {{3s, 4s}}}),
    [](const ::testing::TestParamInfo<PresenceCase> &info) { return std::string(info.param.name); });

// Each stay's arrival is the instant it began: the first, then the return after a pulled cable.
TEST(PresenceOnALine, PluggedInAtIsTheStaysArrival) {
    Presence presence(Line(4s, std::nullopt, 3s, 1), t0);
    EXPECT_EQ(presence.PluggedInAt(t0 + 4s - kOneNanosecond), kNever);
    EXPECT_EQ(presence.PluggedInAt(t0 + 4s), t0 + 4s);
    EXPECT_EQ(presence.PluggedInAt(t0 + 9s), t0 + 4s);
    presence.Pulled(t0 + 10s);
    EXPECT_EQ(presence.PluggedInAt(t0 + 12s), kNever);
    EXPECT_EQ(presence.PluggedInAt(t0 + 13s), t0 + 13s);
    EXPECT_EQ(presence.PluggedInAt(t0 + 100h), t0 + 13s);
}

TEST(LineFile, EventsReadBackAsWritten) {
    for (const LineEvent &event : {LineEvent{LineEvent::Kind::kOpen, 3, 1765680000123456789, false},
                                   LineEvent{LineEvent::Kind::kClose, 0, 17, true},
                                   LineEvent{LineEvent::Kind::kClose, 255, 18, false},
                                   LineEvent{LineEvent::Kind::kPulled, 1, 19, false}}) {
        std::string text = LineEventText(event);
        ASSERT_EQ(text.back(), '\n');
        text.pop_back();
        LineEvent read;
        ASSERT_TRUE(ParseLineEvent(text, &read)) << text;
        EXPECT_EQ(read.kind, event.kind) << text;
        EXPECT_EQ(read.unit, event.unit) << text;
        EXPECT_EQ(read.wallNs, event.wallNs) << text;
        EXPECT_EQ(read.updated, event.updated) << text;
    }
    std::string header = LineHeader(1765680000000000000);
    header.pop_back();
    int64_t start = 0;
    ASSERT_TRUE(ParseLineHeader(header, &start)) << header;
    EXPECT_EQ(start, 1765680000000000000);
}

TEST(LineFile, WhatIsNoEventIsRefused) {
    for (const char *line : {"", "open", "open 1", "open -1 5", "close 1 5", "close 1 5 2", "pulled 1 5 1", "shut 1 5",
                             "open 1 5x", "pavo7-emulated-line 1 5"}) {
        LineEvent event;
        EXPECT_FALSE(ParseLineEvent(line, &event)) << "'" << line << "'";
    }
    int64_t start = 0;
    for (const char *line : {"", "pavo7-emulated-line 2 5", "pavo7-emulated-line 1", "pavo7-emulated-line 1 5 6",
                             "open 1 5"}) {
        EXPECT_FALSE(ParseLineHeader(line, &start)) << "'" << line << "'";
    }
}

}  // namespace
}  // namespace pavo7emu_test
