#include "platform/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Folders made for the program's state: the user's alone, as the XDG base directories ask.
constexpr mode_t kFolderMode = 0700;
// The files themselves: as the user's umask allows.
constexpr mode_t kFileMode = 0666;
// Bytes read at a time.
constexpr size_t kReadChunkBytes = 64 * 1024;

// The folder that holds the program's folder: $XDG_STATE_HOME, or $HOME/.local/state.
int StateHome(std::string *home, std::string *reason) {
    const char *xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        *home = xdg;
        return 0;
    }
    const char *user = std::getenv("HOME");
    if (user != nullptr && user[0] == '/') {
        *home = std::string(user) + "/.local/state";
        return 0;
    }
    *reason = "neither XDG_STATE_HOME nor HOME names an absolute path";
    return -1;
}

std::string SystemReason(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Makes every folder of `folder` that does not exist yet, from the root down.
int MakeFolders(const std::string &folder, std::string *reason) {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        struct stat status {};
        if (stat(part.c_str(), &status) != 0 && mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            *reason = SystemReason(("cannot create the folder " + part).c_str());
            return -1;
        }
        if (end == std::string::npos) {
            return 0;
        }
    }
}

// Opens `path` with `flags` without waiting (O_NONBLOCK: a FIFO is never waited on) and makes
// sure it is a regular file; -1 with the reason otherwise.
int OpenRegular(const std::string &path, int flags, std::string *reason) {
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, kFileMode);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *reason = "not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int StateFilePath(const char *name, std::string *path, std::string *reason) {
    std::string home;
    if (StateHome(&home, reason) != 0) {
        return -1;
    }
    *path = home + "/" + kStateFolderName + "/" + name;
    return 0;
}

int AppendStateLine(const char *name, const std::string &line, std::string *reason) {
    std::string home;
    if (StateHome(&home, reason) != 0) {
        return -1;
    }
    const std::string folder = home + "/" + kStateFolderName;
    if (MakeFolders(folder, reason) != 0) {
        return -1;
    }
    const int fd = OpenRegular(folder + "/" + name, O_WRONLY | O_APPEND | O_CREAT, reason);
    if (fd < 0) {
        return -1;
    }
    // O_APPEND: the system puts the whole write at the end of the file, past any line that
    // another run appended meanwhile.
    ssize_t written = 0;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        *reason = std::strerror(errno);
    } else if (static_cast<size_t>(written) != line.size()) {
        *reason = "written only in part (the disk may be full)";
    }
    const bool complete = written >= 0 && static_cast<size_t>(written) == line.size();
    if (close(fd) != 0 && complete) {
        *reason = std::strerror(errno);
        return -1;
    }
    return complete ? 0 : -1;
}

StateFileRead ReadStateFile(const char *name, std::string *content, std::string *reason) {
    std::string path;
    if (StateFilePath(name, &path, reason) != 0) {
        return StateFileRead::kFailed;
    }
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        return StateFileRead::kMissing;
    }
    const int fd = OpenRegular(path, O_RDONLY, reason);
    if (fd < 0) {
        return StateFileRead::kFailed;
    }
    content->clear();
    char chunk[kReadChunkBytes];
    StateFileRead result = StateFileRead::kRead;
    for (;;) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count > 0) {
            content->append(chunk, static_cast<size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            *reason = std::strerror(errno);
            result = StateFileRead::kFailed;
            break;
        }
    }
    close(fd);
    return result;
}
