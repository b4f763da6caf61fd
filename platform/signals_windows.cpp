#include "platform/signals.h"
#include "platform/signals_windows.h"

#include <atomic>

namespace {

// A console's control events arrive on a thread of their own.
std::atomic<bool> held{false};
std::atomic<bool> stopTaken{false};
// Signalled (and left signalled) once a stop has been taken, so that a pause between two
// commands wakes at once; a manual-reset event made when the handling is installed.
HANDLE stopEvent = nullptr;

// How long closing the console waits for the transfer to stop between two commands; Windows
// ends the process itself 5 s after the event.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (!held) {
        return FALSE;  // the default: the process ends
    }
    stopTaken = true;
    if (stopEvent != nullptr) {
        SetEvent(stopEvent);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the transfer its chance to stop and close
        // the bridge (the program's exit ends this thread sooner).
        Sleep(kCloseGraceMs);
    }
    return TRUE;
}

}  // namespace

void InstallSignalHandling() {
    // Without the event a pause is kept whole, and the transfer still stops before its next
    // command.
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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

bool StopReachedWorkers() {
    return true;
}

void SleepUnlessStopped(DWORD milliseconds) {
    if (!held || stopEvent == nullptr) {
        Sleep(milliseconds);
        return;
    }
    if (!stopTaken) {
        // WAIT_OBJECT_0 is the stop, WAIT_TIMEOUT the end of the pause.
        WaitForSingleObject(stopEvent, milliseconds);
    }
}
