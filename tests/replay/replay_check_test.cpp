// The replay is a real check: a copy of a recorded trace with one answer changed, one call removed
// or one call added makes scripts/replay.sh end with 1, and its first difference is the trace
// line where the unchanged program's run leaves the trace, naming the call or output line and
// what differed. A trace that cannot be replayed as given ends it with 2.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/running_program.h"
#include "tests/support/trace_file.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const fs::path kTraces = TRACES_DIR;

struct Replayed {
    int status = -1;
    std::string output;  // standard output and standard error
};

// bash scripts/replay.sh with these arguments, on the build under test.
Replayed Replay(const std::vector<std::string> &arguments) {
    TempFolder folder;
    const fs::path output = folder.path() / "output";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int input = open("/dev/null", O_RDONLY);
        if (fd < 0 || input < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || dup2(input, 0) < 0) {
            _exit(127);
        }
        setenv("PAVO7_REPLAY_BUILD_DIR", BUILD_DIR, 1);
        std::vector<std::string> command = {"bash", REPLAY_SCRIPT};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &argument : command) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execvp("bash", argv.data());
        _exit(127);
    }
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    return Replayed{ExitStatus(waitStatus), ReadFile(output)};
}

// A trace as its lines of text, each editable as JSON.
class TraceCopy {
public:
    explicit TraceCopy(const fs::path &trace) {
        std::stringstream text(ReadFile(trace));
        for (std::string line; std::getline(text, line);) {
            lines_.push_back(line);
        }
        if (lines_.empty()) {
            throw std::runtime_error("no trace at " + trace.string());
        }
    }

    Json At(size_t index) const { return Json::parse(lines_.at(index)); }
    void Set(size_t index, const Json &value) { lines_.at(index) = value.dump(); }
    void SetText(size_t index, const std::string &text) { lines_.at(index) = text; }
    void Remove(size_t index) { lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index)); }
    void Insert(size_t index, const std::string &line) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), line);
    }
    const std::string &Text(size_t index) const { return lines_.at(index); }
    size_t Size() const { return lines_.size(); }

    // The index of the first line from `from` on for which `matches` holds.
    size_t Find(const std::function<bool(const Json &)> &matches, size_t from = 0) const {
        for (size_t index = from; index < lines_.size(); ++index) {
            if (matches(At(index))) {
                return index;
            }
        }
        throw std::runtime_error("the trace has no such line");
    }

    fs::path Write(const fs::path &folder) const {
        const fs::path path = folder / "edited.jsonl";
        std::string text;
        for (const std::string &line : lines_) {
            text += line + "\n";
        }
        WriteFile(path, text);
        return path;
    }

private:
    std::vector<std::string> lines_;
};

bool IsCall(const Json &line, const char *function = nullptr) {
    return line.contains("call") && (function == nullptr || line["call"] == function);
}

bool IsCallLine(const Json &line) {
    return IsCall(line);
}

bool IsWrite(const Json &line, const std::string &bytes) {
    return IsCall(line, "HidSmbus_WriteRequest") && line["in"]["bytes"] == bytes;
}

// A trace line's number, as editors and the replay count them: the index from 1.
std::string LineNumber(size_t index) {
    return std::to_string(index + 1);
}

// One way to change a recorded trace, and where and how the replay must see it.
struct Edit {
    const char *name;
    // Changes the copy; returns the index of the line that must be the first difference, and
    // sets the text its report must hold.
    std::function<size_t(TraceCopy &, std::vector<std::string> *expected)> apply;
    bool onlyDifference;  // nothing else differs (the program's calls and exit stay as recorded)
};

// gtest shows a case by its name.
void PrintTo(const Edit &edit, std::ostream *stream) {
    *stream << edit.name;
}

class ReplayOfChangedTrace : public ::testing::TestWithParam<Edit> {};

