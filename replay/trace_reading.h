// Reading a trace of pavo7-update back (the format that updater/trace.h writes): its lines with
// their numbers, the byte strings inside them, and console bytes in the form the trace gives them.
#ifndef REPLAY_TRACE_READING_H
#define REPLAY_TRACE_READING_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Objects keep their members in the trace's order, so that what is shown of a line reads as the
// line does.
using Json = nlohmann::ordered_json;

struct TraceLine {
    size_t number = 0;  // from 1, as an editor counts them
    Json value;
};

// Every non-empty line of the trace at `path`, in order. false, with the reason in *error (naming
// the line), when the file cannot be read or a line is not a JSON object, or nests arrays and
// objects deeper than kMaxTraceDepth (this program's lines nest two deep).
bool ReadTrace(const std::string &path, std::vector<TraceLine> *lines, std::string *error);
// The same, of a trace's text.
bool ReadTraceText(std::istream &text, std::vector<TraceLine> *lines, std::string *error);
constexpr int kMaxTraceDepth = 32;

// The first line when it describes a run of pavo7-update in the format this reader knows
// ({"trace": 1, "program": "pavo7-update", ...}); false with the reason otherwise.
bool IsRunDescription(const std::vector<TraceLine> &lines, std::string *error);

// Lowercase hexadecimal without separators, two digits a byte.
std::string EncodeHex(const uint8_t *bytes, size_t length);
// false when `hex` is not an even number of hexadecimal digits.
bool DecodeHex(const std::string &hex, std::vector<uint8_t> *bytes);

// Bytes written to the console as a trace's JSON string holds them once read back: valid UTF-8
// as it is, and every other byte as the character of its own code (U+0080 to U+00FF), UTF-8
// encoded. The texts of a trace compare with a program's output in this form.
std::string AsTraceText(const std::string &bytes);

// The line's member `key` as a whole number in [minimum, maximum]; false when it is missing, not
// a whole number or out of range.
bool WholeNumber(const Json &object, const char *key, int64_t minimum, int64_t maximum, int64_t *value);

#endif
