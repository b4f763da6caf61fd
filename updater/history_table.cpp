// The history shown as a table (--history): a reader of whatever the file holds, which may have
// been edited by hand or written by another version, and prints nothing itself.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/history.h"
#include "updater/record_format.h"

namespace {

// The table's columns are separated by this many blanks, and a cell holds at most this many
// characters (a longer one, from a file edited by hand, is cut and ends in "...").
constexpr size_t kColumnGap = 2;
constexpr size_t kMaxCellCharacters = 40;
constexpr char kCut[] = "...";
// "2026-12-12T21:49:30.123Z" is shown to the second: "2026-12-12 21:49:30".
constexpr size_t kShownTimeCharacters = 19;
constexpr size_t kTimeSeparatorAt = 10;
// An empty cell.
constexpr char kNone[] = "-";

// The characters of a cell: what the file holds, with anything that a terminal would act on
// (control characters, C1 controls, bytes that are not UTF-8, read as U+FFFD) as "?", cut to
// kMaxCellCharacters.
struct Cell {
    std::string text;
    size_t characters = 0;
};

Cell MakeCell(const std::string &text) {
    Cell cell;
    std::vector<size_t> ends;  // where each character ends in cell.text
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size() && ends.size() <= kMaxCellCharacters;) {
        const unsigned char byte = bytes[i];
        size_t length = 1;
        bool shown = byte >= 0x20 && byte < 0x7F;
        if (byte >= 0x80) {
            length = Utf8SequenceLength(bytes + i, text.size() - i);
            // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F; U+FFFD is EF BF BD.
            shown = length > 0 && !(byte == 0xC2 && bytes[i + 1] < 0xA0) &&
                    text.compare(i, sizeof kReplacementCharacter - 1, kReplacementCharacter) != 0;
            length = length > 0 ? length : 1;
        }
        if (shown) {
            cell.text.append(text, i, length);
        } else {
            cell.text += '?';
        }
        ends.push_back(cell.text.size());
        i += length;
    }
    if (ends.size() > kMaxCellCharacters) {
        const size_t kept = kMaxCellCharacters - (sizeof kCut - 1);
        cell.text.resize(ends[kept - 1]);
        cell.text += kCut;
    }
    cell.characters = ends.size() > kMaxCellCharacters ? kMaxCellCharacters : ends.size();
    return cell;
}

enum Column { kTime, kSerial, kFound, kImage, kOutcome, kDuration, kColumnCount };
// With the longest step ("failed ExitBootloader") the table is 79 characters wide.
constexpr const char *kHeadings[kColumnCount] = {"TIME (UTC)", "SERIAL", "FOUND", "IMAGE", "OUTCOME", "TOOK"};

struct Row {
    bool readable = true;
    size_t lineNumber = 0;  // from 1
    Cell cells[kColumnCount];
    std::string serial;   // as the file holds it, to count a unit's tries
    std::string outcome;  // as the outcome cell shows it
};

using Json = nlohmann::json;

// The member `key` of `object` when `object` is an object that has it; nullptr otherwise.
const Json *Member(const Json *object, const char *key) {
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto member = object->find(key);
    return member != object->end() ? &*member : nullptr;
}

// The member `key` when it is a string; nullptr otherwise.
const std::string *MemberString(const Json *object, const char *key) {
    const Json *member = Member(object, key);
    return member != nullptr && member->is_string() ? member->get_ptr<const std::string *>() : nullptr;
}

std::string TimeText(const Json &record) {
    const std::string *time = MemberString(&record, "time");
    if (time == nullptr) {
        return kNone;
    }
    if (time->size() >= kShownTimeCharacters && (*time)[kTimeSeparatorAt] == 'T') {
        std::string shown = time->substr(0, kShownTimeCharacters);
        shown[kTimeSeparatorAt] = ' ';
        return shown;
    }
    return *time;
}

std::string OutcomeText(const Json &record) {
    const Json *outcome = Member(&record, "outcome");
    if (outcome == nullptr) {
        return kNone;
    }
    if (outcome->is_string()) {
        return outcome->get_ref<const std::string &>();
    }
    if (Member(outcome, "failed") != nullptr) {
        const std::string *step = MemberString(outcome, "failed");
        return step != nullptr ? "failed " + *step : "failed";
    }
    return kNone;
}

std::string DurationText(const Json &record) {
    const Json *seconds = Member(&record, "seconds");
    if (seconds == nullptr || !seconds->is_number()) {
        return kNone;
    }
    const double number = seconds->get<double>();
    char text[32];
    // Beyond a year of seconds the number says nothing more.
    constexpr double kLongest = 1e8;
    if (number > kLongest || number < -kLongest) {
        return "?";
    }
    std::snprintf(text, sizeof text, "%.1f s", number);
    return text;
}

std::string StringOr(const Json *object, const char *key) {
    const std::string *text = MemberString(object, key);
    return text != nullptr ? *text : kNone;
}

