/*
 * Records how a run went, appends it as one JSON line to a history file, and shows that file as a
 * table. StartRunRecord takes the start time, the Note functions add the image and the outcome,
 * and each way of ending passes through NoteEnd, which also informs the bench. KeepRunRecord
 * registers the record, and WriteRunRecord then writes it at most once, however many exits call
 * it. ShowHistory is the reading side and uses no record.
 */
#include "updater/history.h"

#include <string>

#include "platform/console_output.h"
#include "platform/pause.h"
#include "platform/state_file.h"
#include "updater/record_format.h"
#include "updater/worker_events.h"

namespace {

constexpr char kHistoryFileName[] = "history.jsonl";
// The first member of every line: the version of this format.
constexpr int kFormatVersion = 1;
// Set by the build from the project's version.
constexpr char kProgramVersion[] = PAVO7_VERSION;

constexpr int64_t kMicrosecondsPerMillisecond = 1000;
// A run's id is its start to the second: "2026-12-14T08:30:15".
constexpr size_t kRunIdCharacters = 19;

// Outcome and end time are set before the bench is told, since it is handed the whole record. A
// second call would overwrite the first end.
void NoteEnd(RunRecord *record, RunOutcome outcome) {
    record->outcome = outcome;
    record->endedUs = MonotonicMicroseconds();
    TellBenchEnded(*record);
}

// The parts are joined as whole numbers, not as a decimal fraction: 1 and 10 give "1.10", distinct
// from "1.1".
std::string FoundText(const RunRecord &record) {
    return std::to_string(record.foundMajor) + "." + std::to_string(record.foundMinor);
}

// What is unknown is mostly written as null instead of being left out, so lines keep the same
// members; only "run" can be absent.
std::string HistoryLine(const RunRecord &record) {
    JsonLine line;
    line.Open()
        .Number("history", kFormatVersion)
        .String("time", record.startedUtc.c_str())
        .String("program", "pavo7-update")
        .String("version", kProgramVersion)
        .String("serial", record.serial.c_str());
    if (record.productRead) {
        line.String("product", record.product.c_str());
    } else {
        line.Null("product");
    }
    switch (record.found) {
    case FoundFirmware::kNothing:
        line.Null("found");
        break;
    case FoundFirmware::kApplication:
        line.String("found", FoundText(record).c_str());
        break;
    case FoundFirmware::kBootloader:
        line.String("found", "bootloader");
        break;
    }
    // The object stays open across the digest's two cases and is closed after the image's version.
    line.OpenObject("image")
        .String("file", record.image.path.c_str())
        .Number("size", record.image.size);
    if (record.imageDigested) {
        line.Hex("sha256", record.imageSha256, sizeof record.imageSha256);
    } else {
        line.Null("sha256");
    }
    line.String("version", ImageVersionText(record.image.version).c_str()).Close();
    switch (record.outcome) {
    case RunOutcome::kUnknown:
        // The line can be written before any end was noted; null then marks the run as having no
        // known result.
        line.Null("outcome");
        break;
    case RunOutcome::kUpdated:
        line.String("outcome", "updated");
        break;
    case RunOutcome::kStopped:
        line.String("outcome", "stopped");
        break;
    case RunOutcome::kFailed:
        // A failure is an object with step and message, whereas the other outcomes are plain
        // strings, so a reader has to accept both forms.
        line.OpenObject("outcome").String("failed", record.failedStep).String("message", record.message).Close();
        break;
    }
    // Without a noted end the duration runs up to now. The division drops the rest: 12345678
    // microseconds become 12345, written as 12.345.
    const int64_t endedUs = record.outcome != RunOutcome::kUnknown ? record.endedUs : MonotonicMicroseconds();
    // Milliseconds, written as seconds with three decimals.
    line.Thousandths("seconds", (endedUs - record.startedUs) / kMicrosecondsPerMillisecond);
    if (!record.runId.empty()) {
        line.String("run", record.runId.c_str());
    }
    return line.Close().Text() + "\n";
}

}  // namespace

void StartRunRecord(RunRecord *record) {
    record->startedUtc = UtcNow();
    record->startedUs = MonotonicMicroseconds();
}

