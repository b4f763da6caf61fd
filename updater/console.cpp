#include "updater/console.h"

#include <cstdio>

#include "bridge/bridge.h"
#include "platform/console_output.h"
#include "platform/key_wait.h"
#include "image/image.h"
#include "platform/command_line.h"
#include "updater/history.h"
#include "updater/worker_events.h"

namespace {

// Every key wait ends the run: its history line is written before the wait for the key.
void PromptAndRecord() {
    WriteConsole(ConsoleStream::kStdout, kExitPrompt);
    WriteRunRecord();
}

}  // namespace

void ExitPrompt() {
    // The keys typed before are dropped before the prompt shows, so that a key pressed as soon
    // as it shows ends the wait.
    WaitForKey(PromptAndRecord);
}

void WaitForOperator() {
    WaitForKey(WriteRunRecord);
}

void TellUnitWaitsInBootloader(const RunRecord &record) {
    // A plain run opens the first bridge found, which is this unit's while it is the only one.
    const std::string command = record.chosenSerial == nullptr && record.chosenPath == nullptr
                                    ? "pavo7-update again"
                                    : UpdateCommand(record.chosenSerial, record.chosenPath, record.image.path);
    const std::string line = "The unit waits in its bootloader: run " + command + " to finish the update.\n";
    WriteConsole(ConsoleStream::kStderr, line.c_str());
    TellBenchAdvice(line);
}

std::string UpdateCommand(const char *serial, const char *path, const std::string &imagePath) {
    std::string command = "pavo7-update";
    if (serial != nullptr) {
        command += " --serial " + QuotedForShell(serial);
    } else if (path != nullptr) {
        command += " --path " + QuotedForShell(path);
    }
    if (imagePath != kImageFileName) {
        // An image whose name begins with '-' after "--", as it must be named.
        command += (imagePath.rfind('-', 0) == 0 ? " -- " : " ") + QuotedForShell(imagePath);
    }
    return command;
}

void TellIfAccessRefused() {
    char path[kDeviceStringCapacity] = {};
    char reason[kDeviceStringCapacity] = {};
    if (DescribeRefusedAccess(path, reason) != 0) {
        return;
    }
    PrintConsole(ConsoleStream::kStderr,
                 "No permission to open the bridge at %s%s%s%s: see \"ACCESS TO THE BRIDGE\" in man pavo7-update.\n", path,
                 reason[0] != '\0' ? " (" : "", reason, reason[0] != '\0' ? ")" : "");
}
