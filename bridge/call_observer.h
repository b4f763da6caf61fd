// What bridge/ tells an observer about each host-library call it makes: for a record of the run
// (a trace) kept by a room above it. The bridge knows nothing of how the record is kept.
#ifndef BRIDGE_CALL_OBSERVER_H
#define BRIDGE_CALL_OBSERVER_H

#include <cstddef>
#include <cstdint>

// One input or output of a call, named as its parameter is in hidsmbus/hidsmbus.h.
struct CallValue {
    enum class Kind {
        kNumber,  // `number`
        kText,    // `length` characters at `data`, without the terminating NUL
        kBytes,   // `length` bytes at `data`
    };
    const char *name = nullptr;
    Kind kind = Kind::kNumber;
    int64_t number = 0;
    const void *data = nullptr;
    size_t length = 0;
};

// One call of the host library, once it has returned. Handles are left out: they are opaque.
// Outputs are given as the call left them, also when its status is a failure: a string up to
// its NUL (or the capacity of its buffer), a read chunk its first chunkLength bytes, no more than
// its capacity.
struct HostLibraryCall {
    const char *function = nullptr;  // the full name, e.g. "HidSmbus_WriteRequest"
    int64_t startUs = 0;             // MonotonicMicroseconds() before the call
    int64_t endUs = 0;               // ... and once it had returned
    const CallValue *inputs = nullptr;
    size_t inputCount = 0;
    const CallValue *outputs = nullptr;
    size_t outputCount = 0;
    int32_t status = 0;  // what the call returned
};

// Called on the calling thread, after each call has returned and before bridge/ acts on it. The
// record and what it points to live only for the duration of the observer's call.
using CallObserver = void (*)(const HostLibraryCall &call);

// From now on every host-library call of bridge/ is handed to `observer`; nullptr: to nobody
// (the default), and then no call is timed.
void SetCallObserver(CallObserver observer);

#endif
