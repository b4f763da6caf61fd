// The emulated unit as a whole: its settings from the PAVO7_EMU_ variables, the state file it
// keeps between runs, how it is put together from them, and the faults of its bridge.
#include "emulator/unit.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emulator/bench.h"
#include "tests/emulator/model/model_helpers.h"
#include "tests/support/files.h"

namespace pavo7emu_test {
namespace {

using namespace pavo7emu;
using pavo7emu_test::operator<<;

// Drives the emulated unit through reports and instants passed in as arguments, all counted from
// this one origin, so that hours of emulated time pass without the tests waiting. The first part
// turns environment variables into settings and compares them as text with an expected bench. The
// rest puts a Unit or a Bench together from settings, configures its bridge before the first
// transfer, sends reports either through the unit or past it to the bridge, and reads back input
// reports, counters and files. Benches that stand for separate processes share nothing but the
// files their settings name. The write and transfer numbers in the tables rest on a two-block
// update, so the image size, the sequence and the tables have to change together.
const Time t0{};

// Every PAVO7_EMU_ variable of the environment, unset while a test runs and put back afterwards.
class CleanEnvironment {
public:
    // Works in two passes: names and values are copied out first, and only then are the variables
    // unset, because unsetenv changes the array that the first loop walks. The split is at the
    // first equals sign, so a value that holds one stays whole: PAVO7_EMU_LOG=/x/a=b is saved as
    // the value /x/a=b.
    CleanEnvironment() {
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const size_t equals = text.find('=');
            // A search backwards from position 0 can match only at the very start, which makes
            // this a test of the prefix. Entries without an equals sign have no name to put back
            // and are passed over.
            if (text.rfind("PAVO7_EMU_", 0) == 0 && equals != std::string::npos) {
                saved_.emplace_back(text.substr(0, equals), text.substr(equals + 1));
            }
        }
        for (const auto &[name, value] : saved_) {
            unsetenv(name.c_str());
        }
    }
    // Removes what the test itself set before it puts the saved values back. In the other order
    // the removal would take the restored variables away again.
    ~CleanEnvironment() {
        // No step in the loop's head: after a removal the walk begins again at the first entry,
        // and otherwise it moves on by hand. It ends because each restart leaves fewer matching
        // entries.
        for (char **entry = environ; *entry != nullptr;) {
            const std::string text = *entry;
            if (text.rfind("PAVO7_EMU_", 0) == 0) {
                unsetenv(text.substr(0, text.find('=')).c_str());  // environ changes: start again
                entry = environ;
            } else {
                ++entry;
            }
        }
        // A variable that the test changed gets its earlier value here, and one that the test
        // added stays removed, as it is not in the saved list.
        for (const auto &[name, value] : saved_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // A copy would have a destructor of its own and put the environment back a second time,
    // possibly in the middle of another test.
    CleanEnvironment(const CleanEnvironment &) = delete;
    CleanEnvironment &operator=(const CleanEnvironment &) = delete;

private:
    // Name and value of each variable found at the start, kept from the constructor to the
    // destructor.
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Gives a point the form that its variable has, so that a failed comparison can be read against
// the case: block 1, packet 3 is "1:3", the SetBlockIndex of block 2 is "2:index", and no point at
// all is "none".
std::string PointText(const std::optional<UpdatePoint> &point) {
    if (!point) {
        return "none";
    }
    // The SetBlockIndex point is a special value of the packet field. It is written as a word so
    // that it cannot be taken for a packet's number.
    return std::to_string(point->block) + ":" +
           (point->packet == UpdatePoint::kSetBlockIndexPoint ? std::string("index") : std::to_string(point->packet));
}

// Every field of the settings as one line, so that a difference shows at once. A field that is
// not named here is not compared: a new setting's field is added here with the setting.
std::string Describe(const UnitSettings &s) {
    // Each value is written behind a label and an empty optional as "none" or "never", so that an
    // unset field differs from one set to zero.
    std::ostringstream text;
    // Enumerations are written by their number. The version's parts are widened to unsigned
    // because a stream writes a byte-sized integer as a character, which would make version 2.7
    // unreadable. The time scale is compared only to the six significant digits that a stream
    // writes by default.
    text << "start " << static_cast<int>(s.start) << ", version " << unsigned{s.versionMajor} << '.'
         << unsigned{s.versionMinor} << ", product '" << s.product << "', serial '" << s.serial << "', unplug " << PointText(s.unplugAt) << " transfer "
         << (s.unplugAtTransfer ? std::to_string(*s.unplugAtTransfer) : "none") << ", bad report "
         << (s.badReport ? std::to_string(static_cast<int>(s.badReport->kind)) + ":" +
                               (s.badReport->afterTransfer ? "transfer:" : "") + std::to_string(s.badReport->number)
                         : "none")
         << ", version reply " << static_cast<int>(s.versionReply) << ", refuse "
         << (s.refuseWrite ? std::to_string(*s.refuseWrite) : "none") << ", nack "
         << (s.nackWrite ? std::to_string(*s.nackWrite) : "none") << ", hang " << PointText(s.hangAt)
         << ", erase " << (s.eraseMs ? std::to_string(*s.eraseMs) : "none") << ", scale " << s.timeScale
         << ", act " << s.chipTiming.actDelay.count() << " poll " << s.chipTiming.pollDelay.count() << " jitter "
         << s.chipTiming.pollJitter.count() << " seed " << s.chipTiming.pollSeed
         << ", habits: read status " << (s.fieldHabits.readStatusOnce ? "once" : "until fetched") << " empty "
         << static_cast<int>(s.fieldHabits.emptyResponse) << " setup " << (s.fieldHabits.setupReports ? "on" : "off")
         << " wire " << s.fieldHabits.wireHz << " Hz queue " << s.fieldHabits.inputQueue
         << (s.fieldHabits.dropOldest ? " drop-oldest" : " drop-new")
         << ", open " << (s.openPermissionDenied ? "denied" : "allowed") << " denied for "
         << s.openDeniedFor.count() << ", vanish '" << s.vanishFile << "'"
         << ", files '" << s.stateFile << "' '" << s.flashFile << "' '" << s.logFile << "' '" << s.summaryFile << "'"
         << ", arrive " << s.line.arrive.count() << " leave "
         << (s.line.leave ? std::to_string(s.line.leave->count()) : "never") << " come back "
         << (s.line.comeBack ? std::to_string(s.line.comeBack->count()) : "never") << " x" << s.line.comeBacks;
    return text.str();
}

// Puts the bench's own switches on the first line and each unit on a line of its own with its
// index. Two benches with different numbers of units therefore differ in their text even when the
// units they share are alike.
std::string Describe(const BenchSettings &bench) {
    std::string text = std::string(bench.takeUpOnOpen ? "taken up on open" : "taken up at once") +
                       (bench.oneLog ? ", one log" : "") + (bench.line ? ", a line" : "") + " '" +
                       bench.lineFile + "'\n";
    for (size_t i = 0; i < bench.units.size(); ++i) {
        text += "unit " + std::to_string(i) + ": " + Describe(bench.units[i]) + "\n";
    }
    return text;
}

// One row of the table: the variables to set, and what has to differ from the default settings
// because of them. An empty function means no difference, so a refused value is written as no
// change together with its error.
struct EnvironmentCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // Set in the order given, on top of an environment that holds no variable with this prefix.
    std::vector<std::pair<const char *, const char *>> variables;
    std::function<void(UnitSettings *)> expected;  // changes to the first unit's defaults
    // Each in the form NAME=value, with the value as it was given. The order does not matter, but
    // the number does: an error reported twice fails the case.
    std::vector<std::string> errors;
    std::function<void(BenchSettings *)> bench = nullptr;  // then the changes to the bench
};

class UnitSettingsFromEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

// Builds the expected settings from a default bench and the row's changes, then compares the two
// as text. A field that a variable changes by mistake shows as well, since the whole description
// has to agree and not only the fields the row names.
TEST_P(UnitSettingsFromEnvironment, ReadsEachFormAndNamesWhatItCannot) {
    // Has to stand before the first setenv, so that variables of the caller's shell do not reach
    // the settings. Its destructor also removes the row's variables however the test ends.
    CleanEnvironment clean;
    for (const auto &[name, value] : GetParam().variables) {
        setenv(name, value, 1);
    }
    std::vector<std::string> errors;
    const BenchSettings settings = SettingsFromEnvironment(&errors);

    // A default bench has to hold its first unit already, as units[0] is changed below without
    // being added.
    BenchSettings expected;
    // A std::function made from nullptr is empty, and calling it would throw, so both functions
    // are tested before use.
    if (GetParam().expected) {
        GetParam().expected(&expected.units[0]);
    }
    // Runs after the first unit's changes, so a row can give all units a common value here and
    // then replace it for unit 0, as the row with the time scales 2 and 3 does.
    if (GetParam().bench) {
        GetParam().bench(&expected);
    }
    // Compared as text so that a failure prints both descriptions, in which the differing field
    // can be found by its label.
    EXPECT_EQ(Describe(settings), Describe(expected));
    std::vector<std::string> wantedErrors = GetParam().errors;
    // Both lists are sorted, which leaves the order in which the variables are read open.
    // Duplicates survive the sorting, so a common setting that is read for three units and
    // reported three times would still fail.
    std::sort(errors.begin(), errors.end());
    std::sort(wantedErrors.begin(), wantedErrors.end());
    EXPECT_EQ(errors, wantedErrors);
}

using S = UnitSettings;
using B = BenchSettings;
using Start = UnitSettings::Start;

// Unit `index` as the settings make it when nothing of its own is set.
UnitSettings Further(int index) {
    // Starts from the defaults, so nothing set for the first unit is carried over. Only the serial
    // number differs, by its suffix: index 1 gives 0057463B-1.
    UnitSettings unit;
    unit.serial = "0057463B-" + std::to_string(index);
    return unit;
}

// `count` units, each taken up when it is opened, as PAVO7_EMU_UNITS makes them.
void Units(B *b, int count) {
    // Set for a count of one as well: asking for a single unit by PAVO7_EMU_UNITS still changes
    // when it is taken up.
    b->takeUpOnOpen = true;
    // Begins at 1 because the default bench already holds unit 0. A count of 4 adds units 1, 2 and
    // 3, and a count of 1 adds none.
    for (int index = 1; index < count; ++index) {
        b->units.push_back(Further(index));
    }
}

// The rows pair accepted forms with the nearest refused ones. A version part may be 255 but not
// 256, PAVO7_EMU_BRIDGES may be 0 where PAVO7_EMU_UNITS may not, 257 units are too many, and an
// acting delay of 0 ms is taken where -0.1 and 1001 are refused. A refused value is named in the
// errors and leaves the default in place, while the other variables of the same row still take
// effect, as the last row checks.
INSTANTIATE_TEST_SUITE_P(
    Variables, UnitSettingsFromEnvironment,
    ::testing::Values(
        EnvironmentCase{"NothingSet", {}, nullptr, {}},
        EnvironmentCase{"StartApplication", {{"PAVO7_EMU_START", "application"}}, nullptr, {}},
        EnvironmentCase{"StartApplicationWithVersion",
                        {{"PAVO7_EMU_START", "application:2.7"}},
                        [](S *s) { s->versionMajor = 2; s->versionMinor = 7; },
                        {}},
        EnvironmentCase{"StartApplicationWithVersionBounds",
                        {{"PAVO7_EMU_START", "application:0.255"}},
                        [](S *s) { s->versionMajor = 0; s->versionMinor = 255; },
                        {}},
        EnvironmentCase{"StartBootloader", {{"PAVO7_EMU_START", "bootloader"}}, [](S *s) { s->start = Start::kBootloader; }, {}},
        EnvironmentCase{"StartAbsent", {{"PAVO7_EMU_START", "absent"}}, [](S *s) { s->start = Start::kAbsent; }, {}},
        EnvironmentCase{"StartNoBridge", {{"PAVO7_EMU_START", "no-bridge"}}, [](S *s) { s->start = Start::kNoBridge; }, {}},
        EnvironmentCase{"StartUnknown", {{"PAVO7_EMU_START", "sideways"}}, nullptr, {"PAVO7_EMU_START=sideways"}},
        EnvironmentCase{"StartVersionAbove255", {{"PAVO7_EMU_START", "application:256.1"}}, nullptr, {"PAVO7_EMU_START=application:256.1"}},
        EnvironmentCase{"StartVersionWithoutMinor", {{"PAVO7_EMU_START", "application:3"}}, nullptr, {"PAVO7_EMU_START=application:3"}},
        EnvironmentCase{"StartVersionWithTrailingText", {{"PAVO7_EMU_START", "application:3.5x"}}, nullptr, {"PAVO7_EMU_START=application:3.5x"}},
        EnvironmentCase{"ProductAndSerial",
                        {{"PAVO7_EMU_PRODUCT", "Other Unit"}, {"PAVO7_EMU_SERIAL", "12345678"}},
                        [](S *s) { s->product = "Other Unit"; s->serial = "12345678"; },
                        {}},
        // The older form: a further bridge has nothing on its bus, no files, and its events go into
        // the first unit's log.
        EnvironmentCase{"TwoBridges",
                        {{"PAVO7_EMU_BRIDGES", "2"}, {"PAVO7_EMU_STATE_FILE", "/x/state"}},
                        [](S *s) { s->stateFile = "/x/state"; },
                        {},
                        [](B *b) {
                            // The state file stays with the first unit alone: under this form no
                            // name is derived from it for the further bridge, whose files stay
                            // unset.
                            b->oneLog = true;
                            b->units.push_back(Further(1));
                            b->units[1].start = Start::kAbsent;
                        }},
        EnvironmentCase{"ThreeBridgesTheirOwnStartsAndProducts",
                        {{"PAVO7_EMU_BRIDGES", "3"}, {"PAVO7_EMU_START_1", "application:1.2"},
                         {"PAVO7_EMU_START_2", "bootloader"}, {"PAVO7_EMU_PRODUCT_1", "CP2112"}},
                        nullptr,
                        {},
                        [](B *b) {
                            // Here each further bridge has a start of its own, so neither is left
                            // with the empty bus that it would have without one.
                            b->oneLog = true;
                            b->units.push_back(Further(1));
                            b->units.push_back(Further(2));
                            // The default version is 1.4, so application:1.2 differs from it in
                            // the minor number only. The start itself needs no change, since
                            // application is the default.
                            b->units[1].versionMinor = 2;
                            b->units[1].product = "CP2112";
                            b->units[2].start = Start::kBootloader;
                        }},
        EnvironmentCase{"NoBridges", {{"PAVO7_EMU_BRIDGES", "0"}}, [](S *s) { s->start = Start::kNoBridge; }, {}},
        EnvironmentCase{"NoBridgeStartRemovesEveryBridge",
                        {{"PAVO7_EMU_BRIDGES", "3"}, {"PAVO7_EMU_START", "no-bridge"}},
                        [](S *s) { s->start = Start::kNoBridge; },
                        {}},
        EnvironmentCase{"FourUnits", {{"PAVO7_EMU_UNITS", "4"}}, nullptr, {}, [](B *b) { Units(b, 4); }},
        EnvironmentCase{"OneUnitTakenUpOnOpen", {{"PAVO7_EMU_UNITS", "1"}}, nullptr, {}, [](B *b) { Units(b, 1); }},
        EnvironmentCase{"UnitsFilesNamedAfterTheCommonOnes",
                        {{"PAVO7_EMU_UNITS", "3"}, {"PAVO7_EMU_STATE_FILE", "/x/state"}, {"PAVO7_EMU_FLASH_OUT", "/x/flash"},
                         {"PAVO7_EMU_LOG", "/x/log"}, {"PAVO7_EMU_SUMMARY", "/x/summary"},
                         {"PAVO7_EMU_STATE_FILE_2", "/y/two"}, {"PAVO7_EMU_LOG_0", "/y/zero"}},
                        [](S *s) { s->stateFile = "/x/state"; s->flashFile = "/x/flash"; s->logFile = "/y/zero"; s->summaryFile = "/x/summary"; },
                        {},
                        [](B *b) {
                            Units(b, 3);
                            // A further unit's file is the common name with a dash and its index,
                            // so /x/log becomes /x/log-1 for unit 1. Unit 0 keeps the plain names,
                            // except for the log, where its own PAVO7_EMU_LOG_0 wins.
                            for (int i = 1; i < 3; ++i) {
                                UnitSettings &u = b->units[static_cast<size_t>(i)];
                                const std::string suffix = "-" + std::to_string(i);
                                u.stateFile = "/x/state" + suffix;
                                u.flashFile = "/x/flash" + suffix;
                                u.logFile = "/x/log" + suffix;
                                u.summaryFile = "/x/summary" + suffix;
                            }
                            // Comes after the loop because a name of the unit's own replaces the
                            // derived one: /y/two is taken as it stands, without a suffix.
                            b->units[2].stateFile = "/y/two";
                        }},
        // A unit's state and faults are its own: the unsuffixed setting is the first unit's.
        EnvironmentCase{"UnitsStatesAndFaultsStayWithTheirUnit",
                        {{"PAVO7_EMU_UNITS", "4"}, {"PAVO7_EMU_START", "bootloader"}, {"PAVO7_EMU_UNPLUG_AT", "1:3"},
                         {"PAVO7_EMU_START_1", "application:2.0"}, {"PAVO7_EMU_HANG_AT_2", "0:5"},
                         {"PAVO7_EMU_REFUSE_WRITE_2", "7"}, {"PAVO7_EMU_NACK_WRITE_3", "4"},
                         {"PAVO7_EMU_BAD_REPORT_3", "none:transfer:2"}, {"PAVO7_EMU_VERSION_REPLY_1", "short"},
                         {"PAVO7_EMU_VANISH_3", "/x/image"}, {"PAVO7_EMU_START_3", "absent"}},
                        [](S *s) { s->start = Start::kBootloader; s->unplugAt = UpdatePoint{1, 3}; },
                        {},
                        [](B *b) {
                            Units(b, 4);
                            // Unit 1 gets a version but no change of start: the unsuffixed
                            // "bootloader" belongs to unit 0, and the "application" of
                            // PAVO7_EMU_START_1 is the default anyway.
                            b->units[1].versionMajor = 2;
                            b->units[1].versionMinor = 0;
                            b->units[1].versionReply = VersionReply::kShort;
                            b->units[2].hangAt = UpdatePoint{0, 5};
                            b->units[2].refuseWrite = 7;
                            b->units[3].start = Start::kAbsent;
                            b->units[3].nackWrite = 4;
                            // "none:transfer:2" read from left to right: the kind, the word that
                            // makes the number count transfers instead of reports, and the number
                            // 2.
                            b->units[3].badReport = BadReport{BadReport::Kind::kNone, 2, true};
                            b->units[3].vanishFile = "/x/image";
                        }},
        // What the units are made of is common: the unsuffixed setting is every unit's, unless
        // the unit has its own (unit 0 by _0).
        EnvironmentCase{"UnitsMakeIsCommon",
                        {{"PAVO7_EMU_UNITS", "3"}, {"PAVO7_EMU_PRODUCT", "Other"}, {"PAVO7_EMU_PRODUCT_2", "CP2112"},
                         {"PAVO7_EMU_TIME_SCALE", "2"}, {"PAVO7_EMU_TIME_SCALE_0", "3"}, {"PAVO7_EMU_ERASE_MS", "4"},
                         {"PAVO7_EMU_CHIP_ACT_MS", "0.5"}, {"PAVO7_EMU_CHIP_ACT_MS_1", "0.25"}, {"PAVO7_EMU_POLL_MS", "2"},
                         {"PAVO7_EMU_POLL_JITTER_MS", "0.1"}, {"PAVO7_EMU_POLL_SEED", "9"},
                         {"PAVO7_EMU_OPEN", "permission-denied"}, {"PAVO7_EMU_READ_STATUS", "once"},
                         {"PAVO7_EMU_EMPTY_RESPONSE", "after-read"}, {"PAVO7_EMU_SETUP_REPORTS", "on"},
                         {"PAVO7_EMU_WIRE_KHZ", "20"}, {"PAVO7_EMU_WIRE_KHZ_2", "30"},
                         {"PAVO7_EMU_INPUT_QUEUE", "64:drop-oldest"}},
                        nullptr,
                        {},
                        [](B *b) {
                            Units(b, 3);
                            // Unit 0 is included, which is why the row has no separate changes for
                            // the first unit. Units are converted on the way: 0.5 ms is 500 us,
                            // 0.1 ms is 100 us, and 20 kHz is 20000 Hz.
                            for (UnitSettings &u : b->units) {
                                u.product = "Other";
                                u.timeScale = 2;
                                u.eraseMs = 4.0;
                                u.chipTiming.actDelay = 500us;
                                u.chipTiming.pollDelay = 2ms;
                                u.chipTiming.pollJitter = 100us;
                                u.chipTiming.pollSeed = 9;
                                u.openPermissionDenied = true;
                                u.fieldHabits.readStatusOnce = true;
                                u.fieldHabits.emptyResponse = FieldHabits::EmptyResponse::kAfterRead;
                                u.fieldHabits.setupReports = true;
                                u.fieldHabits.wireHz = 20000;
                                u.fieldHabits.inputQueue = 64;
                                u.fieldHabits.dropOldest = true;
                            }
                            // These four follow the loop because a suffixed variable replaces the
                            // common value for its unit alone, and the remaining fields of that
                            // unit keep the common ones.
                            b->units[2].fieldHabits.wireHz = 30000;
                            b->units[0].timeScale = 3;
                            b->units[1].chipTiming.actDelay = 250us;
                            b->units[2].product = "CP2112";
                        }},
        EnvironmentCase{"UnitsSharingASerialNumberAndOneWithout",
                        {{"PAVO7_EMU_UNITS", "4"}, {"PAVO7_EMU_SERIAL", "ABC"}, {"PAVO7_EMU_SERIAL_1", "ABC"},
                         {"PAVO7_EMU_SERIAL_2", ""}},
                        [](S *s) { s->serial = "ABC"; },
                        {},
                        [](B *b) {
                            Units(b, 4);
                            // A serial number of the unit's own is taken as given, with no suffix
                            // and no check that it differs from another unit's. Two units may
                            // therefore share one.
                            b->units[1].serial = "ABC";
                            b->units[2].serial = "";
                            // Unit 3 has no serial number of its own, so it is derived from the
                            // common one, ABC, and not from the default.
                            b->units[3].serial = "ABC-3";
                        }},
        EnvironmentCase{"UnitsOneWithoutItsBridge",
                        {{"PAVO7_EMU_UNITS", "2"}, {"PAVO7_EMU_START", "no-bridge"}},
                        [](S *s) { s->start = Start::kNoBridge; },
                        {},
                        [](B *b) { Units(b, 2); }},
        EnvironmentCase{"UnitsZero", {{"PAVO7_EMU_UNITS", "0"}}, nullptr, {"PAVO7_EMU_UNITS=0"}},
        EnvironmentCase{"UnitsPastTheMost", {{"PAVO7_EMU_UNITS", "257"}}, nullptr, {"PAVO7_EMU_UNITS=257"}},
        EnvironmentCase{"UnitsAndBridges",
                        {{"PAVO7_EMU_UNITS", "2"}, {"PAVO7_EMU_BRIDGES", "3"}},
                        nullptr,
                        {"PAVO7_EMU_BRIDGES=3"},
                        [](B *b) { Units(b, 2); }},
        // A common setting is read for every unit and named once; a unit's own by its own name.
        EnvironmentCase{"UnitsSettingsNotUnderstood",
                        {{"PAVO7_EMU_UNITS", "3"}, {"PAVO7_EMU_TIME_SCALE", "fast"}, {"PAVO7_EMU_HANG_AT_1", "x"},
                         {"PAVO7_EMU_START_2", "sideways"}, {"PAVO7_EMU_OPEN_1", "maybe"}},
                        nullptr,
                        {"PAVO7_EMU_TIME_SCALE=fast", "PAVO7_EMU_HANG_AT_1=x", "PAVO7_EMU_START_2=sideways",
                         "PAVO7_EMU_OPEN_1=maybe"},
                        [](B *b) { Units(b, 3); }},
        EnvironmentCase{"BridgesNegative", {{"PAVO7_EMU_BRIDGES", "-1"}}, nullptr, {"PAVO7_EMU_BRIDGES=-1"}},
        EnvironmentCase{"BridgesWithTrailingText", {{"PAVO7_EMU_BRIDGES", "2x"}}, nullptr, {"PAVO7_EMU_BRIDGES=2x"}},
        EnvironmentCase{"OpenDeniedForAWhile",
                        {{"PAVO7_EMU_OPEN", "permission-denied-for:0.6"}},
                        [](S *s) { s->openDeniedFor = std::chrono::milliseconds(600); },
                        {}},
        EnvironmentCase{"OpenDeniedForNoTime", {{"PAVO7_EMU_OPEN", "permission-denied-for:0"}}, nullptr,
                        {"PAVO7_EMU_OPEN=permission-denied-for:0"}},
        EnvironmentCase{"OpenDeniedForWords", {{"PAVO7_EMU_OPEN", "permission-denied-for:long"}}, nullptr,
                        {"PAVO7_EMU_OPEN=permission-denied-for:long"}},
        EnvironmentCase{"OpenDeniedForNothing", {{"PAVO7_EMU_OPEN", "permission-denied-for:"}}, nullptr,
                        {"PAVO7_EMU_OPEN=permission-denied-for:"}},
        EnvironmentCase{"UnplugAtPacket", {{"PAVO7_EMU_UNPLUG_AT", "1:3"}}, [](S *s) { s->unplugAt = UpdatePoint{1, 3}; }, {}},
        EnvironmentCase{"UnplugAtSetBlockIndex",
                        {{"PAVO7_EMU_UNPLUG_AT", "2:index"}},
                        [](S *s) { s->unplugAt = UpdatePoint{2, UpdatePoint::kSetBlockIndexPoint}; },
                        {}},
        EnvironmentCase{"UnplugAtWithoutPacket", {{"PAVO7_EMU_UNPLUG_AT", "3"}}, nullptr, {"PAVO7_EMU_UNPLUG_AT=3"}},
        EnvironmentCase{"UnplugAtWordPacket", {{"PAVO7_EMU_UNPLUG_AT", "1:abc"}}, nullptr, {"PAVO7_EMU_UNPLUG_AT=1:abc"}},
        EnvironmentCase{"UnplugAtWithTrailingText", {{"PAVO7_EMU_UNPLUG_AT", "1:3x"}}, nullptr, {"PAVO7_EMU_UNPLUG_AT=1:3x"}},
        EnvironmentCase{"UnplugAtTransfer", {{"PAVO7_EMU_UNPLUG_AT", "transfer:5"}}, [](S *s) { s->unplugAtTransfer = 5; }, {}},
        EnvironmentCase{"UnplugAtTransferZero", {{"PAVO7_EMU_UNPLUG_AT", "transfer:0"}}, nullptr, {"PAVO7_EMU_UNPLUG_AT=transfer:0"}},
        EnvironmentCase{"UnplugAtTransferWord", {{"PAVO7_EMU_UNPLUG_AT", "transfer:x"}}, nullptr, {"PAVO7_EMU_UNPLUG_AT=transfer:x"}},
        EnvironmentCase{"BadReportWrongId", {{"PAVO7_EMU_BAD_REPORT", "wrong-id:2"}}, [](S *s) { s->badReport = BadReport{BadReport::Kind::kWrongId, 2}; }, {}},
        EnvironmentCase{"BadReportLong", {{"PAVO7_EMU_BAD_REPORT", "long:1"}}, [](S *s) { s->badReport = BadReport{BadReport::Kind::kLong, 1}; }, {}},
        EnvironmentCase{"BadReportShort", {{"PAVO7_EMU_BAD_REPORT", "short:30"}}, [](S *s) { s->badReport = BadReport{BadReport::Kind::kShort, 30}; }, {}},
        EnvironmentCase{"BadReportNone", {{"PAVO7_EMU_BAD_REPORT", "none:1"}}, [](S *s) { s->badReport = BadReport{BadReport::Kind::kNone, 1}; }, {}},
        EnvironmentCase{"BadReportAfterTransfer", {{"PAVO7_EMU_BAD_REPORT", "none:transfer:3"}}, [](S *s) { s->badReport = BadReport{BadReport::Kind::kNone, 3, true}; }, {}},
        EnvironmentCase{"BadReportAfterTransferZero", {{"PAVO7_EMU_BAD_REPORT", "none:transfer:0"}}, nullptr, {"PAVO7_EMU_BAD_REPORT=none:transfer:0"}},
        EnvironmentCase{"BadReportUnknownKind", {{"PAVO7_EMU_BAD_REPORT", "odd:1"}}, nullptr, {"PAVO7_EMU_BAD_REPORT=odd:1"}},
        EnvironmentCase{"BadReportWithoutNumber", {{"PAVO7_EMU_BAD_REPORT", "short"}}, nullptr, {"PAVO7_EMU_BAD_REPORT=short"}},
        EnvironmentCase{"BadReportZero", {{"PAVO7_EMU_BAD_REPORT", "none:0"}}, nullptr, {"PAVO7_EMU_BAD_REPORT=none:0"}},
        EnvironmentCase{"VersionReplyShort", {{"PAVO7_EMU_VERSION_REPLY", "short"}}, [](S *s) { s->versionReply = VersionReply::kShort; }, {}},
        EnvironmentCase{"VersionReplyLong", {{"PAVO7_EMU_VERSION_REPLY", "long"}}, [](S *s) { s->versionReply = VersionReply::kLong; }, {}},
        EnvironmentCase{"VersionReplyUnknown", {{"PAVO7_EMU_VERSION_REPLY", "medium"}}, nullptr, {"PAVO7_EMU_VERSION_REPLY=medium"}},
        EnvironmentCase{"HangAt", {{"PAVO7_EMU_HANG_AT", "0:5"}}, [](S *s) { s->hangAt = UpdatePoint{0, 5}; }, {}},
        EnvironmentCase{"RefuseWrite", {{"PAVO7_EMU_REFUSE_WRITE", "3"}}, [](S *s) { s->refuseWrite = 3; }, {}},
        EnvironmentCase{"RefuseWriteZero", {{"PAVO7_EMU_REFUSE_WRITE", "0"}}, nullptr, {"PAVO7_EMU_REFUSE_WRITE=0"}},
        EnvironmentCase{"NackWrite", {{"PAVO7_EMU_NACK_WRITE", "40"}}, [](S *s) { s->nackWrite = 40; }, {}},
        EnvironmentCase{"NackWriteZero", {{"PAVO7_EMU_NACK_WRITE", "0"}}, nullptr, {"PAVO7_EMU_NACK_WRITE=0"}},
        EnvironmentCase{"EraseMs", {{"PAVO7_EMU_ERASE_MS", "10"}}, [](S *s) { s->eraseMs = 10.0; }, {}},
        EnvironmentCase{"EraseMsZero", {{"PAVO7_EMU_ERASE_MS", "0"}}, nullptr, {"PAVO7_EMU_ERASE_MS=0"}},
        EnvironmentCase{"TimeScale", {{"PAVO7_EMU_TIME_SCALE", "2.5"}}, [](S *s) { s->timeScale = 2.5; }, {}},
        EnvironmentCase{"TimeScaleWord", {{"PAVO7_EMU_TIME_SCALE", "abc"}}, nullptr, {"PAVO7_EMU_TIME_SCALE=abc"}},
        EnvironmentCase{"TimeScaleZero", {{"PAVO7_EMU_TIME_SCALE", "0"}}, nullptr, {"PAVO7_EMU_TIME_SCALE=0"}},
        EnvironmentCase{"TimeScaleNegative", {{"PAVO7_EMU_TIME_SCALE", "-1"}}, nullptr, {"PAVO7_EMU_TIME_SCALE=-1"}},
        EnvironmentCase{"ChipActs", {{"PAVO7_EMU_CHIP_ACT_MS", "0.5"}}, [](S *s) { s->chipTiming.actDelay = 500us; }, {}},
        EnvironmentCase{"ChipActsAtOnce", {{"PAVO7_EMU_CHIP_ACT_MS", "0"}}, nullptr, {}},
        EnvironmentCase{"ChipActsNegative", {{"PAVO7_EMU_CHIP_ACT_MS", "-0.1"}}, nullptr, {"PAVO7_EMU_CHIP_ACT_MS=-0.1"}},
        EnvironmentCase{"ChipActsPastASecond", {{"PAVO7_EMU_CHIP_ACT_MS", "1001"}}, nullptr, {"PAVO7_EMU_CHIP_ACT_MS=1001"}},
        EnvironmentCase{"UnevenPolling",
                        {{"PAVO7_EMU_POLL_MS", "2"}, {"PAVO7_EMU_POLL_JITTER_MS", "0.25"}, {"PAVO7_EMU_POLL_SEED", "7"}},
                        [](S *s) { s->chipTiming.pollDelay = 2ms; s->chipTiming.pollJitter = 250us; s->chipTiming.pollSeed = 7; },
                        {}},
        // No poll comes sooner than the next frame.
        EnvironmentCase{"PollSoonerThanAFrame", {{"PAVO7_EMU_POLL_MS", "0.5"}}, nullptr, {"PAVO7_EMU_POLL_MS=0.5"}},
        EnvironmentCase{"PollSeedWord", {{"PAVO7_EMU_POLL_SEED", "x"}}, nullptr, {"PAVO7_EMU_POLL_SEED=x"}},
        EnvironmentCase{"Files",
                        {{"PAVO7_EMU_STATE_FILE", "/x/state"}, {"PAVO7_EMU_FLASH_OUT", "/x/flash"},
                         {"PAVO7_EMU_LOG", "/x/log"}, {"PAVO7_EMU_SUMMARY", "/x/summary"}},
                        [](S *s) { s->stateFile = "/x/state"; s->flashFile = "/x/flash"; s->logFile = "/x/log"; s->summaryFile = "/x/summary"; },
                        {}},
        // A line: unit k arrives k times ARRIVE_EVERY after the start unless it has its own
        // arrival; when to take a unit away and bring it back is common to the line.
        EnvironmentCase{"LineArrivingOneAfterAnother",
                        {{"PAVO7_EMU_UNITS", "4"}, {"PAVO7_EMU_ARRIVE_EVERY", "4"}, {"PAVO7_EMU_ARRIVE_2", "0.5"},
                         {"PAVO7_EMU_LEAVE", "2"}, {"PAVO7_EMU_LEAVE_3", "never"}, {"PAVO7_EMU_COME_BACK", "1.5:2"},
                         {"PAVO7_EMU_LINE_FILE", "/x/line"}},
                        nullptr,
                        {},
                        [](B *b) {
                            Units(b, 4);
                            // Set by the line's variables alone. No variable of this row asks for
                            // a line by name.
                            b->line = true;
                            b->lineFile = "/x/line";
                            // PAVO7_EMU_COME_BACK holds a delay and a count: 1.5:2 means 1500 ms
                            // after going, twice. Both parts and the leaving time apply to unit 0
                            // too.
                            for (UnitSettings &u : b->units) {
                                u.line.leave = 2s;
                                u.line.comeBack = 1500ms;
                                u.line.comeBacks = 2;
                            }
                            // Unit k arrives at k times 4 s: unit 1 at 4 s and unit 3 at 12 s.
                            // Unit 2 would come at 8 s but has its own arrival at 0.5 s, which
                            // does not shift unit 3. Unit 0 keeps the default, the start of the
                            // line.
                            b->units[1].line.arrive = 4s;
                            b->units[2].line.arrive = 500ms;
                            b->units[3].line.arrive = 12s;
                            // "never" has to undo the common 2 s that the loop gave this unit, so
                            // the value is cleared. The coming back stays set all the same.
                            b->units[3].line.leave.reset();
                        }},
        EnvironmentCase{"LineOneUnitsOwnArrivalMakesALine",
                        {{"PAVO7_EMU_UNITS", "2"}, {"PAVO7_EMU_ARRIVE_1", "3"}, {"PAVO7_EMU_COME_BACK", "never"}},
                        nullptr,
                        {},
                        [](B *b) {
                            Units(b, 2);
                            // One suffixed arrival is enough to make the whole bench a line, while
                            // "never" for coming back leaves that setting at its default.
                            b->line = true;
                            b->units[1].line.arrive = 3s;
                        }},
        EnvironmentCase{"LineComingBackOnce",
                        {{"PAVO7_EMU_LEAVE", "0"}, {"PAVO7_EMU_COME_BACK", "2"}},
                        [](S *s) { s->line.leave = 0s; s->line.comeBack = 2s; s->line.comeBacks = 1; },
                        {},
                        [](B *b) { b->line = true; }},
        EnvironmentCase{"LineSettingsNotUnderstood",
                        {{"PAVO7_EMU_UNITS", "2"}, {"PAVO7_EMU_ARRIVE_EVERY", "-4"}, {"PAVO7_EMU_ARRIVE_1", "soon"},
                         {"PAVO7_EMU_LEAVE", "later"}, {"PAVO7_EMU_COME_BACK", "2:0"}, {"PAVO7_EMU_COME_BACK_1", "1:x"}},
                        nullptr,
                        {"PAVO7_EMU_ARRIVE_EVERY=-4", "PAVO7_EMU_ARRIVE_1=soon", "PAVO7_EMU_LEAVE=later",
                         "PAVO7_EMU_COME_BACK=2:0", "PAVO7_EMU_COME_BACK_1=1:x"},
                        [](B *b) {
                            Units(b, 2);
                            // The bench is a line although each of the five values is refused:
                            // that one of the line's variables is set decides it. The arrivals and
                            // departures themselves stay at their defaults.
                            b->line = true;
                        }},
        EnvironmentCase{"SeveralBadOnesAllNamedGoodOnesKept",
                        {{"PAVO7_EMU_START", "bootloader"}, {"PAVO7_EMU_TIME_SCALE", "abc"},
                         {"PAVO7_EMU_UNPLUG_AT", "3"}, {"PAVO7_EMU_BRIDGES", "-1"}, {"PAVO7_EMU_HANG_AT", "1:2"}},
                        [](S *s) { s->start = Start::kBootloader; s->hangAt = UpdatePoint{1, 2}; },
                        {"PAVO7_EMU_TIME_SCALE=abc", "PAVO7_EMU_UNPLUG_AT=3", "PAVO7_EMU_BRIDGES=-1"}}),
    [](const ::testing::TestParamInfo<EnvironmentCase> &info) { return std::string(info.param.name); });

// A state unlike the default in every field.
ControllerState SampleState() {
    ControllerState state;
    state.mode = ControllerMode::kBootloader;
    state.versionMajor = 3;
    // A value above 127, which a reader going through a signed byte would not give back.
    state.versionMinor = 200;
    for (size_t i = 0; i < state.flash.size(); ++i) {
        // The factor 31 is odd, so any 256 bytes in a row within a 4096-byte stretch hold each
        // byte value once, line ends and zeros among them. The second term sets the stretches
        // apart, which would otherwise be alike: byte 1 is 31 and byte 4097 is 32. Flash contents
        // moved by a whole stretch are therefore noticed.
        state.flash[i] = static_cast<uint8_t>(i * 31 + i / 4096);
    }
    state.flash[0] = '\n';  // a line end right after the header must not upset the reader
    return state;
}

// Compares field by field. A field added to the controller's state has to be added here too, or
// the round trip and the refusals no longer cover it.
bool SameState(const ControllerState &a, const ControllerState &b) {
    return a.mode == b.mode && a.versionMajor == b.versionMajor && a.versionMinor == b.versionMinor && a.flash == b.flash;
}

TEST(UnitStateFile, SaveThenLoadGivesTheSameState) {
    TempFolder folder;
    const std::string path = (folder.path() / "state").string();
    // Both states go to the same path, so the second pass also checks that a save replaces the
    // file that was there before.
    for (const ControllerState &state : {SampleState(), ControllerState()}) {
        ASSERT_TRUE(SaveState(path, state));
        ControllerState loaded;
        // In the second pass a fresh state already equals the saved one. Without this mark a
        // LoadState that returned true and changed nothing would pass.
        loaded.versionMajor = 77;
        ASSERT_TRUE(LoadState(path, &loaded));
        EXPECT_TRUE(SameState(loaded, state));
    }
}

// One way to damage a state file. The function gets the bytes of a whole, valid file and returns
// those to write in its place, so each case differs from a good file in one respect only.
struct Corruption {
    const char *name;
    std::function<std::string(const std::string &)> change;  // of the saved file's bytes
};

class UnitStateFileRefused : public ::testing::TestWithParam<Corruption> {};

// A state file that is not whole is refused, and the state handed in is left as it was.
TEST_P(UnitStateFileRefused, AndTheStateIsLeftAsItWas) {
    TempFolder folder;
    const std::string path = (folder.path() / "state").string();
    // The damage starts from a file that the code itself wrote, so the cases follow the real
    // format except for the header texts they search for.
    ASSERT_TRUE(SaveState(path, SampleState()));
    WriteFile(path, GetParam().change(ReadFile(path)));

    // 5.6 differs from the 3.200 in the file. A loader that filled in the version before it found
    // the flash too short would leave 3.200 here, which the comparison below would show.
    ControllerState state;
    state.versionMajor = 5;
    state.versionMinor = 6;
    EXPECT_FALSE(LoadState(path, &state));
    // The expected state is built anew with the same two numbers, so the flash and the mode are
    // compared with their defaults as well.
    EXPECT_TRUE(SameState(state, [] {
        ControllerState untouched;
        untouched.versionMajor = 5;
        untouched.versionMinor = 6;
        return untouched;
    }()));
}

// Replaces the first occurrence only. When the text is not found the file comes back unchanged and
// valid, LoadState accepts it, and the test fails; a case whose search text no longer fits the
// format therefore cannot pass unnoticed.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The search texts rest on the header that SampleState gives, "bootloader 3 200" and a line end,
// so they change with that state. Both truncated-flash cases keep the header intact and cut from
// the end: one byte, then half of the flash. The version 300 is well formed as a number but does
// not fit a byte.
INSTANTIATE_TEST_SUITE_P(
    Files, UnitStateFileRefused,
    ::testing::Values(
        Corruption{"Empty", [](const std::string &) { return std::string(); }},
        Corruption{"OtherMagic", [](const std::string &f) { return Replace(f, "state 1", "state 2"); }},
        Corruption{"HeaderOnly", [](const std::string &f) { return f.substr(0, f.find('\n') + 1); }},
        Corruption{"VersionMissing", [](const std::string &f) { return Replace(f, "bootloader 3 200\n", "bootloader 3\n"); }},
        Corruption{"FlashOneByteShort", [](const std::string &f) { return f.substr(0, f.size() - 1); }},
        Corruption{"FlashHalf", [](const std::string &f) { return f.substr(0, f.size() - kFlashSize / 2); }},
        Corruption{"ModeWordGarbled", [](const std::string &f) { return Replace(f, "bootloader 3 200", "bootlaoder 3 200"); }},
        Corruption{"VersionAbove255", [](const std::string &f) { return Replace(f, "bootloader 3 200", "bootloader 3 300"); }}),
    [](const ::testing::TestParamInfo<Corruption> &info) { return std::string(info.param.name); });

// The folder is new and empty, so the path names nothing. That gives false, as a damaged file
// does.
TEST(UnitStateFile, MissingFileIsRefused) {
    TempFolder folder;
    ControllerState state;
    EXPECT_FALSE(LoadState((folder.path() / "none").string(), &state));
}

// Feeds the reports of `sequence` to the unit's AcceptWrite in order; which ones it accepted.
std::vector<bool> Accepted(Unit &unit, const std::vector<TimedWrite> &sequence) {
    std::vector<bool> accepted;
    for (const TimedWrite &write : sequence) {
        // Asks only for the unit's decision. The report is not handed on to a bridge, so no
        // controller state stands behind these results, unlike in DriveUnit.
        accepted.push_back(unit.AcceptWrite(write.report.data(), write.report.size(), t0 + write.at));
    }
    return accepted;
}

// Two blocks are the fewest that have a boundary between blocks. With 32 packets each they make 68
// writes: one to enter, two times 33, and one to exit.
constexpr size_t kImageBlocksInUnitTests = 2;
// Index in a two-block update's writes: 0 EnterBootloader, 1 SetBlockIndex 0, 2..33 its packets,
// 34 SetBlockIndex 1, 35..66 its packets, 67 ExitBootloader.
constexpr size_t kBlock1Index = 34;

// A point at which the cable is pulled, together with the place in the two-block sequence where
// that has to show.
struct UnplugCase {
    const char *name;
    UpdatePoint point;
    // Index from 0 into the sequence's writes. This write is refused, and so is each one behind
    // it.
    size_t firstRefused;
};

class UnitUnplug : public ::testing::TestWithParam<UnplugCase> {};

// Checks both sides of the point: the writes before it are accepted, and from it on none is, since
// a pulled cable stays pulled for the rest of the sequence.
TEST_P(UnitUnplug, RefusesExactlyThatWriteAndEverythingAfter) {
    UnitSettings settings;
    settings.unplugAt = GetParam().point;
    Unit unit(settings, t0);
    const std::vector<bool> accepted = Accepted(unit, UpdateSequence(PatternImage(kImageBlocksInUnitTests), kUpdaterAfterWrite));
    for (size_t i = 0; i < accepted.size(); ++i) {
        EXPECT_EQ(accepted[i], i < GetParam().firstRefused) << "write " << i;
    }
    EXPECT_TRUE(unit.Unplugged());
}

// The indexes follow from the layout of the sequence: packet 3 of block 1 is 34 + 1 + 3 = 38, and
// packet 31 of block 0 is 2 + 31 = 33, the last write before block 1's SetBlockIndex at 34. The
// first and last packet of a block and both SetBlockIndex writes are there to catch a count that
// is off by one.
INSTANTIATE_TEST_SUITE_P(
    Points, UnitUnplug,
    ::testing::Values(UnplugCase{"Block1Packet3", {1, 3}, kBlock1Index + 1 + 3},
                      UnplugCase{"Block0SetBlockIndex", {0, UpdatePoint::kSetBlockIndexPoint}, 1},
                      UnplugCase{"Block0Packet0", {0, 0}, 2},
                      UnplugCase{"Block0Packet31", {0, 31}, 33},
                      UnplugCase{"Block1SetBlockIndex", {1, UpdatePoint::kSetBlockIndexPoint}, kBlock1Index}),
    [](const ::testing::TestParamInfo<UnplugCase> &info) { return std::string(info.param.name); });

// The image has blocks 0 and 1 only, so a point in block 2 is not reached. All 68 writes pass and
// the cable stays in.
TEST(UnitUnplug, PointPastTheUpdateRefusesNothing) {
    UnitSettings settings;
    settings.unplugAt = UpdatePoint{2, 0};
    Unit unit(settings, t0);
    const std::vector<bool> accepted = Accepted(unit, UpdateSequence(PatternImage(kImageBlocksInUnitTests), kUpdaterAfterWrite));
    EXPECT_TRUE(std::all_of(accepted.begin(), accepted.end(), [](bool ok) { return ok; }));
    EXPECT_FALSE(unit.Unplugged());
}

class UnitRefuseWrite : public ::testing::TestWithParam<int> {};

// Unlike a pulled cable, a refused write is a single failure: the writes after it are accepted
// again.
TEST_P(UnitRefuseWrite, RefusesOnlyThatDataWrite) {
    UnitSettings settings;
    settings.refuseWrite = GetParam();
    Unit unit(settings, t0);
    const std::vector<bool> accepted = Accepted(unit, UpdateSequence(PatternImage(kImageBlocksInUnitTests), kUpdaterAfterWrite));
    for (size_t i = 0; i < accepted.size(); ++i) {
        // The setting counts from 1 and the loop from 0. A value of 3 therefore refuses index 2,
        // which is packet 0 of block 0.
        EXPECT_EQ(accepted[i], static_cast<int>(i + 1) != GetParam()) << "write " << i + 1;
    }
    EXPECT_FALSE(unit.Unplugged());
}

// In the sequence these are EnterBootloader, SetBlockIndex of block 0, packet 0 of block 0, packet
// 0 of block 1, and ExitBootloader as the last of 68.
INSTANTIATE_TEST_SUITE_P(Counts, UnitRefuseWrite, ::testing::Values(1, 2, 3, 36, 68));

// Hands each write to the unit's first bridge as the hidapi surface does: only when the unit
// accepts it.
void DriveUnit(Unit &unit, Time start, const std::vector<TimedWrite> &sequence) {
    for (const TimedWrite &write : sequence) {
        const Time t = start + write.at;
        // A refused write is dropped without a second try, and the following ones keep their own
        // instants, so one refusal does not shift the rest of the sequence.
        if (unit.AcceptWrite(write.report.data(), write.report.size(), t)) {
            Send(*unit.Bridge(), write.report, t);
        }
    }
}

// Has to be called on each unit's bridge before the first transfer, and again for a unit that is
// taken up afresh. The instant handed over is t0 even when the test has moved on.
void ConfigureLikeTheUpdater(BridgeChip &bridge) {
    bridge.SetFeature(kUpdaterSmbusConfig.data(), kUpdaterSmbusConfig.size(), t0);
}

// The reports of a version read as the host library sends them, through the unit: the address
// read at t, then a status request and a force send once the read is long over.
void VersionReadThroughUnit(Unit &unit, Time t) {
    // The two requests at t + 100 ms go in this order, and the answers come out in the same one:
    // first the status response, then the read response. Tests rely on that when they pick reports
    // by index.
    const std::vector<uint8_t> read = AddressReadReport(kApplicationAddress, 2, {kVersionRegister});
    const std::vector<uint8_t> force = ForceSendReport(2);
    // The results are not looked at, because some tests call this on a unit whose cable goes at
    // this very transfer.
    unit.Output(read.data(), read.size(), t);
    unit.Output(kStatusRequest.data(), kStatusRequest.size(), t + 100ms);
    unit.Output(force.data(), force.size(), t + 100ms);
}

// Every input report that the host receives from the unit's first bridge at t.
std::vector<InputReport> TakeAllThroughUnit(Unit &unit, Time t) {
    // Takes reports until the unit has none left for the instant t. Calling it also empties the
    // queue, so a later call returns only what has been answered since.
    std::vector<InputReport> reports;
    InputReport report;
    while (unit.TakeInput(t, &report)) {
        reports.push_back(report);
    }
    return reports;
}

// Transfers of a two-block update after the version read: 1 version read, 2 EnterBootloader,
// 3 SetBlockIndex 0, 4..35 its packets, 36 SetBlockIndex 1, 37..68 its packets, 69 ExitBootloader.
class UnitUnplugAtTransfer : public ::testing::TestWithParam<int> {};

// Sends everything through the unit's Output, which counts the version read as a transfer too. The
// numbers are therefore one higher than those of the data writes: EnterBootloader is write 1 but
// transfer 2.
TEST_P(UnitUnplugAtTransfer, RefusesThatTransferAndEverythingAfter) {
    UnitSettings settings;
    settings.unplugAtTransfer = GetParam();
    Unit unit(settings, t0);
    ConfigureLikeTheUpdater(*unit.Bridge());
    std::vector<bool> accepted;  // of each transfer request, the version read first
    const std::vector<uint8_t> read = AddressReadReport(kApplicationAddress, 2, {kVersionRegister});
    accepted.push_back(unit.Output(read.data(), read.size(), t0));
    // A status request is no transfer: it is taken as long as the cable is in.
    EXPECT_EQ(unit.Output(kStatusRequest.data(), kStatusRequest.size(), t0 + 100ms), GetParam() > 1);
    // The update begins one second later, when the version read is long over, and keeps its own
    // pacing from there.
    for (const TimedWrite &write : UpdateSequence(PatternImage(kImageBlocksInUnitTests), kUpdaterAfterWrite)) {
        accepted.push_back(unit.Output(write.report.data(), write.report.size(), t0 + 1s + write.at));
    }
    // One version read and the 68 writes of the two-block update. Were the sequence to change its
    // length, the parameter list would no longer point at the transfers it is meant for.
    ASSERT_EQ(accepted.size(), 69u);
    for (size_t i = 0; i < accepted.size(); ++i) {
        // Index i is transfer i + 1. For a value of 4, transfers 1 to 3 pass, and packet 0 of
        // block 0 and all after it are refused.
        EXPECT_EQ(accepted[i], static_cast<int>(i) + 1 < GetParam()) << "transfer " << i + 1;
    }
    EXPECT_TRUE(unit.Unplugged());
    InputReport report;
    // Where the cable goes at a later transfer than the first, the status request had been taken
    // and its answer not yet fetched. That answer has to be lost with the cable, however long the
    // host waits.
    EXPECT_FALSE(unit.TakeInput(t0 + 1h, &report)) << "an unplugged bridge still answers";
}

// The version read, EnterBootloader, SetBlockIndex of block 0, the first and last packet of block
// 0, SetBlockIndex of block 1, the last packet of block 1, and ExitBootloader.
INSTANTIATE_TEST_SUITE_P(Transfers, UnitUnplugAtTransfer, ::testing::Values(1, 2, 3, 4, 35, 36, 68, 69));

// What the host has to see of one version read when a single report is spoiled. The lists of ids
// and sizes run in parallel, one entry for each report that arrives, so a report held back
// shortens both.
struct BadReportCase {
    const char *name;
    BadReport bad;
    std::vector<uint8_t> ids;    // of the reports that arrive, in order
    std::vector<size_t> sizes;   // what the host receives of each
    std::optional<uint8_t> readLength;  // the length byte of the read response, when one arrives
};

class UnitBadReport : public ::testing::TestWithParam<BadReportCase> {};

// A version read gives two input reports: the status response, then the read response.
TEST_P(UnitBadReport, SpoilsExactlyTheReportItNames) {
    // Besides the spoiled report, the test checks the other report of the same read and then a
    // complete second read, so a fault that spread or repeated would fail.
    UnitSettings settings;
    settings.badReport = GetParam().bad;
    Unit unit(settings, t0);
    ConfigureLikeTheUpdater(*unit.Bridge());
    VersionReadThroughUnit(unit, t0);
    std::vector<uint8_t> ids;
    std::vector<size_t> sizes;
    std::optional<uint8_t> readLength;
    // The answers were asked for 100 ms after the read, so one second is enough for both to be
    // due.
    for (const InputReport &report : TakeAllThroughUnit(unit, t0 + 1s)) {
        ids.push_back(report.bytes[0]);
        sizes.push_back(report.size);
        // The read response is known by its id or, when that very id is the spoiled one, by its
        // place as the second report. With the status held back it comes first and is found by its
        // id. With the data held back neither test applies, and the length stays empty.
        if (report.bytes[0] == kReportDataReadResponse || ids.size() == 2) {
            readLength = report.bytes[2];
        }
    }
    EXPECT_EQ(ids, GetParam().ids);
    EXPECT_EQ(sizes, GetParam().sizes);
    EXPECT_EQ(readLength, GetParam().readLength);
    // Only that one: a second read goes through whole.
    VersionReadThroughUnit(unit, t0 + 2s);
    const std::vector<InputReport> again = TakeAllThroughUnit(unit, t0 + 3s);
    // Both reports are back, with their proper ids and the length 2 of the version read.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].bytes[0], kReportTransferStatusResponse);
    EXPECT_EQ(again[0].size, kInterruptReportSize);
    EXPECT_EQ(again[1].bytes[0], kReportDataReadResponse);
    EXPECT_EQ(again[1].bytes[2], 2);
}

using Kind = BadReport::Kind;
constexpr uint8_t kStatusId = kReportTransferStatusResponse;
constexpr uint8_t kReadId = kReportDataReadResponse;

// The number counts input reports from 1, so 1 is the status and 2 the data; with the last flag
// set it is a transfer, and 1 is the version read. A long report is long in its length byte only:
// 62 is claimed, one more than the 61 bytes that fit behind the three leading ones, while the host
// still gets 64. It falls on the read response even with number 1. A short report is cut to 3
// bytes, which still include the length byte.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnitBadReport,
    ::testing::Values(
        BadReportCase{"WrongIdOfTheStatus", {Kind::kWrongId, 1}, {0x7F, kReadId}, {64, 64}, 2},
        BadReportCase{"WrongIdOfTheData", {Kind::kWrongId, 2}, {kStatusId, 0x7F}, {64, 64}, 2},
        BadReportCase{"LongData", {Kind::kLong, 1}, {kStatusId, kReadId}, {64, 64}, 62},
        BadReportCase{"ShortStatus", {Kind::kShort, 1}, {kStatusId, kReadId}, {3, 64}, 2},
        BadReportCase{"ShortData", {Kind::kShort, 2}, {kStatusId, kReadId}, {64, 3}, 2},
        BadReportCase{"NoStatus", {Kind::kNone, 1}, {kReadId}, {64}, 2},
        BadReportCase{"NoData", {Kind::kNone, 2}, {kStatusId}, {64}, std::nullopt},
        BadReportCase{"NoAnswerToTheRead", {Kind::kNone, 1, true}, {kReadId}, {64}, 2},
        BadReportCase{"LongAnswerToTheRead", {Kind::kLong, 1, true}, {kStatusId, kReadId}, {64, 64}, 62}),
    [](const ::testing::TestParamInfo<BadReportCase> &info) { return std::string(info.param.name); });

// Chosen by the transfer it answers: the first input report after a write's transfer request.
TEST(UnitBadReportAfterTransfer, SpoilsTheFirstAnswerAfterThatTransfer) {
    UnitSettings settings;
    // With the last flag set, the 2 names the second transfer request. Without it, it would name
    // the second input report, which is the version's read response.
    settings.badReport = BadReport{BadReport::Kind::kWrongId, 2, true};
    Unit unit(settings, t0);
    ConfigureLikeTheUpdater(*unit.Bridge());
    VersionReadThroughUnit(unit, t0);  // transfer 1
    // Fetching both answers empties the queue, so the reports taken later belong to transfer 2,
    // and it shows that transfer 1 was left alone.
    EXPECT_EQ(TakeAllThroughUnit(unit, t0 + 1s).size(), 2u);
    const std::vector<uint8_t> enter = WriteReport(kApplicationAddress, {kEnterBootloaderCommand, kEnterBootloaderArgument});
    ASSERT_TRUE(unit.Output(enter.data(), enter.size(), t0 + 2s));  // transfer 2
    // Two status requests, 10 ms apart, give two answers to the same transfer. The second is
    // needed to show that only the first one is spoiled.
    for (const Time t : {t0 + 2s + 10ms, t0 + 2s + 20ms}) {
        unit.Output(kStatusRequest.data(), kStatusRequest.size(), t);
    }
    const std::vector<InputReport> reports = TakeAllThroughUnit(unit, t0 + 3s);
    ASSERT_EQ(reports.size(), 2u);
    // 0x7F is the id that this kind of fault puts in place of the real one, as in the table of
    // kinds.
    EXPECT_EQ(reports[0].bytes[0], 0x7F);
    EXPECT_EQ(reports[1].bytes[0], kReportTransferStatusResponse);
}

// A way of handing over the version and the data bytes that then have to arrive, without the
// report's three leading bytes.
struct VersionReplyCase {
    const char *name;
    VersionReply reply;
    std::vector<uint8_t> data;
};

class UnitVersionReply : public ::testing::TestWithParam<VersionReplyCase> {};

// The version read alone is handed over short or long; the bootloader's probe is not.
TEST_P(UnitVersionReply, HandsOverTheVersionReadAsSet) {
    UnitSettings settings;
    // The version 2.7 gives two different bytes that are not zero, so a missing, swapped or added
    // byte can be told apart.
    settings.versionReply = GetParam().reply;
    settings.versionMajor = 2;
    settings.versionMinor = 7;
    Unit unit(settings, t0);
    ConfigureLikeTheUpdater(*unit.Bridge());
    VersionReadThroughUnit(unit, t0);
    const std::vector<InputReport> reports = TakeAllThroughUnit(unit, t0 + 1s);
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(reports[1].bytes[0], kReportDataReadResponse);
    // Byte 2 holds the number of data bytes and the data begin at byte 3, so the vector covers
    // just what the report claims to carry. For the long reply that is 2, 7 and a further 0.
    EXPECT_EQ(std::vector<uint8_t>(reports[1].bytes.begin() + 3, reports[1].bytes.begin() + 3 + reports[1].bytes[2]),
              GetParam().data);

    // The same unit goes on into its bootloader, because the fault must not touch a read of
    // another register at another address.
    const std::vector<uint8_t> enter = WriteReport(kApplicationAddress, {kEnterBootloaderCommand, kEnterBootloaderArgument});
    unit.Output(enter.data(), enter.size(), t0 + 2s);
    const std::vector<uint8_t> probe = AddressReadReport(kBootloaderAddress, 1, {kProbeRegister});
    const std::vector<uint8_t> force = ForceSendReport(1);
    // A second is left for the restart into the bootloader; the summary test shows a command lost
    // that comes 100 ms after it.
    unit.Output(probe.data(), probe.size(), t0 + 3s);
    unit.Output(force.data(), force.size(), t0 + 3s + 100ms);
    const std::vector<InputReport> probeReports = TakeAllThroughUnit(unit, t0 + 4s);
    // One report only: here no status request is sent, just the forced sending of the byte that
    // was read.
    ASSERT_EQ(probeReports.size(), 1u);
    EXPECT_EQ(probeReports[0].bytes[2], 1) << "the probe's answer was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UnitVersionReply,
    ::testing::Values(VersionReplyCase{"Normal", VersionReply::kNormal, {2, 7}},
                      VersionReplyCase{"Short", VersionReply::kShort, {2}},
                      VersionReplyCase{"Long", VersionReply::kLong, {2, 7, 0}}),
    [](const ::testing::TestParamInfo<VersionReplyCase> &info) { return std::string(info.param.name); });

// What a unit has to answer at each of the two addresses, depending on the start that its settings
// give.
struct StartCase {
    const char *name;
    Start start;
    // Empty when nothing answers at the application's address.
    std::optional<std::array<uint8_t, 2>> version;  // what the version read gives
    bool probeAnswers;                               // whether the bootloader's probe read completes
};

class UnitStart : public ::testing::TestWithParam<StartCase> {};

// Talks to the bridge directly and not through the unit, so the result shows the controller's
// start with none of the unit's faults in between.
TEST_P(UnitStart, ControllerBehindTheFirstBridgeStartsAsSet) {
    UnitSettings settings;
    settings.start = GetParam().start;
    settings.versionMajor = 2;
    settings.versionMinor = 7;
    Unit unit(settings, t0);
    BridgeChip &bridge = *unit.Bridge();
    ConfigureLikeTheUpdater(bridge);

    EXPECT_EQ(ReadVersion(bridge, t0), GetParam().version);
    // The probe runs two seconds after the version read, so the bus is free again. Only its status
    // is asked for, not its data, hence the single report expected below.
    Send(bridge, AddressReadReport(kBootloaderAddress, 1, {kProbeRegister}), t0 + 2s);
    Send(bridge, kStatusRequest, t0 + 3s);
    const std::vector<InputReport> reports = TakeAll(bridge, t0 + 4s);
    ASSERT_EQ(reports.size(), 1u);
    // Byte 1 of the status response tells how the transfer ended. An address that nobody answers
    // gives an error.
    EXPECT_EQ(reports[0].bytes[1], GetParam().probeAnswers ? kStatusComplete : kStatusError);
}

// Application and bootloader answer at different addresses, so a running controller completes one
// of the two reads and fails the other. An absent one fails both.
INSTANTIATE_TEST_SUITE_P(
    Starts, UnitStart,
    ::testing::Values(StartCase{"Application", Start::kApplication, std::array<uint8_t, 2>{2, 7}, false},
                      StartCase{"Bootloader", Start::kBootloader, std::nullopt, true},
                      StartCase{"Absent", Start::kAbsent, std::nullopt, false}),
    [](const ::testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

// Moves on by one character after each find, so overlapping occurrences count separately: "aa"
// occurs twice in "aaa".
size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The older form (PAVO7_EMU_BRIDGES): every unit is taken up at once, a further bridge without a
// controller of its own has nothing on its bus, and its events are in the first unit's log.
TEST(BenchOfBridges, FurtherBridgeHasAnEmptyBusAndWritesIntoTheFirstUnitsLog) {
    TempFolder folder;
    BenchSettings settings;
    settings.oneLog = true;
    // Only the first unit names a log. The second has none, so its events can reach a file only
    // because one log is set for all.
    settings.units[0].logFile = (folder.path() / "log").string();
    settings.units.push_back(UnitSettings());
    settings.units[1].start = Start::kAbsent;
    {
        // The bench lives in a block of its own, so that it has ended before the log is read.
        Bench bench(settings, t0);
        // Both units are there without a call of TakeUp, because taking up on open is off in these
        // settings.
        ASSERT_NE(bench.Taken(0), nullptr);
        ASSERT_NE(bench.Taken(1), nullptr);
        BridgeChip &second = *bench.Taken(1)->Bridge();
        ConfigureLikeTheUpdater(second);
        EXPECT_FALSE(ReadVersion(second, t0).has_value());
        // The bridge itself works: it made the read and counted an address that nobody
        // acknowledged. A missing version alone would not tell that apart from a bridge that did
        // nothing.
        EXPECT_EQ(second.Counters().unansweredAddress, 1u);
        BridgeChip &first = *bench.Taken(0)->Bridge();
        ConfigureLikeTheUpdater(first);
        EXPECT_TRUE(ReadVersion(first, t0 + 1s).has_value());
    }
    // One address read from each bridge. A count of 1 would mean that the second bridge's events
    // went elsewhere.
    EXPECT_EQ(Occurrences(ReadFile(folder.path() / "log"), "bridge: address read at"), 2u);
}

// With units taken up as they are opened (PAVO7_EMU_UNITS), a process that only lists the
// bridges writes no unit's files, and one that opens a unit finds it as the last process to hold
// it left it, even after it started itself.
TEST(BenchOfUnits, TakesAUnitUpWhenItIsOpenedAsTheLastProcessLeftIt) {
    TempFolder folder;
    BenchSettings settings;
    // Without this both benches would take up their units as they are made, and the checks for
    // units not taken would fail.
    settings.takeUpOnOpen = true;
    settings.units.resize(2);
    for (int i = 0; i < 2; ++i) {
        const std::string suffix = "-" + std::to_string(i);
        settings.units[static_cast<size_t>(i)].stateFile = (folder.path() / ("state" + suffix)).string();
        settings.units[static_cast<size_t>(i)].summaryFile = (folder.path() / ("summary" + suffix)).string();
    }
    // This bench and the worker below stand for two processes. They have the same settings and
    // share nothing but the files, and this one is made first.
    Bench lister(settings, t0);
    // Asking whether a unit is attached must not take it up, which is checked right after.
    EXPECT_TRUE(lister.Attached(0, t0));
    EXPECT_TRUE(lister.Attached(1, t0));
    EXPECT_EQ(lister.Taken(1), nullptr);
    {
        Bench worker(settings, t0);
        // The unit belongs to the worker's bench. The reference is used only inside this block, as
        // the unit ends with the bench.
        Unit &unit = *worker.TakeUp(1, t0);
        EXPECT_EQ(worker.Taken(0), nullptr);
        ConfigureLikeTheUpdater(*unit.Bridge());
        // One EnterBootloader is enough to make the state differ from a fresh start, whose mode is
        // the application.
        DriveUnit(unit, t0, {{0ms, WriteReport(kApplicationAddress, {kEnterBootloaderCommand, kEnterBootloaderArgument})}});
    }
    EXPECT_NE(ReadFile(folder.path() / "summary-1").find("mode bootloader\n"), std::string::npos);

    // The lister was made before the worker changed the unit. To find the bootloader it has to
    // read the state file when it takes the unit up, not when the bench was made.
    Unit *later = lister.TakeUp(1, t0 + 10s);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(later->Summary().find("mode bootloader\n"), std::string::npos) << "not as the other process left it";
    // A second call gives back the same object. A new one would lose what the first had received
    // and would hold the same files a second time.
    EXPECT_EQ(lister.TakeUp(1, t0 + 20s), later) << "taken up twice";
    EXPECT_EQ(lister.Taken(0), nullptr);
    // Unit 0 was listed but not opened by either bench, so neither of its files may exist.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "state-0")) << "a unit never opened was written";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "summary-0")) << "a unit never opened was written";
}

// A unit without its bridge, or whose cable was pulled, is off USB; the others stay on.
TEST(BenchOfUnits, AUnitOffUsbLeavesTheOthersOn) {
    BenchSettings settings;
    settings.takeUpOnOpen = true;
    settings.units.resize(3);
    // Each unit stands for one case: the first has no bridge at all, the second loses its cable at
    // its first transfer, and the third is left as it is.
    settings.units[0].start = Start::kNoBridge;
    settings.units[1].unplugAtTransfer = 1;
    Bench bench(settings, t0);
    EXPECT_FALSE(bench.Attached(0, t0));
    // The coming fault does not count yet: until the first transfer the second unit is on USB like
    // any other.
    EXPECT_TRUE(bench.Attached(1, t0));
    // One past the last index and a negative one are answered with false, and TakeUp gives no unit
    // for such an index.
    EXPECT_FALSE(bench.Attached(3, t0));
    EXPECT_FALSE(bench.Attached(-1, t0));
    EXPECT_EQ(bench.TakeUp(3, t0), nullptr);
    // Both references stay in use after further calls to the bench, so taking up one unit must not
    // move another.
    Unit &pulled = *bench.TakeUp(1, t0);
    Unit &kept = *bench.TakeUp(2, t0);
    for (Unit *unit : {&pulled, &kept}) {
        ConfigureLikeTheUpdater(*unit->Bridge());
        // The address read in here is transfer 1, at which the second unit's cable goes. The same
        // requests reach the third unit unharmed.
        VersionReadThroughUnit(*unit, t0);
    }
    EXPECT_FALSE(bench.Attached(1, t0));
    EXPECT_TRUE(bench.Attached(2, t0));
    // Both answers of the version read arrive, so the pull of the other unit touched neither this
    // one's requests nor its queue.
    EXPECT_EQ(TakeAllThroughUnit(kept, t0 + 1s).size(), 2u);
}

// A line in one process: units arrive at their instants; a unit whose cable is pulled in its update
// is off USB at once for every caller, and plugged in again it is taken up afresh, the controller
// as it was left and the fault gone.
TEST(BenchOnALine, AUnitPluggedInAgainIsTakenUpAfreshWithoutItsFault) {
    BenchSettings settings;
    settings.takeUpOnOpen = true;
    settings.line = true;
    settings.units.resize(2);
    settings.units[0].unplugAtTransfer = 3;  // the first SetBlockIndex
    // In order: arrives at 0 s, goes 1 s after it is closed, comes back 3 s after it went, and
    // does so once.
    settings.units[0].line = LineSettings{0s, 1s, 3s, 1};
    settings.units[1].line.arrive = 4s;
    Bench bench(settings, t0, 1000);
    EXPECT_TRUE(bench.Attached(0, t0));
    // An arrival counts from its exact instant on. One nanosecond earlier the unit is not there
    // yet.
    EXPECT_FALSE(bench.Attached(1, t0 + 4s - kOneNanosecond));
    EXPECT_TRUE(bench.Attached(1, t0 + 4s));

    Unit *first = bench.TakeUp(0, t0);
    // Opening is reported to the bench apart from taking the unit up. A line needs both this and
    // the closing, as the time to leave is counted from the closing.
    bench.Opened(0, t0);
    // Visits count from 0, the first time the unit was plugged in.
    EXPECT_EQ(bench.TakenVisit(0), 0);
    ConfigureLikeTheUpdater(*first->Bridge());
    VersionReadThroughUnit(*first, t0);
    const std::vector<uint8_t> enter = WriteReport(kApplicationAddress, {kEnterBootloaderCommand, kEnterBootloaderArgument});
    const std::vector<uint8_t> block = WriteReport(kBootloaderAddress, {kSetBlockIndexCommand, 0});
    // Transfer 2, after the version read in the lines above. The status request that follows is
    // not counted, so the SetBlockIndex is transfer 3 and pulls the cable.
    EXPECT_TRUE(first->Output(enter.data(), enter.size(), t0 + 1s));
    first->Output(kStatusRequest.data(), kStatusRequest.size(), t0 + 1500ms);
    EXPECT_FALSE(first->Output(block.data(), block.size(), t0 + 2s));
    EXPECT_FALSE(bench.Attached(0, t0 + 2s)) << "a pulled cable is off USB at once";
    bench.Closed(0, t0 + 2100ms);
    // The 3 s count from the pull at 2 s, not from the closing at 2.1 s, so the unit is back at 5
    // s and not at 5.1 s.
    EXPECT_FALSE(bench.Attached(0, t0 + 5s - kOneNanosecond));
    ASSERT_TRUE(bench.Attached(0, t0 + 5s)) << "not plugged in again 3 s after it went";

    // Taking the unit up after its return gives one with the cable in, on visit 1. The pointer
    // from the first visit is not used any more.
    Unit *again = bench.TakeUp(0, t0 + 5s);
    EXPECT_EQ(bench.TakenVisit(0), 1);
    EXPECT_FALSE(again->Unplugged());
    EXPECT_NE(again->Summary().find("mode bootloader\n"), std::string::npos) << "the controller not as it was left";
    // The unit taken up afresh has its bridge configured again before it is used.
    ConfigureLikeTheUpdater(*again->Bridge());
    EXPECT_TRUE(again->Output(block.data(), block.size(), t0 + 6s)) << "the fault played again";
    // Still attached two seconds after its return: while the unit is open, its time to leave does
    // not run.
    EXPECT_TRUE(bench.Attached(0, t0 + 7s));
    bench.Closed(0, t0 + 8s);
    // Closed at 8 s with a leaving time of 1 s, so it goes at exactly 9 s.
    EXPECT_TRUE(bench.Attached(0, t0 + 9s - kOneNanosecond));
    EXPECT_FALSE(bench.Attached(0, t0 + 9s)) << "not taken away 1 s after its update";
    // The single coming back is used up, so the unit stays away for good after this departure.
    EXPECT_FALSE(bench.Attached(0, t0 + 100s)) << "plugged in more often than set";
}

// A node refused for a while after its unit is plugged in, as Linux's is until udev has set its
// permissions: refused from the arrival until the setting's time after it, open after (each
// arrival's instant: Presence.PluggedInAt); a unit refused for good stays refused.
TEST(BenchOnALine, OpenIsRefusedForItsTimeAfterTheArrival) {
    BenchSettings settings;
    settings.takeUpOnOpen = true;
    settings.line = true;
    settings.units.resize(2);
    // Counted from the arrival at 1 s, so the refusal covers 1 s up to, but not including, 1.6 s.
    settings.units[0].openDeniedFor = 600ms;
    settings.units[0].line.arrive = 1s;
    settings.units[1].openPermissionDenied = true;
    Bench bench(settings, t0, 1000);
    // A unit that has not arrived is absent, not refused. Reporting a refusal here would make a
    // caller see a node that does not exist.
    EXPECT_FALSE(bench.OpenRefused(0, t0 + 1s - kOneNanosecond)) << "refused before it came";
    EXPECT_TRUE(bench.OpenRefused(0, t0 + 1s));
    EXPECT_TRUE(bench.OpenRefused(0, t0 + 1600ms - kOneNanosecond));
    // The first instant at which the node can be opened. The check at 100 h shows that the refusal
    // does not come back.
    EXPECT_FALSE(bench.OpenRefused(0, t0 + 1600ms));
    EXPECT_FALSE(bench.OpenRefused(0, t0 + 100h));
    // The permanent refusal has no time limit, so the first second, a later moment and a very late
    // one give the same answer.
    for (const Duration at : {Duration(0s), Duration(10s), Duration(100h)}) {
        EXPECT_TRUE(bench.OpenRefused(1, t0 + at));
    }
}

// Processes of one line, each with its own bench and its own steady clock, see the same arrivals
// and departures through the line's file, its start written by the first.
TEST(BenchOnALine, ProcessesSeeTheSameLineThroughItsFile) {
    TempFolder folder;
    BenchSettings settings;
    settings.takeUpOnOpen = true;
    settings.line = true;
    settings.lineFile = (folder.path() / "line").string();
    settings.units.resize(2);
    // Unit 1 arrives at 5 s, goes 2 s after it is closed, and does not come back. Unit 0 keeps the
    // default line settings.
    settings.units[1].line = LineSettings{5s, 2s, std::nullopt, 0};
    constexpr int64_t kStartWallNs = 1765680000000000000;
    // The first bench of the line: it writes the start into the file. The wall clock is handed
    // over next to the steady one, because it is what two processes have in common.
    Bench station(settings, t0, kStartWallNs);
    EXPECT_FALSE(station.Attached(1, t0 + 5s - kOneNanosecond));
    EXPECT_TRUE(station.Attached(1, t0 + 5s));

    // A worker started 6 s into the line, whose steady clock reads otherwise.
    const Time tw = t0 + 1000s;
    {
        // Its wall clock is 6 s past the station's, so tw is 6 s into the line and t0 on this
        // clock means nothing. Unit 1, which arrives at 5 s, has been there since tw - 1 s.
        Bench worker(settings, tw, kStartWallNs + std::chrono::nanoseconds(6s).count());
        EXPECT_FALSE(worker.Attached(1, tw - 1s - kOneNanosecond)) << "the line's start not taken from its file";
        ASSERT_TRUE(worker.Attached(1, tw));
        Unit &unit = *worker.TakeUp(1, tw);
        worker.Opened(1, tw);
        ConfigureLikeTheUpdater(*unit.Bridge());
        VersionReadThroughUnit(unit, tw);
        // The closing is 7 s into the line. With the leaving time of 2 s the unit goes at 9 s,
        // which is tw + 3 s for the worker and t0 + 9 s for the station.
        worker.Closed(1, tw + 1s);
        EXPECT_FALSE(worker.Attached(1, tw + 3s));
    }
    // The station has not opened or closed this unit itself. It can know the departure only from
    // the file, and has to see it at the same instant of the line as the worker did.
    EXPECT_TRUE(station.Attached(1, t0 + 9s - kOneNanosecond));
    EXPECT_FALSE(station.Attached(1, t0 + 9s)) << "the worker's close not seen by the station";
    // Seen from 6 s, the next thing to happen on the line is that departure. The arrival at 5 s is
    // already past.
    EXPECT_EQ(station.NextChange(t0 + 6s), t0 + 9s);
    // Unit 0 has no leaving time and stays, untouched by what happened to its neighbour.
    EXPECT_TRUE(station.Attached(0, t0 + 100s));
}

// One setting of the controller's speed and the loss it has to lead to when an update comes at its
// usual pace.
struct SlowCase {
    const char *name;
    // Empty means that the controller keeps its own erase time.
    std::optional<double> eraseMs;
    double timeScale;
    std::optional<uint64_t> lost;  // commands lost, when the case fixes the number; else some
};

class UnitSlowController : public ::testing::TestWithParam<SlowCase> {};

// The settings that slow the controller down take effect: a slow enough controller loses
// commands at the updater's own pacing, one within the margins does not.
TEST_P(UnitSlowController, LosesCommandsAtTheUpdatersPacingOnlyWhenSlowEnough) {
    UnitSettings settings;
    // Both settings are always passed on; a scale of 1.0 and an empty erase time are the unslowed
    // controller.
    settings.eraseMs = GetParam().eraseMs;
    settings.timeScale = GetParam().timeScale;
    Unit unit(settings, t0);
    ConfigureLikeTheUpdater(*unit.Bridge());
    // The pacing is fixed by the sequence and does not wait for the controller, so a controller
    // that needs longer misses commands and the update goes on without them.
    DriveUnit(unit, t0, UpdateSequence(PatternImage(kImageBlocksInUnitTests), kUpdaterAfterWrite));
    const uint64_t lost = unit.Bridge()->Counters().lostCommands;
    if (GetParam().lost) {
        EXPECT_EQ(lost, *GetParam().lost);
    } else {
        // For this case only the fact of a loss is checked, so the exact number may change with
        // the timing model.
        EXPECT_GT(lost, 0u);
    }
}

// The default controller and one that is 1.2 times slower have to lose nothing, which shows the
// margin in the pacing. Twice as slow is past it. With an erase of 10 ms, two packets are lost in
// each of the two blocks, 4 in all.
INSTANTIATE_TEST_SUITE_P(
    Settings, UnitSlowController,
    ::testing::Values(SlowCase{"Default", std::nullopt, 1.0, 0},
                      // SetBlockIndex ends 0.54 ms after it is handed over and erases until 10.54 ms:
                      // packets 0 (5 ms) and 1 (10 ms, retried at 10.18 ms) of each block are lost.
                      SlowCase{"EraseTenMs", 10.0, 1.0, 2 * kImageBlocksInUnitTests},
                      SlowCase{"TimeScaleTwo", std::nullopt, 2.0, std::nullopt},
                      SlowCase{"TimeScaleOnePointTwo", std::nullopt, 1.2, 0}),
    [](const ::testing::TestParamInfo<SlowCase> &info) { return std::string(info.param.name); });

class UnitNackWrite : public ::testing::TestWithParam<int> {};

// The controller is busy as that one write arrives: its address is not acknowledged and the
// command is lost; the writes before and after it are carried out.
TEST_P(UnitNackWrite, LosesOnlyThatDataWrite) {
    UnitSettings settings;
    // Counts the data writes from 1, as the refused write does: 2 is the SetBlockIndex of block 0.
    settings.nackWrite = GetParam();
    Unit unit(settings, t0);
    ConfigureLikeTheUpdater(*unit.Bridge());
    const std::vector<TimedWrite> sequence = UpdateSequence(PatternImage(kImageBlocksInUnitTests), kUpdaterAfterWrite);
    DriveUnit(unit, t0, sequence);
    EXPECT_EQ(unit.Bridge()->Counters().lostCommands, 1u);
    // The lost write does not count as a transfer, which leaves 67 of the 68. Nothing else may be
    // missing, so losing one command must not cost a second.
    EXPECT_EQ(unit.Bridge()->Counters().transfers, sequence.size() - 1);
    // A busy controller is counted apart from an address that nobody has, although neither
    // acknowledges.
    EXPECT_EQ(unit.Bridge()->Counters().unansweredAddress, 0u);
}

// SetBlockIndex of block 0, packet 0 of block 1, ExitBootloader.
INSTANTIATE_TEST_SUITE_P(Counts, UnitNackWrite, ::testing::Values(2, kBlock1Index + 2, kBlock1Index + 2 + 32));

// The unit writes its state when it ends and takes it up again at the next start, over the
// start that the settings give.
TEST(UnitStateFile, CarriesTheControllerFromOneRunToTheNext) {
    TempFolder folder;
    UnitSettings settings;
    settings.stateFile = (folder.path() / "state").string();
    {
        // The block ends this run, and the file is looked at only afterwards.
        Unit unit(settings, t0);
        ConfigureLikeTheUpdater(*unit.Bridge());
        DriveUnit(unit, t0, {{0ms, WriteReport(kApplicationAddress, {kEnterBootloaderCommand, kEnterBootloaderArgument})}});
    }
    ControllerState saved;
    ASSERT_TRUE(LoadState(settings.stateFile, &saved));
    // The file is loaded directly, apart from the unit that follows, so a failure tells a wrong
    // save from a wrong start. The version is the default 1.4, unchanged by entering the
    // bootloader.
    EXPECT_EQ(saved.mode, ControllerMode::kBootloader);
    EXPECT_EQ(saved.versionMajor, 1);
    EXPECT_EQ(saved.versionMinor, 4);

    // The settings are the same and still say application, so only the state file can bring this
    // unit up in its bootloader.
    Unit next(settings, t0);
    ConfigureLikeTheUpdater(*next.Bridge());
    EXPECT_FALSE(ReadVersion(*next.Bridge(), t0).has_value()) << "the next run started in its application";
    // A failed version read alone could also mean that no controller is there. The completed probe
    // shows that the bootloader is running.
    Send(*next.Bridge(), AddressReadReport(kBootloaderAddress, 1, {kProbeRegister}), t0 + 2s);
    Send(*next.Bridge(), kStatusRequest, t0 + 3s);
    const std::vector<InputReport> reports = TakeAll(*next.Bridge(), t0 + 4s);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes[1], kStatusComplete) << "the next run's bootloader did not answer";
}

// While it runs, the unit's files hold what it holds after every report that reaches it, so
// that a process killed at any instant leaves the unit's state behind: a packet programmed is in
// the flash file at once, and the state and summary agree with it.
TEST(UnitLiveFiles, HoldWhatTheUnitHoldsAfterEveryReport) {
    TempFolder folder;
    UnitSettings settings;
    settings.stateFile = (folder.path() / "state").string();
    settings.flashFile = (folder.path() / "flash").string();
    settings.summaryFile = (folder.path() / "summary").string();
    Unit unit(settings, t0);
    // A flash with nothing programmed, as the string of bytes that the flash file holds.
    const std::string erased(kFlashSize, static_cast<char>(kErasedByte));
    // Checked before any report is sent: the file has to exist, with its full length, from the
    // moment the unit is made.
    EXPECT_EQ(ReadFile(settings.flashFile), erased) << "not written as the unit starts";
    ConfigureLikeTheUpdater(*unit.Bridge());

    const std::vector<uint8_t> image = PatternImage(kImageBlocksInUnitTests);
    std::string expected = erased;  // the flash as the writes so far leave it
    size_t programmed = 0;          // bytes of the image in the flash
    // Compares the files after each of the 68 writes and not only at the end, because the process
    // could be killed between any two.
    for (const TimedWrite &write : UpdateSequence(image, kUpdaterAfterWrite)) {
        ASSERT_TRUE(unit.Output(write.report.data(), write.report.size(), t0 + write.at));
        // The command is the first data byte of a write report, at index 3. Only this command puts
        // data into the flash; the others must leave it as it was.
        if (write.report[3] == kIspUpdateCommand) {
            // Packets come in the order of the image and land at the same offset in the flash, so
            // a running count gives the place of the next one, across the boundary between the
            // blocks too.
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(programmed), kPacketSize, expected.begin() + static_cast<std::ptrdiff_t>(programmed));
            programmed += kPacketSize;
        }
        const std::string flash = ReadFile(settings.flashFile);
        // The assertions in this loop stop the test at the first difference; otherwise one wrong
        // packet would be reported again after each write that follows.
        ASSERT_EQ(flash, expected) << "after " << programmed << " bytes programmed";
        ControllerState state;
        ASSERT_TRUE(LoadState(settings.stateFile, &state));
        // The state file carries the flash a second time and must not lag behind the flash file.
        ASSERT_EQ(std::string(state.flash.begin(), state.flash.end()), expected);
        // The file has to agree with the unit's own text at this instant, counters included.
        ASSERT_EQ(ReadFile(settings.summaryFile), unit.Summary());
        // EnterBootloader is the first write, so the mode is the bootloader from the first
        // comparison on, and changes back only with the last write, ExitBootloader.
        ASSERT_EQ(state.mode, write.report[3] == kExitBootloaderCommand ? ControllerMode::kApplication : ControllerMode::kBootloader);
    }
    ControllerState state;
    ASSERT_TRUE(LoadState(settings.stateFile, &state));
    // The minor version that the application reports after the restart is the first byte of the
    // image, so it shows that the new program is in use.
    EXPECT_EQ(state.versionMinor, image[0]) << "the version after ExitBootloader";
    EXPECT_NE(ReadFile(settings.summaryFile).find("mode application\n"), std::string::npos);
    // These are the names that a file written anew has before it is renamed. One left behind would
    // mean that a replacement did not finish.
    for (const char *name : {"state.new", "flash.new", "summary.new"}) {
        EXPECT_FALSE(std::filesystem::exists(folder.path() / name)) << name;
    }
}

// A file of the unit holds each text in turn, whether it keeps its length (written in place)
// or not (written anew and renamed over it), and one that cannot be written says so.
TEST(UnitLiveFiles, HoldsEachTextInTurn) {
    TempFolder folder;
    LiveFile file((folder.path() / "live").string());
    // The first five texts have equal length and change in the middle, at two places at once, and
    // at the end. Then come a longer text, an empty one, a single character and the first text
    // again, so growing, shrinking and filling an empty file are each covered.
    for (const std::string text : {"abcdef", "abcXef", "Xbcdef", "abcdeX", "abcdef", "longer text", "", "x",
                                   "abcdef"}) {
        ASSERT_TRUE(file.Hold(text));
        EXPECT_EQ(ReadFile(folder.path() / "live"), text);
    }
    // In two parts, a change in each.
    for (const auto &[head, body] : std::vector<std::pair<std::string, std::string>>{
             {"ab", "cdef"}, {"aX", "cdeY"}, {"aX", "Zdef"}, {"Xb", "cdeY"}}) {
        // The file holds the two parts joined. The first pair gives what it holds already, the
        // second and fourth change both parts, and the third changes the body alone, so an offset
        // counted from the wrong part would show.
        ASSERT_TRUE(file.Hold(head, body));
        EXPECT_EQ(ReadFile(folder.path() / "live"), head + body);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "live.new"));
    // The folder does not exist, so the file cannot be made, and Hold has to report that by its
    // result.
    EXPECT_FALSE(LiveFile((folder.path() / "no-such-folder/live").string()).Hold("x"));
    EXPECT_TRUE(LiveFile("").Hold("x")) << "no file named: nothing to keep";
}

// The summary names every count of the bridges and the controller's mode and version, one
// "name value" line each.
TEST(UnitSummary, NamesTheCountsModeAndVersion) {
    UnitSettings settings;
    // The third write below is refused. It does not reach the bridge and so appears in none of the
    // counts.
    settings.refuseWrite = 3;
    Unit unit(settings, t0);
    ConfigureLikeTheUpdater(*unit.Bridge());
    const std::vector<uint8_t> enter = WriteReport(kApplicationAddress, {kEnterBootloaderCommand, kEnterBootloaderArgument});
    // Each write is timed to end in a different way. The three at 100 ms lie only 100 us apart, so
    // the bus is still occupied by the first of them when the last arrives. The pause until 1 s
    // lets the restart finish, so the two final commands reach a running bootloader.
    DriveUnit(unit, t0,
              {{0ms, enter},                                                           // restarts into the bootloader
               {100ms, WriteReport(kBootloaderAddress, {kSetBlockIndexCommand, 0})},  // lost: restarting
               {100ms + 100us, WriteReport(kBootloaderAddress, {kSetBlockIndexCommand, 0})},  // refused by the unit
               {100ms + 200us, WriteReport(kBootloaderAddress, {kSetBlockIndexCommand, 0})},  // ignored: bus busy
               {200ms, enter},                                                         // nobody at 0x3C
               {1s, WriteReport(kBootloaderAddress, {kSetBlockIndexCommand, 255})},   // rejected
               {1s + 10ms, WriteReport(kBootloaderAddress, {kSetBlockIndexCommand, 1})}});
    // Seven writes go in: three transfers, one lost, one ignored, one unanswered and one refused
    // by the unit, which has no line here. The rejected block 255 is counted twice, as a transfer
    // and as a rejected command, because it was delivered before it was turned down. The whole
    // text is compared, so the order of the lines is fixed as well.
    EXPECT_EQ(unit.Summary(),
              "lost_commands 1\n"
              "ignored_requests 1\n"
              "rejected_commands 1\n"
              "unanswered_addresses 1\n"
              "transfers 3\n"
              "dropped_reports 0\n"
              "mode bootloader\n"
              "version 1.4\n");
}

}  // namespace
}  // namespace pavo7emu_test

