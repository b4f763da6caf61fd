/*
 * Runs a worker over three pipes on POSIX: Start creates them and spawns the worker, Await sleeps
 * until one of them has news, and ReadAvailable empties them without blocking. A pipe member at -1
 * counts as ended, which is how Drain tells ReadAvailable that nothing more will come. WaitForEnd
 * reads nothing, so it belongs after the pipes have ended: before that, a worker blocked on a full
 * pipe would never exit. OpenBenchChannel and WriteBenchChannel are the other side, called inside
 * the worker on the descriptor that Start named.
 */
#include "platform/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace {

constexpr size_t kReadBytes = 4096;
// The worker's end of its channel: the first descriptor after standard error.
constexpr int kChannelDescriptor = 3;

// Reads what the pipe holds now into *text; closes it and sets it to -1 at its end or a failure.
void Drain(intptr_t *fd, std::string *text) {
    // Ends either at EAGAIN, with the pipe empty but still open, or when read gives 0 because no
    // write end is left. A pipe already at -1 is skipped, so further calls after its end do
    // nothing.
    while (*fd >= 0) {
        char buffer[kReadBytes];
        const ssize_t got = read(static_cast<int>(*fd), buffer, sizeof buffer);
        if (got > 0) {
            text->append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        close(static_cast<int>(*fd));
        *fd = -1;
    }
}

}  // namespace

std::string OwnExecutable() {
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(path, static_cast<size_t>(length));
}

WorkerProcess::~WorkerProcess() {
    if (out_ >= 0) {
        close(static_cast<int>(out_));
    }
    if (err_ >= 0) {
        close(static_cast<int>(err_));
    }
    if (channel_ >= 0) {
        close(static_cast<int>(channel_));
    }
}

int WorkerProcess::Start(const std::vector<std::string> &arguments, const char *channelOption,
                         std::string *reason) {
    // Every end is closed on exec: the worker gets its own three by the file actions below, and
    // a worker holding another's pipe would keep that pipe from ever ending.
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int channelPipe[2] = {-1, -1};
    // An end still at -1 was never opened, so this cleans up after a failure at whichever pipe2
    // call it came.
    const auto closeAll = [&] {
        for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], channelPipe[0], channelPipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(channelPipe, O_CLOEXEC) != 0) {
        *reason = std::strerror(errno);
        closeAll();
        return -1;
    }
    // The worker begins with no signal blocked and the default action for every one it handles:
    // this program holds its stop signals while workers run, and a blocked mask outlives exec.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // dup2 onto a descriptor of its own number leaves close-on-exec set: through another first.
    if (channelPipe[1] == kChannelDescriptor) {
        // Gives the lowest free descriptor from 4 up, so the copy cannot be 3 again and still
        // closes on exec.
        const int moved = fcntl(channelPipe[1], F_DUPFD_CLOEXEC, kChannelDescriptor + 1);
        close(channelPipe[1]);
        channelPipe[1] = moved;
    }
    // File actions run in the order added. This one comes last because descriptor 3 may itself be
    // a pipe end that the lines above copy from.
    posix_spawn_file_actions_adddup2(&actions, channelPipe[1], kChannelDescriptor);

    std::vector<std::string> withChannel = arguments;
    // {path, "a"} becomes {path, channelOption, "3", "a"}; `arguments` must hold at least the
    // path. The argv pointers below point into these strings, so the vector must stay unchanged
    // until the spawn.
    withChannel.insert(withChannel.begin() + 1, {channelOption, std::to_string(kChannelDescriptor)});
    std::vector<char *> argv;
    for (const std::string &argument : withChannel) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno. argv[0] is taken as a path, with
    // no search through PATH.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        *reason = std::strerror(failed);
        closeAll();
        return -1;
    }
    // While this program held a write end, read would never report the end of that pipe, even
    // after the worker's exit.
    for (int *writeEnd : {&outPipe[1], &errPipe[1], &channelPipe[1]}) {
        close(*writeEnd);
        *writeEnd = -1;
    }
    // Drain relies on this to get EAGAIN instead of blocking. The worker's write ends are separate
    // open descriptions and still block when a pipe is full.
    for (const int readEnd : {outPipe[0], errPipe[0], channelPipe[0]}) {
        fcntl(readEnd, F_SETFL, O_NONBLOCK);
    }
    process_ = pid;
    out_ = outPipe[0];
    err_ = errPipe[0];
    channel_ = channelPipe[0];
    return 0;
}

bool WorkerProcess::ReadAvailable(std::string *out, std::string *err, std::string *channel) {
    Drain(&out_, out);
    Drain(&err_, err);
    Drain(&channel_, channel);
    return out_ < 0 && err_ < 0 && channel_ < 0;
}

int WorkerProcess::WaitForEnd() {
    // A process can be waited for only once, so later calls give the stored status.
    if (ended_ || process_ < 0) {
        return exitStatus_;
    }
    int status = 0;
    while (waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    // A worker that calls exit(3) gives 3; one ended by SIGTERM (15) gives 128 + 15 = 143.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return exitStatus_;
}

void WorkerProcess::Stop() {
    // After the wait the system may give the same number to another process, which must not get
    // the signal. A pid of -1 would address every process this one may signal.
    if (!ended_ && process_ > 0) {
        kill(static_cast<pid_t>(process_), SIGTERM);
    }
}

void WorkerProcess::Await(const std::vector<WorkerProcess *> &workers, uint32_t timeoutMs) {
    std::vector<pollfd> fds;
    for (const WorkerProcess *worker : workers) {
        // Ended pipes are left out. poll reports a hang-up without being asked, so a worker
        // closing its pipes also ends the wait.
        for (const intptr_t fd : {worker->out_, worker->err_, worker->channel_}) {
            if (fd >= 0) {
                fds.push_back(pollfd{static_cast<int>(fd), POLLIN, 0});
            }
        }
    }
    // With no pipe open this returns at once, without waiting out the timeout.
    if (fds.empty()) {
        return;
    }
    // A signal ends the wait early; the caller looks again.
    poll(fds.data(), fds.size(), static_cast<int>(timeoutMs));
}

int OpenBenchChannel(const char *name, intptr_t *channel) {
    char *end = nullptr;
    errno = 0;
    // The whole text must be a number: "3" passes, while "3x" and "" do not. fstat then checks
    // that the descriptor is open and is a pipe.
    const long fd = std::strtol(name, &end, 10);
    struct stat status {};
    if (errno != 0 || end == name || *end != '\0' || fd < 0 || fd > INT_MAX ||
        fstat(static_cast<int>(fd), &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return -1;
    }
    // The dup2 in Start left the descriptor open across exec. A child that inherited it would keep
    // the bench from seeing the channel's end.
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    *channel = fd;
    return 0;
}

int WriteBenchChannel(intptr_t channel, const char *bytes, size_t length) {
    for (;;) {
        const ssize_t written = write(static_cast<int>(channel), bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A partial write counts as a failure and the rest is not sent, since a second write could
        // land after another writer's line.
        return written == static_cast<ssize_t>(length) ? 0 : -1;
    }
}
