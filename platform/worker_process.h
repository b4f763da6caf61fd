// Another copy of this program, started as a worker for one unit of a bench (updater/bench.h):
// its standard input the null device, its standard output and standard error on pipes that the
// starting program reads as they fill, without waiting on any one worker.
#ifndef PLATFORM_WORKER_PROCESS_H
#define PLATFORM_WORKER_PROCESS_H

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
    // and working folder. 0 once it runs; -1 with the system's reason in *reason.
    int Start(const std::vector<std::string> &arguments, std::string *reason);

    // Appends what the worker wrote since the last call to *out and *err, without waiting.
    // Returns true once both pipes have ended (the worker has closed them, mostly by ending).
    bool ReadAvailable(std::string *out, std::string *err);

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
    bool ended_ = false;
    int exitStatus_ = -1;
};

#endif
