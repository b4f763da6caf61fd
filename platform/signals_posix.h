// POSIX only: the sleep that the POSIX pause (pause_posix.cpp) takes, from the POSIX handling of
// signals (signals_posix.cpp), which knows whether stops are held.
#ifndef PLATFORM_SIGNALS_POSIX_H
#define PLATFORM_SIGNALS_POSIX_H

#include <ctime>

// Sleeps until `deadline` on CLOCK_MONOTONIC. While stops are held, a stop signal (or one taken
// before) ends the sleep at once; any other interruption does not shorten it.
void SleepUntil(const timespec &deadline);

#endif
