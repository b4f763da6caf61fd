// scripts/check-trace.sh holds the emulated unit against a trace: a trace recorded through the
// hidraw testbed, a trace of a unit with other strings and bridges, and each trace of
// tests/traces/ with the setting of its fault, check clean; a copy with one answer edited is
// caught at the edited line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/launch.h"
#include "tests/support/operator_lines.h"
#include "tests/support/trace_file.h"
#include "tests/support/unit_bench.h"

namespace fs = std::filesystem;

namespace {

struct Checked {
    int status = -1;
    std::string output;
};

// bash scripts/check-trace.sh on the build under test, with these PAVO7_EMU_ settings.
Checked CheckTrace(const fs::path &trace, const Settings &settings = {}) {
    TempFolder folder;
    Launch launch;
    launch.command = {"/bin/bash", CHECK_SCRIPT, trace.string()};
    launch.out = folder.path() / "output";
    launch.err = folder.path() / "output.err";
    launch.clearedPrefixes = {"PAVO7_"};
    launch.environment.emplace_back("PAVO7_CHECK_BUILD_DIR", BUILD_DIR);
    for (const auto &[name, value] : settings) {
        launch.environment.emplace_back(name, value);
    }
    Checked checked;
    checked.status = RunProgram(launch);
    checked.output = ReadFile(launch.out) + ReadFile(launch.err);
    return checked;
}

// A trace of a complete 2-block update, recorded once through the hidraw testbed.
class RecordedThroughHidraw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bench_ = new UnitBench({HIDRAW_TESTBED_PATH, "--time-limit", "60"});
        bench_->PutImage(kTwoBlocks);
        const BenchRun run = bench_->Run({{"PAVO7_EMU_START", "application:1.4"}}, "\n", {"--trace", "trace.jsonl"});
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    }
    static void TearDownTestSuite() {
        delete bench_;
        bench_ = nullptr;
    }
    static fs::path Recorded() { return bench_->Folder() / "trace.jsonl"; }

    // A copy of the recorded trace with the first report line that `pick` chooses, after the
    // first write whose bytes begin with `after`, given other bytes by `edit`; its line number
    // (from 1), or 0 when no line was chosen.
    size_t EditedCopy(const fs::path &copy, const std::string &after, const std::function<bool(const TraceLine &)> &pick,
                      const std::function<std::string(std::string)> &edit) {
        std::istringstream lines(ReadFile(Recorded()));
        std::string text, line;
        size_t number = 0, edited = 0;
        bool afterSeen = after.empty();
        while (std::getline(lines, line)) {
            ++number;
            TraceLine parsed = TraceLine::parse(line);
            const bool report = parsed.contains("report") && parsed.contains("bytes");
            if (report && parsed["report"] == "write" && parsed["bytes"].get<std::string>().rfind(after, 0) == 0) {
                afterSeen = true;
            }
            if (edited == 0 && afterSeen && report && pick(parsed)) {
                parsed["bytes"] = edit(parsed["bytes"].get<std::string>());
                line = parsed.dump();
                edited = number;
            }
            text += line + "\n";
        }
        WriteFile(copy, text);
        return edited;
    }

    static UnitBench *bench_;
};

UnitBench *RecordedThroughHidraw::bench_ = nullptr;

TEST_F(RecordedThroughHidraw, ChecksClean) {
    const Checked checked = CheckTrace(Recorded());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("the controller as the run found it: application:1.4"), std::string::npos)
        << checked.output;
    EXPECT_NE(checked.output.find("0 differences"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("tolerance for the instant of each answer"), std::string::npos);
    EXPECT_NE(checked.output.find("write to its transfer's complete status"), std::string::npos);
    EXPECT_NE(checked.output.find("PAVO7_EMU_CHIP_ACT_MS="), std::string::npos);
}

constexpr double kFrameMs = 1.0;  // a USB full-speed frame

