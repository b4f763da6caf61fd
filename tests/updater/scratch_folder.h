// A fresh temporary folder that is the working directory while it lives.
#ifndef TESTS_UPDATER_SCRATCH_FOLDER_H
#define TESTS_UPDATER_SCRATCH_FOLDER_H

#include <filesystem>

#include "tests/support/files.h"

// Switches the working directory of the whole process and puts the earlier one back, so
// overlapping instances must end in reverse order.
class ScratchFolder {
public:
    ScratchFolder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(folder_.path()); }
    // Runs before folder_ is destroyed, so the process has left the folder by then.
    ~ScratchFolder() { std::filesystem::current_path(previous_); }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const { return folder_.path(); }

private:
    std::filesystem::path previous_;
    TempFolder folder_;
};

#endif
