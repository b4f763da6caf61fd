// The trace of a run (--trace FILE), for support: what the program exchanged with the unit and
// what it showed the operator, in the order it happened. This room alone owns the file and its
// format; bridge/, the host library and the console output hand it what happened in their own
// terms, through the observers that StartTrace registers.
//
// Format: JSON Lines (UTF-8), one JSON object a line, each line written out whole (one write) as
// soon as it is complete, so that a crash, a signal or a pulled cable leaves every line up to that
// moment. Times ("t", "ms") are milliseconds on the monotonic clock since the trace was started,
// with microsecond resolution (3 decimals); byte strings are lowercase hexadecimal without
// separators. Keys come in this order:
//   {"trace": 1, "program": "pavo7-update", "version": V, "platform": "linux"|"windows",
//    "host_library": "built-in"|"SLABHIDtoSMBus.dll", "started": UTC ISO 8601 with milliseconds,
//    "args": [every argument after the program's name]}     (traces of older builds have no
//                                                            "host_library": the library was theirs)
//   {"t": T, "image": {"path": P, "size": BYTES, "sha256": HEX}}        once the image was checked
//   {"t": START, "ms": DURATION, "call": "HidSmbus_...", "in": {...}, "out": {...}, "status": S}
//   {"t": START, "ms": DURATION, "report": "write"|"read"|"set_feature"|"get_feature",
//    "bytes": HEX, "result": R}               a HID report of our host library; no "bytes" for a
//                                             read or get_feature with no data (R <= 0)
//   {"t": T, "stream": "stdout"|"stderr", "text": TEXT}                 every write to the console
//   {"t": T, "exit": STATUS}                                            the last line
// Strings are JSON strings: control characters escaped, valid UTF-8 passed on as it is, and any
// other byte as the character of that code (\u0080 to \u00ff).
#ifndef UPDATER_TRACE_H
#define UPDATER_TRACE_H

#include <cstdint>
#include <string>

// Creates or replaces the file at `path`, writes the first line with the host library that the run
// uses and the arguments after the program's name (argv[1] to argv[argc - 1]), and from now on writes a line for every host-library
// call of bridge/ and every write to the console. 0 once the first line is in the file; -1 when
// the file cannot be created or written, with the system's reason in *reason and no file kept
// open. Prints nothing.
int StartTrace(const char *path, int argc, char **argv, const char *hostLibrary, std::string *reason);

// Once the host library is loaded: where the library offers its HID reports (our own), a line for
// each from now on.
void TraceHostLibraryReports();

// The image line, for the image at `path` that the start of the run checked and found `size`
// bytes long: its SHA-256 as the file holds it now (left out if it can no longer be read whole).
void TraceImage(const char *path, int64_t size);

// Writes the last line with the exit status and closes the file; nothing more is traced. 0 when
// every line since StartTrace is in the file; -1 when one could not be written (nothing after it
// was), with the system's reason in *reason. Does nothing but return 0 without a trace.
int EndTrace(int exitStatus, std::string *reason);

#endif