// A copy of the recorded trace whose first status request after a packet's write (many ms on
// the bus) that returned within its frame starts just after that write returned and lasts `heldUp` to a frame past its recorded
// return, or, without it, lasts 0.1 ms; the copy's line number of the request (0: none found).
size_t StatusRequestMoved(const fs::path &recorded, const fs::path &copy, bool heldUp) {
    std::istringstream lines(ReadFile(recorded));
    std::string text, line;
    double transferEnd = -1;
    size_t number = 0, moved = 0;
    while (std::getline(lines, line)) {
        ++number;
        TraceLine parsed = TraceLine::parse(line);
        if (moved == 0 && parsed.contains("report") && parsed["report"] == "write") {
            const std::string bytes = parsed["bytes"].get<std::string>();
            const double end = parsed["t"].get<double>() + parsed["ms"].get<double>();
            if (bytes.rfind("14", 0) == 0 && bytes.size() > 2 * 16) {
                // Only a write that returned within its frame: one that a loaded machine held up
                // may have returned after its transfer had ended on the bus.
                transferEnd = parsed["ms"].get<double>() < kFrameMs ? end : -1;
            } else if (bytes == "1501" && transferEnd >= 0) {
                parsed["t"] = transferEnd + 0.01;
                // Held up, the call returns one frame after the recorded request returned: its span
                // then surely covers the frame end at which the recorded request reached the chip
                // (no later than a frame after its start, which the fitted frame phase may put just
                // past the recorded return).
                parsed["ms"] = heldUp ? end + kFrameMs - (transferEnd + 0.01) : 0.1;
                line = parsed.dump();
                moved = number;
            }
        }
        text += line + "\n";
    }
    WriteFile(copy, text);
    return moved;
}

// A status request call held up on the host from just after its transfer's write until a frame
// past the instant it returned spans many frame ends: asked at the first, the emulated unit is still
// busy (as a call that returned there shows), but the chip may have had the request at the
// last, where it answers as the trace says. The checker takes that for the host's scheduling.
TEST_F(RecordedThroughHidraw, AStatusRequestHeldUpInItsCallChecksClean) {
    TempFolder folder;
    const fs::path heldUp = folder.path() / "held-up.jsonl";
    const fs::path early = folder.path() / "early.jsonl";
    const size_t line = StatusRequestMoved(Recorded(), heldUp, true);
    ASSERT_NE(line, 0u) << "no status request after a packet's write in the recorded trace";
    ASSERT_EQ(StatusRequestMoved(Recorded(), early, false), line);

    const Checked checked = CheckTrace(heldUp);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("0 differences"), std::string::npos) << checked.output;
    const Checked returnedEarly = CheckTrace(early);
    EXPECT_EQ(returnedEarly.status, 1) << returnedEarly.output;
    EXPECT_NE(returnedEarly.output.find("(complete in the trace, busy from the emulated unit)"), std::string::npos)
        << returnedEarly.output;
}

constexpr double kHeldUpMs = 60.0;  // whole frames, longer than a packet's transfer on a 5 kHz wire

