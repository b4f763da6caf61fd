// Windows only: the wait that the Windows pause (pause_windows.cpp) takes, from the Windows
// handling of console control events (signals_windows.cpp), which knows whether stops are held.
#ifndef PLATFORM_SIGNALS_WINDOWS_H
#define PLATFORM_SIGNALS_WINDOWS_H

#include <windows.h>

// Waits `milliseconds` ms as Sleep does. While stops are held, a stop (Ctrl+C, Ctrl+Break or
// closing the console, or one taken before) ends the wait at once: the control handler signals
// an event that the wait watches.
void SleepUnlessStopped(DWORD milliseconds);

#endif