std::string RunIdOf(const std::string &startedUtc) {
    // "2026-12-14T08:30:15.123Z": the date's and the time's digits.
    std::string id;
    // The cut drops the fraction of a second, and separators other than "T" fall away, so the time
    // 08:30:15.123Z contributes "083015".
    for (const char c : startedUtc.substr(0, kRunIdCharacters)) {
        if (c >= '0' && c <= '9') {
            id += c;
        } else if (c == 'T') {
            id += '-';
        }
    }
    return id;
}

void NoteImage(RunRecord *record, const AnnouncedImage &image) {
    record->image = image;
    // A digest that cannot be computed does not stop the run; the history line then has null for
    // it.
    record->imageDigested = ImageFileSha256(image.path.c_str(), image.size, record->imageSha256) == 0;
}

void NoteFailure(RunRecord *record, const char *step, const char *message) {
    // Step and message go in before NoteEnd, which passes the record on at once.
    record->failedStep = step;
    record->message = message;
    NoteEnd(record, RunOutcome::kFailed);
}

void NoteUpdated(RunRecord *record) {
    NoteEnd(record, RunOutcome::kUpdated);
}

void NoteStopped(RunRecord *record) {
    NoteEnd(record, RunOutcome::kStopped);
}

int AppendHistory(const RunRecord &record, std::string *problem) {
    // A run that opened no bridge is left out of the history, and that counts as success.
    if (!record.bridgeOpened) {
        return 0;
    }
    std::string path;
    std::string reason;
    // The path is asked for separately so that the message can name the file; if that call fails,
    // nothing is appended and an empty path is left out of the text.
    if (StateFilePath(kHistoryFileName, &path, &reason) != 0 ||
        AppendStateLine(kHistoryFileName, HistoryLine(record), &reason) != 0) {
        *problem = "cannot write the history" + (path.empty() ? std::string() : " " + path) + ": " + reason;
        return -1;
    }
    return 0;
}

namespace {

// Points to the caller's record without owning it, so that record must outlive the last
// WriteRunRecord. Changes made to it before the write still reach the history.
RunRecord *keptRecord = nullptr;
bool recordWritten = false;

}  // namespace

void KeepRunRecord(RunRecord *record) {
    keptRecord = record;
    recordWritten = false;
}

void WriteRunRecord() {
    // With no record registered a key wait simply writes nothing.
    if (keptRecord == nullptr || recordWritten) {
        return;
    }
    // Set before the attempt, so a failed write is neither retried nor reported again by a later
    // exit.
    recordWritten = true;
    std::string problem;
    if (AppendHistory(*keptRecord, &problem) != 0) {
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: %s\n", problem.c_str());
    }
}

int ShowHistory(const HistoryCut &cut) {
    std::string path;
    std::string reason;
    if (StateFilePath(kHistoryFileName, &path, &reason) != 0) {
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: there is no history: %s\n", reason.c_str());
        return -1;
    }
    std::string content;
    switch (ReadStateFile(kHistoryFileName, &content, &reason)) {
    case StateFileRead::kRead:
        break;
    // A missing file is the normal state before the first update, hence a plain message and 0,
    // unlike a file that cannot be read.
    case StateFileRead::kMissing:
        PrintConsole(ConsoleStream::kStdout, "No update has been recorded yet (%s does not exist).\n", path.c_str());
        return 0;
    case StateFileRead::kFailed:
        PrintConsole(ConsoleStream::kStderr, "pavo7-update: cannot read the history %s: %s\n", path.c_str(),
                     reason.c_str());
        return -1;
    }
    const std::string table = HistoryTable(content, cut);
    // Tested before the plain empty case: with a cut, an empty table says only that nothing
    // matched, not that the file holds nothing.
    if (table.empty() && cut.Cuts()) {
        PrintConsole(ConsoleStream::kStdout, "No update in %s matches.\n", path.c_str());
        return 0;
    }
    if (table.empty()) {
        PrintConsole(ConsoleStream::kStdout, "No update has been recorded yet (%s is empty).\n", path.c_str());
        return 0;
    }
    WriteConsole(ConsoleStream::kStdout, table.c_str());
    // A cut (a station's run, a shift) says how many tries each unit took; the whole history is
    // shown as it always was.
    const std::string tries = cut.Cuts() ? HistoryTries(content, cut) : std::string();
    if (!tries.empty()) {
        WriteConsole(ConsoleStream::kStdout, ("\n" + tries).c_str());
    }
    return 0;
}
