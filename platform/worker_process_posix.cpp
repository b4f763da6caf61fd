#include "platform/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char **environ;

namespace {

constexpr size_t kReadBytes = 4096;

// Reads what the pipe holds now into *text; closes it and sets it to -1 at its end or a failure.
void Drain(intptr_t *fd, std::string *text) {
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
}

int WorkerProcess::Start(const std::vector<std::string> &arguments, std::string *reason) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        *reason = std::strerror(errno);
        return -1;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        *reason = std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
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

    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(outPipe[1]);
    close(errPipe[1]);
    if (failed != 0) {
        *reason = std::strerror(failed);
        close(outPipe[0]);
        close(errPipe[0]);
        return -1;
    }
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    process_ = pid;
    out_ = outPipe[0];
    err_ = errPipe[0];
    return 0;
}

bool WorkerProcess::ReadAvailable(std::string *out, std::string *err) {
    Drain(&out_, out);
    Drain(&err_, err);
    return out_ < 0 && err_ < 0;
}

int WorkerProcess::WaitForEnd() {
    if (ended_ || process_ < 0) {
        return exitStatus_;
    }
    int status = 0;
    while (waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return exitStatus_;
}

void WorkerProcess::Stop() {
    if (!ended_ && process_ > 0) {
        kill(static_cast<pid_t>(process_), SIGTERM);
    }
}

void WorkerProcess::Await(const std::vector<WorkerProcess *> &workers, uint32_t timeoutMs) {
    std::vector<pollfd> fds;
    for (const WorkerProcess *worker : workers) {
        for (const intptr_t fd : {worker->out_, worker->err_}) {
            if (fd >= 0) {
                fds.push_back(pollfd{static_cast<int>(fd), POLLIN, 0});
            }
        }
    }
    if (fds.empty()) {
        return;
    }
    // A signal ends the wait early; the caller looks again.
    poll(fds.data(), fds.size(), static_cast<int>(timeoutMs));
}