TEST_P(ReplayOfChangedTrace, FailsAtItsLineNamingWhatDiffered) {
    TraceCopy trace(kTraces / "update.jsonl");
    std::vector<std::string> expected;
    const size_t line = GetParam().apply(trace, &expected);
    TempFolder folder;
    const Replayed replayed = Replay({trace.Write(folder.path()).string()});

    EXPECT_EQ(replayed.status, 1) << replayed.output;
    const std::string first = "first difference at trace line " + LineNumber(line) + ": ";
    const size_t at = replayed.output.find(first);
    ASSERT_NE(at, std::string::npos) << "expected: " << first << "\n" << replayed.output;
    const std::string report = replayed.output.substr(at, replayed.output.find('\n', at) - at);
    for (const std::string &text : expected) {
        EXPECT_NE(report.find(text), std::string::npos) << "expected: " << text << "\nin: " << report;
    }
    if (GetParam().onlyDifference) {
        EXPECT_EQ(replayed.output.find("also at"), std::string::npos) << replayed.output;
    }
}

const Edit kEdits[] = {
    // The bridge reports SetBlockIndex 1 complete with error (0x03): the program must stop at
    // once, sending nothing more, and close the bridge where the trace goes on with the block.
    {"SetBlockIndexCompletedWithError",
     [](TraceCopy &trace, std::vector<std::string> *expected) {
         const size_t write = trace.Find([](const Json &line) { return IsWrite(line, "0101"); });
         const size_t status = trace.Find(
             [](const Json &line) { return IsCall(line, "HidSmbus_GetTransferStatusResponse"); }, write);
         Json changed = trace.At(status);
         changed["out"]["status"] = 3;
         trace.Set(status, changed);
         const size_t next = trace.Find(IsCallLine, status + 1);
         *expected = {"calls: recorded " + trace.At(next)["call"].get<std::string>(), "came HidSmbus_Close {}",
                      "the last call replayed: line " + LineNumber(status) +
                          ", HidSmbus_GetTransferStatusResponse {} answered {\"status\":3,"};
         return next;
     },
     false},
    // The controller reports firmware 1.9 instead of 1.4: the program says so, and everything
    // else goes as recorded.
    {"FirmwareVersionChanged",
     [](TraceCopy &trace, std::vector<std::string> *expected) {
         const size_t read = trace.Find([](const Json &line) { return IsCall(line, "HidSmbus_GetReadResponse"); });
         Json changed = trace.At(read);
         EXPECT_EQ(changed["out"]["chunk"], "0104");
         changed["out"]["chunk"] = "0109";
         trace.Set(read, changed);
         *expected = {"stdout: recorded \"Current FW version 1.4\\n\", the program wrote \"Current FW version 1.9\\n\""};
         return trace.Find([](const Json &line) {
             return line.contains("text") && line["text"] == "Current FW version 1.4\n";
         });
     },
     true},
    // The status request confirming the fifth packet is gone: the program makes it, where the
    // trace has the status response next.
    {"CallRemoved",
     [](TraceCopy &trace, std::vector<std::string> *expected) {
         size_t packet = 0;
         for (int i = 0; i < 5; ++i) {
             packet = trace.Find(
                 [](const Json &line) {
                     return IsCall(line, "HidSmbus_WriteRequest") &&
                            line["in"]["bytes"].get<std::string>().rfind("4110", 0) == 0;
                 },
                 packet + 1);
         }
         const size_t request =
             trace.Find([](const Json &line) { return IsCall(line, "HidSmbus_TransferStatusRequest"); }, packet);
         trace.Remove(request);
         *expected = {"calls: recorded HidSmbus_GetTransferStatusResponse {}, came HidSmbus_TransferStatusRequest {} "
                      "(another function)"};
         return trace.Find(IsCallLine, request);
     },
     false},
    // The last call (closing the bridge) is gone: the program's is a call too many.
    {"LastCallRemoved",
     [](TraceCopy &trace, std::vector<std::string> *expected) {
         const size_t close = trace.Find([](const Json &line) { return IsCall(line, "HidSmbus_Close"); });
         trace.Remove(close);
         size_t last = 0;
         for (size_t index = 0; index < trace.Size(); ++index) {
             last = IsCallLine(trace.At(index)) ? index : last;
         }
         *expected = {"calls: a call too many: the trace has no call after line " + LineNumber(last) +
                      ", came HidSmbus_Close {}"};
         return last + 1;
     },
     true},
    // A second close after the first: the program never makes it.
    {"CallAdded",
     [](TraceCopy &trace, std::vector<std::string> *expected) {
         const size_t close = trace.Find([](const Json &line) { return IsCall(line, "HidSmbus_Close"); });
         trace.Insert(close + 1, trace.Text(close));
         *expected = {"calls: a call too few: recorded HidSmbus_Close {}, the program ended without making it (and 0 "
                      "more calls)"};
         return close + 1;
     },
     true},
    // The trace has the bridge set to 100 kHz, the program sets 50 kHz.
    {"InputChanged",
     [](TraceCopy &trace, std::vector<std::string> *expected) {
         const size_t config =
             trace.Find([](const Json &line) { return IsCall(line, "HidSmbus_SetSmbusConfig"); });
         Json changed = trace.At(config);
         changed["in"]["bitRateHz"] = 100000;
         trace.Set(config, changed);
         *expected = {"calls: recorded HidSmbus_SetSmbusConfig {\"bitRateHz\":100000,",
                      "came HidSmbus_SetSmbusConfig {\"bitRateHz\":50000,",
                      "(bitRateHz: recorded 100000, came 50000)"};
         return config;
     },
     false},
    // An answer that the program's buffer cannot hold (62 bytes for its 61) is not given.
    {"AnswerBeyondTheBuffer",
     [](TraceCopy &trace, std::vector<std::string> *expected) {
         const size_t read = trace.Find([](const Json &line) { return IsCall(line, "HidSmbus_GetReadResponse"); });
         Json changed = trace.At(read);
         changed["out"]["chunk"] = std::string(2 * 62, 'a');
         trace.Set(read, changed);
         *expected = {"calls: recorded HidSmbus_GetReadResponse {\"capacity\":61} cannot be replayed: out.chunk holds "
                      "more bytes than in.capacity"};
         return read;
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Edits, ReplayOfChangedTrace, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<Edit> &info) { return std::string(info.param.name); });

TEST(Replay, UnchangedTraceMatches) {
    const Replayed replayed = Replay({(kTraces / "update.jsonl").string()});
    EXPECT_EQ(replayed.status, 0) << replayed.output;
    EXPECT_NE(replayed.output.find(": matched: "), std::string::npos) << replayed.output;
}

// A failed run that sent none of its image, or a part, replays without it, and says that the
// bytes it never sent are not the recorded ones.
TEST(Replay, FailedRunReplaysWithoutTheImageItDidNotSend) {
    for (const char *name : {"no-controller.jsonl", "refused-packet.jsonl", "cable-pulled.jsonl"}) {
        const Replayed replayed = Replay({(kTraces / name).string()});
        EXPECT_EQ(replayed.status, 0) << name << ": " << replayed.output;
        EXPECT_NE(replayed.output.find("of the image's 700 bytes (the recorded run did not send it whole)"),
                  std::string::npos)
            << name << ": " << replayed.output;
        EXPECT_NE(replayed.output.find("SHA-256 is not checked"), std::string::npos) << name << ": " << replayed.output;
        EXPECT_NE(replayed.output.find(": matched: "), std::string::npos) << name << ": " << replayed.output;
    }
}

// A run that announced the update ("Updating to FW version 1.7") and failed at block 0's
// SetBlockIndex sent no byte of its image: the replay takes the image's first byte, the version,
// from that line, or the program would announce another version and the replay would differ.
TEST(Replay, VersionOfAnImageNeverSentIsTheOneShown) {
    const Replayed replayed = Replay({(kTraces / "refused-block-index.jsonl").string()});
    EXPECT_EQ(replayed.status, 0) << replayed.output;
    EXPECT_NE(replayed.output.find("holds 0 of the image's 700 bytes"), std::string::npos) << replayed.output;
    EXPECT_NE(replayed.output.find("its first byte the version the run showed"), std::string::npos) << replayed.output;
}

TEST(Replay, AnotherImageIsRefused) {
    TempFolder folder;
    const fs::path image = folder.path() / "other.bin";
    WriteFile(image, std::string(700, '\x07'));
    const Replayed replayed = Replay({(kTraces / "no-controller.jsonl").string(), image.string()});
    EXPECT_EQ(replayed.status, 2) << replayed.output;
    EXPECT_NE(replayed.output.find("is not the recorded one"), std::string::npos) << replayed.output;
}

// A line that the reader refuses is named, with why: not JSON, or nested far deeper than any line
// of the program's (three deep at most).
TEST(Replay, LineThatIsNotJsonIsNamed) {
    constexpr size_t kDepth = 1000;
    const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
    const struct {
        std::string line;
        std::string why;
    } cases[] = {
        {"{\"t\": 11.2, \"ms\": 1.6, \"call\": ", "is not a JSON object"},
        {"{\"t\": 11.2, \"ms\": 1.6, \"call\": \"HidSmbus_Open\", \"in\": {\"deviceIndex\": " + deep + "}}",
         "nests arrays and objects more than "},
    };
    for (const auto &c : cases) {
        TraceCopy trace(kTraces / "update.jsonl");
        const size_t cut = trace.Find(IsCallLine);
        trace.SetText(cut, c.line);
        TempFolder folder;
        const Replayed replayed = Replay({trace.Write(folder.path()).string()});
        EXPECT_EQ(replayed.status, 2) << replayed.output;
        EXPECT_NE(replayed.output.find("trace line " + LineNumber(cut) + " " + c.why), std::string::npos)
            << replayed.output;
    }
}

// Each answer comes once the recorded call's duration has passed: the program's own trace of the
// replayed run shows every call at least as long as recorded.
TEST(ReplayLibrary, AnswersAfterTheRecordedDuration) {
    TempFolder folder;
    const fs::path recorded = kTraces / "list-two-bridges.jsonl";
    const fs::path replayed = folder.path() / "replayed.jsonl";
    const fs::path report = folder.path() / "report";
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDWR);
        if (input < 0 || dup2(input, 0) < 0 || dup2(input, 1) < 0 || dup2(input, 2) < 0 ||
            chdir(folder.path().c_str()) != 0) {
            _exit(127);
        }
        setenv("LD_LIBRARY_PATH", REPLAY_LIBRARY_DIR, 1);
        setenv("PAVO7_REPLAY_TRACE", recorded.c_str(), 1);
        setenv("PAVO7_REPLAY_REPORT", report.c_str(), 1);
        execl(PAVO7_UPDATE_PATH, PAVO7_UPDATE_PATH, "--list", "--trace", replayed.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    ASSERT_EQ(ReadFile(report).rfind("match: ", 0), 0u) << ReadFile(report);

    const auto durations = [](const fs::path &trace) {
        std::vector<double> milliseconds;
        for (const TraceLine &call : ParseTrace(ReadFile(trace)).With("call")) {
            milliseconds.push_back(call["ms"].get<double>());
        }
        return milliseconds;
    };
    const std::vector<double> asRecorded = durations(recorded);
    const std::vector<double> asReplayed = durations(replayed);
    ASSERT_EQ(asReplayed.size(), asRecorded.size());
    // The trace has calls long enough that an answer given at once would show.
    EXPECT_GT(*std::max_element(asRecorded.begin(), asRecorded.end()), 100.0);
    constexpr double kResolutionMs = 0.001;  // both traces round to the microsecond
    for (size_t i = 0; i < asRecorded.size(); ++i) {
        EXPECT_GE(asReplayed[i] + kResolutionMs, asRecorded[i]) << "call " << i + 1;
    }
}

}  // namespace
