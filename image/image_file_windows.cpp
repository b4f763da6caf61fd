#include "image/image_file.h"

#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/wide_text_windows.h"

// The path is the program's UTF-8; the file is looked up and opened by its wide name, so that
// any name that Windows allows opens, whatever the ANSI code page.
FILE *OpenRegularFile(const char *path, std::string *refusal) {
    refusal->clear();
    const std::wstring widePath = WideFromUtf8(path);
    struct _stat64 status {};
    if (_wstat64(widePath.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            *refusal = std::string(path) + " cannot be opened: " + std::strerror(errno) + ".";
        }
        return nullptr;
    }
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        *refusal = std::string(path) + ((status.st_mode & _S_IFMT) == _S_IFDIR ? " is a folder" : " is a device") +
                   ", not a regular file.";
        return nullptr;
    }
    // Others may go on reading and writing the file while it is open here.
    FILE *file = _wfsopen(widePath.c_str(), L"rb", _SH_DENYNO);
    if (file == nullptr && errno != ENOENT) {
        *refusal = std::string(path) + " cannot be opened: " + std::strerror(errno) + ".";
    }
    return file;
}

int SeekFile(FILE *file, int64_t offset, int origin) {
    return _fseeki64(file, offset, origin);
}

int64_t FilePosition(FILE *file) {
    return _ftelli64(file);
}
