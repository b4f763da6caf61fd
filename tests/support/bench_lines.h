// What the bench (--all) and the station (--station) show of several emulated units, read the
// same way whichever front the run went through.
#ifndef TESTS_SUPPORT_BENCH_LINES_H
#define TESTS_SUPPORT_BENCH_LINES_H

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/unit_bench.h"

// The emulated bridges' serial numbers: the first unit's, then "-1", "-2" ... for the others.
inline const std::string kFirst = "0057463B";
inline std::string SerialOf(int unit) {
    return unit == 0 ? kFirst : kFirst + "-" + std::to_string(unit);
}

inline Settings With(Settings settings, const Settings &more) {
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

// What a program run on a terminal (RunningProgram::Input::kTerminalForAll) has shown until it
// shows `text`, or until `guard` has passed.
inline std::string TerminalOutputUntil(RunningProgram &run, const std::string &text, std::chrono::milliseconds guard) {
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shown += run.TerminalOutput();
    }
    return shown;
}

// A fault on the second unit (unit 1) of a station's line, whichever front the line goes through.
struct StationFault {
    std::string name;
    Settings settings;
    std::string message;  // the failing step's own message; empty: another product's bridge
    std::string step;
};

inline void PrintTo(const StationFault &c, std::ostream *os) { *os << c.name; }

// The faults of a station's fault table: those an update meets on a line, and a bridge of another
// product. A unit of one block: its data writes are EnterBootloader, SetBlockIndex, 32 packets and
// ExitBootloader.
inline std::vector<StationFault> StationFaults() {
    return {
        StationFault{"CablePulled", {{"PAVO7_EMU_UNPLUG_AT_1", "0:5"}}, "ERROR: Could not ISP_Update.", "ISP_Update"},
        StationFault{"HungController", {{"PAVO7_EMU_HANG_AT_1", "0:3"}}, "ERROR: Could not ISP_Update.", "ISP_Update"},
        StationFault{"RefusedPacket", {{"PAVO7_EMU_NACK_WRITE_1", "6"}}, "ERROR: Could not ISP_Update.", "ISP_Update"},
        StationFault{"RefusedExitBootloader",
                     {{"PAVO7_EMU_NACK_WRITE_1", "35"}},
                     "ERROR: Could not exit the bootloader mode.",
                     "ExitBootloader"},
        StationFault{"AnotherProduct", {{"PAVO7_EMU_PRODUCT_1", "ACME-3 Sensor"}}, "", ""},
    };
}

// `count` units on a line, unit k plugged in k * `every` seconds after the station's first look,
// each taken away half a second after its update has ended.
inline Settings Line(int count, const std::string &every) {
    return {{"PAVO7_EMU_UNITS", std::to_string(count)},
            {"PAVO7_EMU_ARRIVE_EVERY", every},
            {"PAVO7_EMU_LEAVE", "0.5"}};
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The tries a station's lines (on a pipe) show of the unit named `name` ("" for every unit): its
// starts, less those it took back because the bridge could not be opened yet and started again. A
// worker's open may miss its bridge while another is being plugged in or out, and the station then
// starts the unit anew, as it does for a bridge whose node is not open to the operator yet.
inline size_t StationTries(const std::string &err, const std::string &name = "") {
    const std::string prefix = name.empty() ? "" : "\n" + name;
    const std::string text = "\n" + err;
    return Occurrences(text, prefix + "  started\n") - Occurrences(text, prefix + "  could not be opened yet: trying again\n");
}

// The summary's rows of the unit named `name`, after its header: the columns after the name, with
// the runs of spaces between them made single (the time left out).
inline std::vector<std::string> SummaryRows(const std::string &out, const std::string &name) {
    std::vector<std::string> rows;
    const size_t header = out.rfind("SERIAL ");
    if (header == std::string::npos) {
        return rows;
    }
    for (const std::string &line : Lines(out.substr(header))) {
        if (line.rfind(name + " ", 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(name.size()));
        std::string row;
        for (std::string word; words >> word;) {
            row += (row.empty() ? "" : " ") + word;
        }
        const size_t time = row.rfind(' ', row.size() - 3);
        rows.push_back(time == std::string::npos ? row : row.substr(0, time));
    }
    return rows;
}

// The history's lines of the unit with this serial number.
inline std::vector<std::string> HistoryOf(const UnitBench &bench, const std::string &serial) {
    std::vector<std::string> lines;
    for (const std::string &line : Lines(ReadFile(bench.HistoryPath()))) {
        if (line.find("\"serial\": \"" + serial + "\"") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The run id that the station named at its end.
inline std::string RunIdOf(const std::string &err) {
    const std::string marker = "pavo7-update --history --run ";
    const size_t at = err.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    return err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
}

#endif
