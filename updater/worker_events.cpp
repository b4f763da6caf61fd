/*
 * Turns the stages of a worker's update into one-line JSON events for its bench, and turns such
 * lines back into WorkerEvent values on the bench's side. Each sender starts a line with Event,
 * adds its members, closes it and hands it to Send, which drops it unless StartWorkerEvents has
 * opened the channel. ReadWorkerEvent uses none of that state, so it needs no started channel.
 * Event names and keys are spelled out on both sides and have to change together.
 */
#include "updater/worker_events.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/worker_process.h"
#include "target/update_firmware.h"
#include "updater/record_format.h"

namespace {

bool started = false;
intptr_t channel = -1;

// A bench that has gone away costs the worker nothing but its events.
void Send(const JsonLine &line) {
    if (!started) {
        return;
    }
    // The line end joins the text before the write, so that the event and its end go out in one
    // call.
    const std::string text = line.Text() + "\n";
    WriteBenchChannel(channel, text.data(), text.size());
}

// The object is returned still open: the caller adds its members and must call Close before Send.
JsonLine Event(const char *name) {
    JsonLine line;
    line.Open().String("event", name);
    return line;
}

void TellBenchBlock(uint8_t blockIndex, uint8_t blockCount) {
    Send(Event("block").Number("index", blockIndex).Number("count", blockCount).Close());
}

using Json = nlohmann::json;

// The type is checked before get, which throws on a mismatch: a missing key or {"text": 5} gives
// "".
std::string StringOf(const Json &object, const char *key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// Only JSON integers count: 3 is read as 3, while 3.0, "3" or a missing key gives 0.
int NumberOf(const Json &object, const char *key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_number_integer() ? member->get<int>() : 0;
}

}  // namespace

int StartWorkerEvents(const char *name) {
    if (OpenBenchChannel(name, &channel) != 0) {
        return -1;
    }
    started = true;
    // Registered only after the channel is open, so a failed start leaves no observer behind.
    SetBlockSentObserver(TellBenchBlock);
    return 0;
}

void TellBenchConnected(const char *line) {
    Send(Event("connected").String("text", line).Close());
}

void TellBenchFound(const RunRecord &record) {
    // A bootloader has no version to tell; otherwise major 1 and minor 4 become "1.4".
    const std::string firmware = record.found == FoundFirmware::kBootloader
                                     ? std::string("bootloader")
                                     : std::to_string(record.foundMajor) + "." + std::to_string(record.foundMinor);
    Send(Event("found").String("firmware", firmware.c_str()).Close());
}

void TellBenchTransfer() {
    Send(Event("transfer").Close());
}

void TellBenchAdvice(const std::string &line) {
    Send(Event("advice").String("text", line.c_str()).Close());
}

void TellBenchEnded(const RunRecord &record) {
    JsonLine line = Event("ended");
    switch (record.outcome) {
    case RunOutcome::kUnknown:
        // Leaves before Send, so the half-built line is dropped and the bench hears of no end.
        return;
    case RunOutcome::kUpdated:
        line.String("outcome", "updated");
        break;
    case RunOutcome::kStopped:
        line.String("outcome", "stopped");
        break;
    case RunOutcome::kFailed:
        line.String("outcome", "failed").String("step", record.failedStep).String("message", record.message);
        break;
    }
    Send(line.Close());
}

// The same shape as a failed end from TellBenchEnded, so ReadWorkerEvent handles both in one
// branch.
void TellBenchFailed(const char *step, const char *message) {
    Send(Event("ended").String("outcome", "failed").String("step", step).String("message", message).Close());
}

WorkerEvent ReadWorkerEvent(const std::string &line) {
    WorkerEvent event;
    const Json object = ReadJsonLine(line);
    if (!object.is_object()) {
        return event;
    }
    // Without a name this is "", which matches no branch and leaves the kind at kUnknown.
    const std::string name = StringOf(object, "event");
    if (name == "connected") {
        event.kind = WorkerEvent::Kind::kConnected;
        event.text = StringOf(object, "text");
    } else if (name == "found") {
        event.kind = WorkerEvent::Kind::kFound;
        event.firmware = StringOf(object, "firmware");
    } else if (name == "transfer") {
        event.kind = WorkerEvent::Kind::kTransfer;
    } else if (name == "block") {
        event.kind = WorkerEvent::Kind::kBlock;
        event.blockIndex = NumberOf(object, "index");
        event.blockCount = NumberOf(object, "count");
    } else if (name == "advice") {
        event.kind = WorkerEvent::Kind::kAdvice;
        event.text = StringOf(object, "text");
    } else if (name == "ended") {
        event.kind = WorkerEvent::Kind::kEnded;
        event.outcome = StringOf(object, "outcome");
        event.step = StringOf(object, "step");
        // The key is "message" here, not "text"; an "updated" or "stopped" end carries neither it
        // nor a step, so both stay empty.
        event.text = StringOf(object, "message");
    }
    return event;
}
