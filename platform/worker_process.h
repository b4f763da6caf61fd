// Another copy of this program, started as a worker for one unit of a bench (updater/bench.h):
// its standard input the null device, its standard output and standard error on pipes that the
// starting program reads as they fill, without waiting on any one worker; and a third pipe, the
// worker's channel to the bench, on which it tells what happens to its unit (updater/worker_events.h).
#ifndef PLATFORM_WORKER_PROCESS_H
#define PLATFORM_WORKER_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The path of this program's own executable (UTF-8): Linux' /proc/self/exe, Windows'
// GetModuleFileNameW. Empty when the system does not tell it.
std::string OwnExecutable();

class WorkerProcess {
public:
    WorkerProcess() = default;
    // A worker still running is left to end on its own; its pipes are closed.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;

    // Starts `arguments` (the executable's path first, all UTF-8) with this program's environment
    // and working folder, `channelOption` and the name of the worker's end of its channel put
    // right after the executable's path (for OpenBenchChannel). 0 once it runs; -1 with the
    // system's reason in *reason.
    int Start(const std::vector<std::string> &arguments, const char *channelOption, std::string *reason);

    // Appends what the worker wrote since the last call to *out, *err and *channel, without
    // waiting. Returns true once all three pipes have ended (the worker has closed them, mostly
    // by ending).
    bool ReadAvailable(std::string *out, std::string *err, std::string *channel);

    // Once the pipes have ended: waits for the worker's end and gives its exit status, 0 to 255,
    // or 128 + the signal that ended it (as a shell shows it).
    int WaitForEnd();

    // Asks a worker that is still running to stop, as SIGTERM asks this program (POSIX). On
    // Windows every console control event reaches every process of the console, the workers
    // among them, so there is nothing to pass on: see StopReachedWorkers (platform/signals.h).
    void Stop();

    // Waits until one of `workers` has something to read or has ended its pipes, and no longer
    // than `timeoutMs`.
    static void Await(const std::vector<WorkerProcess *> &workers, uint32_t timeoutMs);

private:
    // The platform's handles: the process, and the read ends of its two pipes.
    intptr_t process_ = -1;
    intptr_t out_ = -1;
    intptr_t err_ = -1;
    intptr_t channel_ = -1;
    bool ended_ = false;
    int exitStatus_ = -1;
};

// The worker's side of its channel, named as Start put it on the worker's command line: 0 with
// the channel in *channel (not passed on to any process this one starts); -1 when `name` names
// no pipe this process holds.
int OpenBenchChannel(const char *name, intptr_t *channel);

// Writes `length` bytes to the channel in one write (a pipe takes a whole line of up to 4096
// bytes at once, so that a line is never cut by a line of another writer); 0 when written whole.
int WriteBenchChannel(intptr_t channel, const char *bytes, size_t length);

#endif