// A copy of the recorded trace in which the first packet's write (one that returned within its
// frame, its transfer answered busy at least once) lasts `kHeldUpMs` longer when `heldUp`, and
// everything after it comes that much later: as if the chip had the packet at the last frame end
// of a call held up on the host. Without `heldUp`, the write returns as recorded and the host then
// waits. The copy's line number of the write (0: none found).
size_t PacketWriteHeldUp(const fs::path &recorded, const fs::path &copy, bool heldUp) {
    std::vector<std::string> lines;
    {
        std::istringstream in(ReadFile(recorded));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    const auto bytesOf = [](const TraceLine &l, const char *report) {
        const bool wanted = l.contains("report") && l["report"] == report && l.contains("bytes") && l["bytes"].is_string();
        return wanted ? l["bytes"].get<std::string>() : std::string();
    };
    size_t packet = 0;
    for (size_t i = 0; i < lines.size() && packet == 0; ++i) {
        const TraceLine write = TraceLine::parse(lines[i]);
        const std::string bytes = bytesOf(write, "write");
        if (bytes.rfind("14", 0) != 0 || bytes.size() <= 2 * 16 || write["ms"].get<double>() >= kFrameMs) {
            continue;
        }
        for (size_t j = i + 1; j < lines.size(); ++j) {
            const TraceLine later = TraceLine::parse(lines[j]);
            if (bytesOf(later, "write").rfind("14", 0) == 0) {
                break;  // the next transfer
            }
            if (bytesOf(later, "read").rfind("1601", 0) == 0) {
                packet = i + 1;
                break;
            }
        }
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        TraceLine parsed = TraceLine::parse(lines[i]);
        if (packet != 0 && i + 1 == packet && heldUp) {
            parsed["ms"] = parsed["ms"].get<double>() + kHeldUpMs;
        } else if (packet != 0 && i + 1 > packet && parsed.contains("t")) {
            parsed["t"] = parsed["t"].get<double>() + kHeldUpMs;
        }
        text += (packet != 0 ? parsed.dump() : lines[i]) + "\n";
    }
    WriteFile(copy, text);
    return packet;
}

// A packet's write call held up on the host spans many frame ends: the emulated unit, which takes
// it at the first, has ended the transfer when the host asks, but the chip may have taken it at
// the last, and answers busy as the trace says. The checker takes that for the host's scheduling;
// a write that returned at once and a host that then waited is still a difference.
TEST(HeldUpHost, APacketWriteHeldUpInItsCallChecksClean) {
    // A wire slow enough that every packet's status is asked while it is still on the bus.
    const Settings slowWire = {{"PAVO7_EMU_WIRE_KHZ", "5"}};
    UnitBench bench;
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run(slowWire, "\n", {"--trace", "trace.jsonl"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    TempFolder folder;
    const fs::path heldUp = folder.path() / "held-up.jsonl";
    const fs::path waited = folder.path() / "waited.jsonl";
    const size_t line = PacketWriteHeldUp(bench.Folder() / "trace.jsonl", heldUp, true);
    ASSERT_NE(line, 0u) << "no packet's write answered busy in the recorded trace";
    ASSERT_EQ(PacketWriteHeldUp(bench.Folder() / "trace.jsonl", waited, false), line);

    const Checked checked = CheckTrace(heldUp, slowWire);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("0 differences"), std::string::npos) << checked.output;
    const Checked returned = CheckTrace(waited, slowWire);
    EXPECT_EQ(returned.status, 1) << returned.output;
    EXPECT_NE(returned.output.find("(busy in the trace, complete from the emulated unit)"), std::string::npos)
        << returned.output;
}

struct Edit {
    const char *name;
    std::string after;
    std::function<bool(const TraceLine &)> pick;
    std::function<std::string(std::string)> edit;
    const char *said;  // what the difference says
};

class EditedTrace : public RecordedThroughHidraw, public ::testing::WithParamInterface<Edit> {};

bool IsRead(const TraceLine &line, const std::string &prefix) {
    return line["report"] == "read" && line["bytes"].get<std::string>().rfind(prefix, 0) == 0;
}

TEST_P(EditedTrace, IsCaughtAtTheEditedLine) {
    TempFolder folder;
    const fs::path copy = folder.path() / "edited.jsonl";
    const size_t line = EditedCopy(copy, GetParam().after, GetParam().pick, GetParam().edit);
    ASSERT_NE(line, 0u) << "nothing to edit in the recorded trace";
    const Checked checked = CheckTrace(copy);
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_NE(checked.output.find("line " + std::to_string(line) + ": "), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find(GetParam().said), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("1 difference\n"), std::string::npos) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditedTrace,
    ::testing::Values(
        // The status answer to the first SetBlockIndex (16 | complete 02, succeeded 05) turned
        // into busy (01), writing (03).
        // (14 | bootloader 0x50 | 2 bytes | SetBlockIndex 01)
        Edit{"BusyWhereTheChipSaysComplete", "14500201", [](const TraceLine &l) { return IsRead(l, "160205"); },
             [](std::string b) { return b.replace(0, 6, "160103"); }, "(busy in the trace, complete from the emulated unit)"},
        // The chip's version report (05 | part number 0c | device version 02) with version 03.
        Edit{"AnotherVersionByte", "", [](const TraceLine &l) { return l["report"] == "get_feature" && l["bytes"] == "050c02"; },
             [](std::string) { return std::string("050c03"); }, "get_feature: the trace has 050c03"},
        // The version read's data (13 | complete | 2 bytes | 01 04) with a byte after its length.
        Edit{"ReadWithOtherData", "", [](const TraceLine &l) { return IsRead(l, "13020201"); },
             [](std::string b) { return b.replace(10, 2, "ee"); }, "the trace reads 1302020104ee"}),
    [](const ::testing::TestParamInfo<Edit> &info) { return std::string(info.param.name); });

// A unit other than the emulated unit's default: the checker takes its bridges, their serial
// numbers and product strings, and its controllers from the trace, so that a trace of it checks
// clean without any setting, and names what it took.
struct OtherUnit {
    const char *name;
    Settings recordedWith;
    std::vector<std::string> arguments;
    std::vector<std::string> taken;  // lines that the checker prints
};

class TraceOfAnotherUnit : public ::testing::TestWithParam<OtherUnit> {};

TEST_P(TraceOfAnotherUnit, ChecksCleanWithoutItsSettings) {
    UnitBench bench;
    bench.PutImage(kOneBlock);
    std::vector<std::string> arguments = {"--trace", "trace.jsonl"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const BenchRun run = bench.Run(GetParam().recordedWith, "\n", arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const Checked checked = CheckTrace(bench.Folder() / "trace.jsonl");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find(" 0 differences\n"), std::string::npos) << checked.output;
    for (const std::string &line : GetParam().taken) {
        EXPECT_NE(checked.output.find(line + "\n"), std::string::npos) << line << "\n" << checked.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Units, TraceOfAnotherUnit,
    ::testing::Values(
        OtherUnit{"UpdateOfAnotherProductAndSerial",
                  {{"PAVO7_EMU_PRODUCT", "PAVO-7 Control Unit rev B"}, {"PAVO7_EMU_SERIAL", "ZX81-0042"}},
                  {},
                  {"bridge 0: serial number \"ZX81-0042\", product string \"PAVO-7 Control Unit rev B\""}},
        // Three bridges, each with a product string of its own: a unit in its bootloader and a
        // bridge of something else, which the listing does not probe.
        OtherUnit{"ListOfThreeBridges",
                  {{"PAVO7_EMU_BRIDGES", "3"},
                   {"PAVO7_EMU_SERIAL", "AB12"},
                   {"PAVO7_EMU_PRODUCT", "PAVO-7 CU-2"},
                   {"PAVO7_EMU_START", "application:2.9"},
                   {"PAVO7_EMU_PRODUCT_1", "PAVO-7 Spare"},
                   {"PAVO7_EMU_START_1", "bootloader"},
                   {"PAVO7_EMU_PRODUCT_2", "Other Box"}},
                  {"--list"},
                  {"bridge 0: serial number \"AB12\", product string \"PAVO-7 CU-2\"",
                   "bridge 0: the controller as the run found it: application:2.9",
                   "bridge 1: serial number \"AB12-1\", product string \"PAVO-7 Spare\"",
                   "bridge 1: the controller as the run found it: bootloader",
                   "bridge 2: serial number \"AB12-2\", product string \"Other Box\""}}),
    [](const ::testing::TestParamInfo<OtherUnit> &info) { return std::string(info.param.name); });

// The recorded traces of tests/traces/, each with the setting of the fault it shows.
struct Recorded {
    const char *name;
    Settings settings;
    int status;
};

class RecordedTraces : public ::testing::TestWithParam<Recorded> {};

TEST_P(RecordedTraces, CheckAsRecordedWithTheirFault) {
    const Checked checked = CheckTrace(fs::path(TRACES_DIR) / GetParam().name, GetParam().settings);
    EXPECT_EQ(checked.status, GetParam().status) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(
    Traces, RecordedTraces,
    ::testing::Values(Recorded{"update.jsonl", {}, 0}, Recorded{"already-in-bootloader.jsonl", {}, 0},
                      Recorded{"no-controller.jsonl", {}, 0}, Recorded{"list-two-bridges.jsonl", {}, 0},
                      Recorded{"refused-packet.jsonl", {{"PAVO7_EMU_NACK_WRITE", "5"}}, 0},
                      Recorded{"refused-block-index.jsonl", {{"PAVO7_EMU_NACK_WRITE", "2"}}, 0},
                      Recorded{"refused-exit.jsonl", {{"PAVO7_EMU_NACK_WRITE", "68"}}, 0},
                      Recorded{"cable-pulled.jsonl", {{"PAVO7_EMU_UNPLUG_AT", "1:3"}}, 0},
                      // Without its fault, the refused packet is a difference.
                      Recorded{"refused-packet.jsonl", {}, 1},
                      // No HID reports: a trace of the Windows build over the chip maker's library
                      // cannot be checked; over its built-in library it can.
                      Recorded{"windows-update.jsonl", {}, 2}, Recorded{"windows-bench-worker.jsonl", {}, 0}),
    [](const ::testing::TestParamInfo<Recorded> &info) {
        std::string name = info.param.name;
        name = name.substr(0, name.find('.'));
        for (char &c : name) {
            c = c == '-' ? '_' : c;
        }
        return name + "_" + std::to_string(info.index);
    });

// What real chips and hosts do in the field, recorded from the emulated unit playing it: the
// checker names the setting that plays it, and with that setting the trace checks clean; a clean
// run shows none.
struct HabitTrace {
    const char *name;
    Settings settings;
    std::string proposed;  // the line that names the setting
    // The same setting as a trace recorded on a loaded machine may show it; empty: none other.
    std::string loadedProposal;
};

void PrintTo(const HabitTrace &c, std::ostream *os) { *os << c.name; }

class HabitTraces : public ::testing::TestWithParam<HabitTrace> {};

TEST_P(HabitTraces, AreNamedWithTheirSetting) {
    UnitBench bench;
    bench.PutImage(kOneBlock);
    const BenchRun run = bench.Run(GetParam().settings, "\n", {"--trace", "trace.jsonl"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const fs::path trace = bench.Folder() / "trace.jsonl";

    const Checked withSetting = CheckTrace(trace, GetParam().settings);
    EXPECT_EQ(withSetting.status, 0) << withSetting.output;
    const std::string habits = "Habits of real chips that the trace shows, and the settings that play them:\n";
    const size_t shown = withSetting.output.find(habits);
    ASSERT_NE(shown, std::string::npos) << withSetting.output;
    const std::string named = withSetting.output.substr(shown + habits.size(), GetParam().proposed.size());
    EXPECT_TRUE(named == GetParam().proposed ||
                (!GetParam().loadedProposal.empty() && named == GetParam().loadedProposal))
        << withSetting.output;
    // Without the setting the checker still names it: it reads it from the trace.
    EXPECT_NE(CheckTrace(trace).output.find(named), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Habits, HabitTraces,
    ::testing::Values(HabitTrace{"Clean", {}, "  none\n", ""},
                      HabitTrace{"EmptyResponseAfterRead",
                                 {{"PAVO7_EMU_EMPTY_RESPONSE", "after-read"}},
                                 "  PAVO7_EMU_EMPTY_RESPONSE=after-read (1 read response of length 0", ""},
                      HabitTrace{"EmptyResponseBeforeStatus",
                                 {{"PAVO7_EMU_EMPTY_RESPONSE", "before-status"}},
                                 "  PAVO7_EMU_EMPTY_RESPONSE=before-status (1 read response of length 0", ""},
                      HabitTrace{"SetupReports", {{"PAVO7_EMU_SETUP_REPORTS", "on"}}, "  PAVO7_EMU_SETUP_REPORTS=on (", ""},
                      // Every packet's status asked while it is still on a 5 kHz wire. Recorded on a
                      // loaded machine, the slowest bound that the busy answers give has come out a
                      // kHz low (one in some tens of runs under four busy loops).
                      HabitTrace{"SlowWire", {{"PAVO7_EMU_WIRE_KHZ", "5"}}, "  PAVO7_EMU_WIRE_KHZ=5 (",
                                 "  PAVO7_EMU_WIRE_KHZ=4 ("}),
    [](const ::testing::TestParamInfo<HabitTrace> &info) { return std::string(info.param.name); });

}  // namespace
