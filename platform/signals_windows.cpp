#include "platform/signals.h"

#include <windows.h>

#include <atomic>

namespace {

// A console's control events arrive on a thread of their own.
std::atomic<bool> held{false};
std::atomic<bool> stopTaken{false};

// How long closing the console waits for the transfer to stop between two commands; Windows
// ends the process itself 5 s after the event.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (!held) {
        return FALSE;  // the default: the process ends
    }
    stopTaken = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the transfer its chance to stop and close
        // the bridge (the program's exit ends this thread sooner).
        Sleep(kCloseGraceMs);
    }
    return TRUE;
}

}  // namespace

void InstallSignalHandling() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

HeldStops::HeldStops() {
    held = true;
}

HeldStops::~HeldStops() {
    held = false;
}

bool StopRequested() {
    return stopTaken;
}
