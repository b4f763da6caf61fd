// Files for tests: a temporary folder that is removed with everything in it, and whole-file
// reads and writes.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pavo7-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Programs and the libraries they load, copied into a temporary folder that every user may enter
// and read: for a program that a test runs as another user (root's tests run it as nobody), who
// may not be able to enter the checkout or the build folder at all. A copied library is found by
// its name in the folder (a program's own run path $ORIGIN, or LD_LIBRARY_PATH).
class FilesForAnotherUser {
public:
    explicit FilesForAnotherUser(std::initializer_list<std::filesystem::path> files) {
        namespace fs = std::filesystem;
        const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(folder_.path(), readable);
        for (const fs::path &file : files) {
            // The file itself, not a link into the build folder.
            const fs::path copy = folder_.path() / file.filename();
            fs::copy_file(fs::canonical(file), copy, fs::copy_options::overwrite_existing);
            fs::permissions(copy, readable);
        }
    }

    const std::filesystem::path &Folder() const { return folder_.path(); }
    std::filesystem::path operator[](const std::filesystem::path &file) const { return folder_.path() / file.filename(); }

private:
    TempFolder folder_;
};

#endif
