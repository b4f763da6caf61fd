#include "emulator/live_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace pavo7emu {

namespace {

// Where `was` and `now`, of equal length, first differ, and one past where they last differ;
// {0, 0} when they are equal. Compares a page at a time first: the flash mostly agrees.
std::pair<size_t, size_t> DifferingRange(std::string_view was, std::string_view now) {
    constexpr size_t kStep = 4096;
    if (was == now) {
        return {0, 0};
    }
    size_t first = 0;
    while (first + kStep <= was.size() && was.compare(first, kStep, now.substr(first, kStep)) == 0) {
        first += kStep;
    }
    while (was[first] == now[first]) {
        ++first;
    }
    size_t end = was.size();
    while (end >= first + kStep && was.compare(end - kStep, kStep, now.substr(end - kStep, kStep)) == 0) {
        end -= kStep;
    }
    while (was[end - 1] == now[end - 1]) {
        --end;
    }
    return {first, end};
}

}  // namespace

bool LiveFile::Hold(std::string_view head, std::string_view body) {
    if (path_.empty()) {
        return true;
    }
    if (!written_ || head.size() + body.size() != held_.size()) {
        held_.assign(head);
        held_.append(body);
        written_ = Replace();
        return written_;
    }
    // The file's range that changes, from the changes in each part.
    size_t first = held_.size();
    size_t end = 0;
    const auto widen = [&](std::pair<size_t, size_t> range, size_t offset) {
        if (range.first != range.second) {
            first = std::min(first, offset + range.first);
            end = std::max(end, offset + range.second);
        }
    };
    const std::string_view held(held_);
    widen(DifferingRange(held.substr(0, head.size()), head), 0);
    widen(DifferingRange(held.substr(head.size()), body), head.size());
    if (end == 0) {
        return true;
    }
    held_.replace(0, head.size(), head);
    if (end > head.size()) {
        const size_t from = std::max(first, head.size()) - head.size();
        held_.replace(head.size() + from, end - head.size() - from, body.substr(from, end - head.size() - from));
    }
    written_ = WriteInPlace(first, end) || Replace();
    return written_;
}

bool LiveFile::WriteInPlace(size_t first, size_t end) {
    std::FILE *file = std::fopen(path_.c_str(), "r+b");
    if (file == nullptr) {
        return false;
    }
    // Unbuffered: the range goes out in one write, which a process that dies cannot split.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const bool written = std::fseek(file, static_cast<long>(first), SEEK_SET) == 0 &&
                         std::fwrite(held_.data() + first, 1, end - first, file) == end - first;
    return std::fclose(file) == 0 && written;
}

bool LiveFile::Replace() {
    const std::string fresh = path_ + ".new";
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(held_.data(), 1, held_.size(), file) == held_.size();
    if (std::fclose(file) != 0 || !written) {
        std::remove(fresh.c_str());
        return false;
    }
    std::error_code error;
    std::filesystem::rename(fresh, path_, error);
    return !error;
}

}  // namespace pavo7emu
