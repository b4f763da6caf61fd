// The files that the emulated unit keeps current while it runs (state, flash, summary): a process
// killed at any instant, even with SIGKILL, leaves a whole state in each.
#ifndef EMULATOR_LIVE_FILE_H
#define EMULATOR_LIVE_FILE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace pavo7emu {

// A file that holds some bytes while the unit runs, so that whoever reads it after the process
// has died at any instant finds a whole state in it: a change that keeps the length is written
// in place, as one write of the bytes from the first that differs to the last; any other is
// written to `path`.new, which is then renamed over `path`.
class LiveFile {
public:
    explicit LiveFile(std::string path) : path_(std::move(path)) {}
    // Makes the file hold `head` followed by `body`; nothing is written when it holds them
    // already. False when the file could not be written.
    bool Hold(std::string_view head, std::string_view body = {});

private:
    bool WriteInPlace(size_t first, size_t end);
    bool Replace();

    std::string path_;
    std::string held_;
    bool written_ = false;
};

}  // namespace pavo7emu

#endif
