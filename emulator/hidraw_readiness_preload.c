/* The readiness of hidraw-testbed's nodes for poll(), preloaded into the program it runs.
 *
 * umockdev makes each emulated hidraw node a pseudo-terminal and passes its reads, writes and
 * ioctls to the testbed, but not poll(): a poll() looks at the terminal itself. A byte that the
 * testbed puts into a terminal reaches its reader only once the kernel's shared work queue has
 * passed it on, which a loaded machine delays by a second and more. So the testbed keeps, for
 * every node, a FIFO that holds one byte while an input report is readable (a byte written to a
 * FIFO wakes its poll() at once), and this library's poll() and ppoll() watch that FIFO for the
 * node's POLLIN, and the terminal itself for all else: a pulled cable's hang-up among it.
 *
 * A node is known by its terminal's device number: the FIFO is
 * $UMOCKDEV_DIR/pavo7-ready/MAJOR:MINOR. Every other descriptor is polled as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#define READY_DIR "/pavo7-ready/"

/* Calls with up to this many descriptors keep their working arrays on the stack. */
enum { kOnStack = 64 };

typedef int (*PollFunction)(struct pollfd *, nfds_t, int);
typedef int (*PpollFunction)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);

/* The FIFO standing for `fd`'s node, opened for reading, or -1 when `fd` is no node of the
 * testbed's. Raw system calls throughout, so that no preloaded library takes the paths. */
static int ReadinessFifo(int fd) {
    struct stat status;
    if (syscall(SYS_fstat, fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return -1;
    }
    const char *dir = getenv("UMOCKDEV_DIR");
    if (dir == NULL || *dir == '\0') {
        return -1;
    }
    char path[4096];
    const int length = snprintf(path, sizeof path, "%s" READY_DIR "%u:%u", dir, major(status.st_rdev),
                                minor(status.st_rdev));
    if (length < 0 || (size_t)length >= sizeof path) {
        return -1;
    }
    return (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

/* Polls `fds` through `wait`, each node's POLLIN taken from its FIFO. */
static int PollNodes(struct pollfd *fds, nfds_t count, int (*wait)(struct pollfd *, nfds_t, const void *),
                     const void *how) {
    if (count == 0) {
        return wait(fds, count, how);
    }
    int fifosOnStack[kOnStack];
    struct pollfd bothOnStack[2 * kOnStack];
    int *fifos = fifosOnStack;
    struct pollfd *both = bothOnStack;
    if (count > kOnStack) {
        fifos = malloc(count * sizeof *fifos);
        both = malloc(2 * count * sizeof *both);
        if (fifos == NULL || both == NULL) {
            free(fifos);
            free(both);
            return wait(fds, count, how);
        }
    }
    int anyNode = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fifos[i] = fds[i].fd >= 0 && (fds[i].events & (POLLIN | POLLRDNORM)) != 0 ? ReadinessFifo(fds[i].fd) : -1;
        anyNode |= fifos[i] >= 0;
    }
    int result;
    if (!anyNode) {
        result = wait(fds, count, how);
        goto done;
    }
    /* Each node's terminal (without POLLIN) and its FIFO, side by side. */
    nfds_t used = 0;
    for (nfds_t i = 0; i < count; ++i) {
        both[used] = fds[i];
        both[used].revents = 0;
        if (fifos[i] >= 0) {
            both[used].events &= (short)~(POLLIN | POLLRDNORM);
            both[++used] = (struct pollfd){fifos[i], POLLIN, 0};
        }
        ++used;
    }
    result = wait(both, used, how);
    int ready = 0;
    used = 0;
    for (nfds_t i = 0; i < count; ++i) {
        short revents = both[used].revents;
        if (fifos[i] >= 0) {
            const short readable = fds[i].events & (POLLIN | POLLRDNORM);
            /* A hung-up terminal is readable too, as the kernel says of it. */
            if ((both[++used].revents & POLLIN) != 0 || (revents & POLLHUP) != 0) {
                revents |= readable;
            }
            close(fifos[i]);
        }
        fds[i].revents = result < 0 ? 0 : revents;
        ready += revents != 0;
        ++used;
    }
    if (result >= 0) {
        result = ready;
    }
done:
    if (fifos != fifosOnStack) {
        free(fifos);
        free(both);
    }
    return result;
}

static int CallPoll(struct pollfd *fds, nfds_t count, const void *how) {
    static PollFunction real;
    if (real == NULL) {
        real = (PollFunction)dlsym(RTLD_NEXT, "poll");
    }
    return real(fds, count, *(const int *)how);
}

struct PpollArguments {
    const struct timespec *timeout;
    const sigset_t *mask;
};

static int CallPpoll(struct pollfd *fds, nfds_t count, const void *how) {
    static PpollFunction real;
    if (real == NULL) {
        real = (PpollFunction)dlsym(RTLD_NEXT, "ppoll");
    }
    const struct PpollArguments *arguments = how;
    return real(fds, count, arguments->timeout, arguments->mask);
}

int poll(struct pollfd *fds, nfds_t count, int timeout) {
    return PollNodes(fds, count, CallPoll, &timeout);
}

int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout, const sigset_t *mask) {
    const struct PpollArguments arguments = {timeout, mask};
    return PollNodes(fds, count, CallPpoll, &arguments);
}

/* glibc's fortified builds call these names. */
int __poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t size) {
    (void)size;
    return poll(fds, count, timeout);
}

int __ppoll_chk(struct pollfd *fds, nfds_t count, const struct timespec *timeout, const sigset_t *mask, size_t size) {
    (void)size;
    return ppoll(fds, count, timeout, mask);
}
