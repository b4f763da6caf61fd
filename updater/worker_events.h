// A worker's channel to its bench (updater/bench.h): what happens to the worker's unit, told as
// events, so that the bench follows each unit without reading the operator's lines, which the
// worker writes as a single update does. This room alone owns the channel's format; the stages
// and the run's record hand it what happened, in their own terms, and nothing is sent unless the
// program runs as a worker (--bench-channel, which the bench puts on a worker's command line).
//
// Format: JSON Lines (UTF-8), one event a line, each written in one write:
//   {"event": "connected", "text": LINE}                  the bridge belongs to a PAVO-7: the
//                                                         line that told the operator so
//   {"event": "found", "firmware": "1.4" | "bootloader"}  what the target preparation found
//   {"event": "transfer"}                                 the transfer begins
//   {"event": "block", "index": I, "count": N}            block I of N has been sent
//   {"event": "advice", "text": LINE}                     the unit waits in its bootloader: the
//                                                         line that told the operator so
//   {"event": "ended", "outcome": "updated" | "stopped"
//             | "failed", "step": STEP, "message": TEXT}  how the update ended (the step and
//                                                         message as in the history)
#ifndef UPDATER_WORKER_EVENTS_H
#define UPDATER_WORKER_EVENTS_H

#include <string>

#include "updater/history.h"

// The option that names the worker's end of the channel, and the one that gives the id of the
// bench's or station's run, for the worker's history line (updater/history.h).
constexpr char kBenchChannelOption[] = "--bench-channel";
constexpr char kBenchRunOption[] = "--bench-run";

// The worker's side. From a successful start on, the others send their events; before it, or
// after a failed one, they send nothing. -1 when `channel` names no channel of this process.
int StartWorkerEvents(const char *channel);
void TellBenchConnected(const char *line);
void TellBenchFound(const RunRecord &record);
void TellBenchTransfer();
void TellBenchAdvice(const std::string &line);
void TellBenchEnded(const RunRecord &record);
// An end that the record does not hold: the chosen bridge could not be opened.
void TellBenchFailed(const char *step, const char *message);

// The bench's side: one event as read from its line.
struct WorkerEvent {
    enum class Kind { kUnknown, kConnected, kFound, kTransfer, kBlock, kAdvice, kEnded };
    Kind kind = Kind::kUnknown;
    std::string firmware;  // kFound
    int blockIndex = 0;    // kBlock
    int blockCount = 0;
    std::string text;      // kConnected, kAdvice: the line; kEnded: the failing step's message
    std::string outcome;   // kEnded
    std::string step;      // kEnded, "failed"
};

// Reads a line of the channel (without its line end); kUnknown for anything else.
WorkerEvent ReadWorkerEvent(const std::string &line);

#endif
