// libFuzzer target: --history's table of whatever a history file holds (edited by hand, cut off,
// written by another program). Every non-blank line becomes one row, a line of the table never
// holds a byte that a terminal acts on (control characters, C1 controls, bytes that are not
// UTF-8), and no line grows past six cut cells.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/history.h"
#include "updater/record_format.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Six cells of at most 40 characters and the gaps between them.
constexpr size_t kWidestRow = 6 * 40 + 5 * 2;

size_t NonBlankLines(const std::string &content) {
    size_t count = 0;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") != std::string::npos) {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string content(reinterpret_cast<const char *>(data), size);
    const std::string table = HistoryTable(content);
    const size_t rows = NonBlankLines(content);
    size_t lines = 0;
    for (size_t start = 0; start < table.size();) {
        const size_t end = table.find('\n', start);
        Check(end != std::string::npos);  // every line of the table ends
        const auto *bytes = reinterpret_cast<const unsigned char *>(table.data()) + start;
        size_t characters = 0;
        for (size_t i = 0; i < end - start;) {
            Check(bytes[i] >= 0x20 && bytes[i] != 0x7F);
            const size_t length = bytes[i] < 0x80 ? 1 : Utf8SequenceLength(bytes + i, end - start - i);
            Check(length > 0);
            Check(!(bytes[i] == 0xC2 && bytes[i + 1] < 0xA0));  // no C1 control
            i += length;
            ++characters;
        }
        Check(characters <= kWidestRow);
        ++lines;
        start = end + 1;
    }
    // The heading and one line for each record or unreadable line; nothing for no line.
    Check(lines == (rows == 0 ? 0 : rows + 1));
    return 0;
}