// A time of the file within the cut: its beginning, as long as the cut's time, compared. Times
// are ISO 8601 in UTC, whose text sorts as the times do; "2026-12-14" is the whole day.
bool WithinTimes(const std::string &time, const HistoryCut &cut) {
    return (cut.since.empty() || time.compare(0, cut.since.size(), cut.since) >= 0) &&
           (cut.until.empty() || time.compare(0, cut.until.size(), cut.until) <= 0);
}

// Whether the record belongs to the cut; a record that is not an object belongs to none.
bool WithinCut(const Json &record, const HistoryCut &cut) {
    if (!cut.Cuts()) {
        return true;
    }
    if (!record.is_object()) {
        return false;
    }
    const std::string *run = MemberString(&record, "run");
    const std::string *time = MemberString(&record, "time");
    return (cut.run.empty() || (run != nullptr && *run == cut.run)) &&
           ((cut.since.empty() && cut.until.empty()) || (time != nullptr && WithinTimes(*time, cut)));
}

Row ReadRow(const Json &record, size_t lineNumber) {
    Row row;
    row.lineNumber = lineNumber;
    if (!record.is_object()) {
        row.readable = false;
        return row;
    }
    const std::string texts[kColumnCount] = {
        TimeText(record),
        StringOr(&record, "serial"),
        StringOr(&record, "found"),
        StringOr(Member(&record, "image"), "version"),
        OutcomeText(record),
        DurationText(record),
    };
    for (int column = 0; column < kColumnCount; ++column) {
        row.cells[column] = MakeCell(texts[column]);
    }
    row.serial = texts[kSerial];
    row.outcome = texts[kOutcome];
    return row;
}

void AppendPadded(std::string *out, const Cell &cell, size_t width, bool right) {
    const std::string padding(width - cell.characters, ' ');
    *out += right ? padding + cell.text : cell.text + padding;
}

// The rows of the cut, in the file's order.
std::vector<Row> ReadRows(const std::string &content, const HistoryCut &cut) {
    std::vector<Row> rows;
    size_t lineNumber = 0;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        ++lineNumber;
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") != std::string::npos) {
            const Json record = ReadJsonLine(line);
            if (WithinCut(record, cut)) {
                rows.push_back(ReadRow(record, lineNumber));
            }
        }
        start = end + 1;
    }
    return rows;
}

}  // namespace

bool HistoryCut::Cuts() const {
    return !run.empty() || !since.empty() || !until.empty();
}

std::string HistoryTable(const std::string &content, const HistoryCut &cut) {
    const std::vector<Row> rows = ReadRows(content, cut);
    if (rows.empty()) {
        return std::string();
    }

    Cell headings[kColumnCount];
    size_t widths[kColumnCount] = {};
    for (int column = 0; column < kColumnCount; ++column) {
        headings[column] = MakeCell(kHeadings[column]);
        widths[column] = headings[column].characters;
        for (const Row &row : rows) {
            if (row.readable && row.cells[column].characters > widths[column]) {
                widths[column] = row.cells[column].characters;
            }
        }
    }
    std::string table;
    const std::string gap(kColumnGap, ' ');
    const auto appendRow = [&](const Cell *cells) {
        for (int column = 0; column < kColumnCount; ++column) {
            if (column > 0) {
                table += gap;
            }
            AppendPadded(&table, cells[column], widths[column], column == kDuration);
        }
        table += '\n';
    };
    appendRow(headings);
    for (const Row &row : rows) {
        if (row.readable) {
            appendRow(row.cells);
        } else {
            table += "line " + std::to_string(row.lineNumber) + ": unreadable, not a record of this program\n";
        }
    }
    return table;
}


std::string HistoryTries(const std::string &content, const HistoryCut &cut) {
    struct Tries {
        Cell serial;
        size_t count = 0;
        Cell last;
    };
    std::vector<std::string> order;  // serial numbers in the order of their first line
    std::map<std::string, Tries> bySerial;
    for (const Row &row : ReadRows(content, cut)) {
        if (!row.readable) {
            continue;
        }
        Tries &tries = bySerial[row.serial];
        if (tries.count == 0) {
            order.push_back(row.serial);
            tries.serial = row.cells[kSerial];
        }
        ++tries.count;
        tries.last = row.cells[kOutcome];
    }
    if (order.empty()) {
        return std::string();
    }
    const Cell headings[] = {MakeCell("SERIAL"), MakeCell("TRIES"), MakeCell("LAST OUTCOME")};
    size_t serialWidth = headings[0].characters;
    for (const auto &entry : bySerial) {
        serialWidth = std::max(serialWidth, entry.second.serial.characters);
    }
    const std::string gap(kColumnGap, ' ');
    std::string table;
    AppendPadded(&table, headings[0], serialWidth, false);
    table += gap + headings[1].text + gap + headings[2].text + "\n";
    for (const std::string &serial : order) {
        const Tries &tries = bySerial[serial];
        AppendPadded(&table, tries.serial, serialWidth, false);
        table += gap;
        AppendPadded(&table, MakeCell(std::to_string(tries.count)), headings[1].characters, true);
        table += gap + tries.last.text + "\n";
    }
    return table;
}
