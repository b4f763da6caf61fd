#include "image/image_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a file that is not a regular one is, for the operator.
const char *KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string NotRegular(const char *path, mode_t mode) {
    return std::string(path) + " is " + KindOf(mode) + ", not a regular file.";
}

std::string CannotOpen(const char *path, int error) {
    return std::string(path) + " cannot be opened: " + std::strerror(error) + ".";
}

}  // namespace

FILE *OpenRegularFile(const char *path, std::string *refusal) {
    refusal->clear();
    // A file that is not a regular one is refused before it is opened: opening a device may
    // act on it, and opening a FIFO for reading would wait for a writer.
    struct stat status {};
    if (stat(path, &status) != 0) {
        if (errno != ENOENT) {
            *refusal = CannotOpen(path, errno);
        }
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        *refusal = NotRegular(path, status.st_mode);
        return nullptr;
    }
    // It may have been replaced since: O_NONBLOCK keeps the open from waiting whatever it has
    // become, and the open file is checked again.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            *refusal = CannotOpen(path, errno);
        }
        return nullptr;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *refusal = S_ISREG(status.st_mode) ? CannotOpen(path, errno) : NotRegular(path, status.st_mode);
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr) {
        *refusal = CannotOpen(path, errno);
        close(fd);
    }
    return file;
}

int SeekFile(FILE *file, int64_t offset, int origin) {
    return fseeko(file, static_cast<off_t>(offset), origin);
}

int64_t FilePosition(FILE *file) {
    return ftello(file);
}
