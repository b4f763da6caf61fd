// A scriptable build of the host library's fourteen functions for tests. It logs every call
// with its arguments and a monotonic time stamp, and answers as its script says.
//
// Script, one directive a line ('#' starts a comment):
//   devices N                  GetNumDevices reports N bridges (default 1)
//   product TEXT...            the product string (default "PAVO-7"); "product" alone: empty
//   opened-flag N              the flag IsOpened reports while the handle is open (default 1)
//   fail FUNCTION N|* [STATUS] the Nth call (from 1) of HidSmbus_FUNCTION fails; * = every call.
//                              Open fails with STATUS when it is given (default 0x14)
//   read SLAVE REG CHUNK...    the reply to address reads of SLAVE/REG, one GetReadResponse a
//                              chunk: hex bytes ("0102"), "-" for an empty chunk, "fail" for a
//                              failing fetch, "len=N:HEX" for a chunk whose length is reported
//                              as N. Once the chunks are used up, fetches time out (fail).
//   status S0 S1 RETRIES BYTES the transfer status reply (default 2 5 0 0)
//   write-status N REPLY...    the replies to the transfer status requests that follow the Nth
//                              WriteRequest (from 1; * = every WriteRequest without a line of
//                              its own), in order: "busy" (01 03), "complete" (02 05), "error"
//                              (03 00), "idle" (00 00), "S0:S1" in hex, or "fail" (the
//                              GetTransferStatusResponse fails); "REPLY*K" gives it K times,
//                              "REPLY*" for ever. Once they are used up, and after an address
//                              read, the "status" reply is given.
//   read-status REPLY...       the replies to the transfer status requests that follow every
//                              address read, as for write-status; then the "status" reply.
//   at FUNCTION N unlink PATH  before the Nth call of HidSmbus_FUNCTION, remove PATH
//   at FUNCTION N resize PATH SIZE   ... or resize PATH to SIZE bytes (grown with zeros)
//   at FUNCTION N remove-first ... or take the first listed bridge away: the others move up a
//                              place in the list, each keeping its own strings (bridge k's
//                              serial number is SERIALkkkk, its path /dev/hidraw-doublek)
//
// In a process of its own (pavo7-update run by a test), the double reads its script from the
// file named by HIDSMBUS_DOUBLE_SCRIPT and appends its log to the file named by
// HIDSMBUS_DOUBLE_LOG. Log lines: "<nanoseconds> <Function> <arguments>", time-stamped by the
// steady clock, or by a simulated clock in tests that record their pauses in the log.
#ifndef TESTS_DOUBLE_HIDSMBUS_DOUBLE_H
#define TESTS_DOUBLE_HIDSMBUS_DOUBLE_H

#include <cstdint>
#include <string>

#define HIDSMBUS_DOUBLE_API __attribute__((visibility("default")))

namespace hidsmbus_double {

// Forgets all state and log, then takes the script. Throws std::invalid_argument on a bad line.
HIDSMBUS_DOUBLE_API void Load(const std::string &script);

// The log since the last Load.
HIDSMBUS_DOUBLE_API std::string Log();

// From now on the log's time stamps come from a simulated clock that stands still except where
// a recorded pause moves it on: the time the code under test would have paused, and no more.
HIDSMBUS_DOUBLE_API void SimulateClock();

// The log's clock, in nanoseconds.
HIDSMBUS_DOUBLE_API int64_t NowNanoseconds();

// Adds a "Pause ms=N" line to the log: how tests see pauses among the library calls. The
// simulated clock moves on by the pause.
HIDSMBUS_DOUBLE_API void RecordPause(uint32_t milliseconds);

// Adds a "PauseUntil ns=T" line to the log, and moves the simulated clock on to T when it is
// earlier.
HIDSMBUS_DOUBLE_API void RecordPauseUntil(int64_t nanoseconds);

}  // namespace hidsmbus_double

#endif
