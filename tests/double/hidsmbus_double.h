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
//   at FUNCTION N unlink PATH  before the Nth call of HidSmbus_FUNCTION, remove PATH
//   at FUNCTION N resize PATH SIZE   ... or resize PATH to SIZE bytes (grown with zeros)
//
// In a process of its own (pavo7-update run by a test), the double reads its script from the
// file named by HIDSMBUS_DOUBLE_SCRIPT and appends its log to the file named by
// HIDSMBUS_DOUBLE_LOG. Log lines: "<nanoseconds> <Function> <arguments>".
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

// Adds a "Pause ms=N" line to the log: how tests see pauses among the library calls.
HIDSMBUS_DOUBLE_API void RecordPause(uint32_t milliseconds);

}  // namespace hidsmbus_double

#endif
