// How the run's records (the trace, the history) write text as JSON strings, shared by their
// writer (updater/record_format.cpp) and the trace's readers (replay/): valid UTF-8 passes as it
// is, and any other byte stands for the character of its code (\u0080 to \u00ff), so that a
// reader can give back the exact bytes. JSON holds UTF-8 alone: the text is made so before the
// JSON library writes it.
#ifndef UPDATER_TRACE_TEXT_H
#define UPDATER_TRACE_TEXT_H

#include <cstddef>
#include <string>

// The length of the valid UTF-8 sequence at `text` (at most `left` bytes): no overlong forms, no
// surrogates, nothing beyond U+10FFFF; 0 when there is none.
inline size_t Utf8SequenceLength(const unsigned char *text, size_t left) {
    const unsigned char lead = text[0];
    size_t length = 0;
    unsigned char low = 0x80;   // the range of the second byte, narrowed where a sequence would
    unsigned char high = 0xBF;  // be overlong, a surrogate or beyond U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length || text[1] < low || text[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// `length` bytes of text as the records hold them: valid UTF-8 as it is, and every other byte as
// the character of its own code (U+0080 to U+00FF), UTF-8 encoded.
inline std::string AsRecordText(const char *text, size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::string utf8;
    utf8.reserve(length);
    for (size_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            utf8 += text[i++];
            continue;
        }
        const size_t sequence = Utf8SequenceLength(bytes + i, length - i);
        if (sequence > 0) {
            utf8.append(text + i, sequence);
            i += sequence;
            continue;
        }
        utf8 += static_cast<char>(0xC0 | (bytes[i] >> 6));
        utf8 += static_cast<char>(0x80 | (bytes[i] & 0x3F));
        ++i;
    }
    return utf8;
}

#endif
