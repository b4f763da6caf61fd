// The history of updates: one line for every update run that opened a bridge, appended to
// history.jsonl in the user's state folder (platform/state_file.h), so that a technician can
// tell which unit got which firmware and which update failed; `pavo7-update --history` shows it.
// This room alone owns the file and its format; the stages fill a RunRecord with what they found,
// in their own terms, and the line is written before the run's last key wait (WriteRunRecord).
//
// Format: JSON Lines (UTF-8), one line a run, written in one write, keys in this order:
//   {"history": 1, "time": UTC ISO 8601 with milliseconds (the start of the run),
//    "program": "pavo7-update", "version": the program's version,
//    "serial": the bridge's serial number, "product": its USB product string | null (unreadable),
//    "found": "MAJOR.MINOR" (the application's version) | "bootloader" | null (not asked, or
//             nothing answered),
//    "image": {"file": as named (PAVO7.bin by default), "size": bytes,
//              "sha256": hex | null (no longer readable whole), "version": "1.MINOR" as shown},
//    "outcome": "updated" | "stopped" (by a signal during the transfer)
//             | {"failed": the step, "message": the message that the step wrote},
//    "seconds": from the start of the run until its outcome was known (a key wait not counted),
//    "run": the bench or station run that the update was part of (its worker's line only)}
// Steps: ConfigureDevice, ReadProductString, IsPavo7Product, ProbeBootloader (neither the
// application nor the bootloader answered), EnterBootloader, LoadImage, SetBlockIndex,
// ISP_Update, ExitBootloader.
#ifndef UPDATER_HISTORY_H
#define UPDATER_HISTORY_H

#include <cstdint>
#include <string>

#include "image/image.h"
#include "image/image_digest.h"

enum class FoundFirmware { kNothing, kApplication, kBootloader };

enum class RunOutcome {
    kUnknown,  // no stage has said how the run ended
    kUpdated,
    kFailed,
    kStopped,  // a stop signal ended the transfer
};

// What an update run found and how it ended. main starts it; each stage fills in its part.
struct RunRecord {
    std::string startedUtc;  // the time of day at the start (UtcNow)
    int64_t startedUs = 0;   // MonotonicMicroseconds() at the start
    std::string runId;       // a worker's: its bench's or station's run (RunIdOf); empty: none

    // The device check: the image, how the operator chose the unit (--serial, --path; both null:
    // the first bridge), and the bridge once one is open.
    AnnouncedImage image;
    const char *chosenSerial = nullptr;
    const char *chosenPath = nullptr;
    bool imageDigested = false;
    uint8_t imageSha256[kSha256Bytes] = {};
    bool bridgeOpened = false;  // only a run that opened a bridge is recorded
    std::string serial;
    bool productRead = false;
    std::string product;

    // The target preparation.
    FoundFirmware found = FoundFirmware::kNothing;
    uint8_t foundMajor = 0;  // kApplication
    uint8_t foundMinor = 0;

    // The stage that ended the run.
    RunOutcome outcome = RunOutcome::kUnknown;
    const char *failedStep = nullptr;  // kFailed: the step, as named above
    const char *message = nullptr;     // kFailed: the message the step wrote, that very text
    int64_t endedUs = 0;               // when the outcome was known, before any key wait
};

// The start of the run: now.
void StartRunRecord(RunRecord *record);

// The id of a bench or station run that began at `startedUtc` (UtcNow): "20261214-083015", by
// which --history --run shows its units' lines.
std::string RunIdOf(const std::string &startedUtc);

// The image that the device check found fit to send, with its SHA-256 as the file holds it now.
void NoteImage(RunRecord *record, const AnnouncedImage &image);

// How the run ended, noted by the stage that ended it at the moment it knew.
void NoteFailure(RunRecord *record, const char *step, const char *message);
void NoteUpdated(RunRecord *record);
void NoteStopped(RunRecord *record);

// The run's record (main's), whose line is appended by WriteRunRecord.
void KeepRunRecord(RunRecord *record);

// Appends the kept record's line to the history, once: at the run's last key wait, before it
// begins (so that a run ended there, a console window closed or a terminal hung up, is in the
// history all the same), or when the run returns without one. A line that cannot be written
// costs one line on standard error and nothing else.
void WriteRunRecord();

// Appends the record's line to the history, if the run opened a bridge (otherwise writes nothing
// and returns 0). 0 once the line is in the file; -1 with one phrase in *problem that names the
// file and the reason ("cannot write the history PATH: REASON"). Prints nothing.
int AppendHistory(const RunRecord &record, std::string *problem);

// A part of the history to show: the lines of one bench or station run, and of a time range. A
// time is the beginning of an ISO 8601 time in UTC ("2026-12-14", "2026-12-14T08:30"), the
// range's ends included: --until 2026-12-14 takes in the whole day. Empty: no such cut.
struct HistoryCut {
    std::string run;
    std::string since;
    std::string until;
    bool Cuts() const;
};

// The history file's content as a table for an 80-column terminal, oldest line first: the time
// (UTC), the bridge's serial number, the firmware found, the image's version, the outcome and the
// duration; a line that is not a JSON object is shown as unreadable, with its number (but not in
// a cut, to which it cannot be known to belong).
std::string HistoryTable(const std::string &content, const HistoryCut &cut = {});

// Per serial number of the cut's lines, in the order of their first line: how many update runs
// it took (its lines) and the last one's outcome, as a table; empty without any line.
std::string HistoryTries(const std::string &content, const HistoryCut &cut = {});

// --history: the table of the cut on standard output, then (in a cut) the tries per serial number, or a
// line saying that there is no history yet, or nothing in the cut (0); -1 after saying on
// standard error why the history cannot be read.
int ShowHistory(const HistoryCut &cut);

#endif
