// The history of updates against the test double: the line that a completed, a failed and a
// stopped update leave in the state folder, none for a run that opened no bridge, the folder
// that the environment names, a history that cannot be written (one line on standard error and
// nothing else changed), and --history's table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/updater/run_updater.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const std::string kVersion27 = "read 0x78 0x04 0207\n";
const std::string kPrompt = "Press any key to exit.\n";
constexpr auto kHangGuard = 30s;

std::vector<uint8_t> Image(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    image[0] = 0x05;
    return image;
}

const std::vector<uint8_t> kOneBlock = Image(40);
const std::vector<uint8_t> kTwoBlocks = Image(1024);
// sha256sum of kOneBlock's bytes.
const char kOneBlockSha256[] = "89a4fdcc058dafe0d3bf925323df11201faaf6b758986eb279b67df2d05fb37c";

// The history's lines, each parsed; a line that is not JSON fails the test.
std::vector<Json> Lines(const std::string &history) {
    std::vector<Json> lines;
    EXPECT_TRUE(history.empty() || history.back() == '\n') << "the last line is not complete: " << history;
    size_t start = 0;
    for (size_t end; (end = history.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(Json::parse(history.substr(start, end - start)));
    }
    return lines;
}

// The time of day now, in UTC, as the history writes it.
std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];  // room for any int the fields may hold, as the compiler counts them
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds));
    return text;
}

std::vector<std::string> Keys(const Json &object) {
    std::vector<std::string> keys;
    for (const auto &member : object.items()) {
        keys.push_back(member.key());
    }
    return keys;
}

TEST(HistoryTest, CompletedUpdateAppendsOneLineWithWhatItFoundAndInstalled) {
    const std::string before = UtcNow();
    const auto started = std::chrono::steady_clock::now();
    const Finished run = RunUpdater({kOneBlock, kVersion27});
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string after = UtcNow();
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "PAVO-7 Connected\r\n");

    const std::vector<Json> lines = Lines(run.history);
    ASSERT_EQ(lines.size(), 1u) << run.history;
    const Json &line = lines[0];
    EXPECT_EQ(Keys(line), (std::vector<std::string>{"history", "time", "program", "version", "serial", "product",
                                                    "found", "image", "outcome", "seconds"}));
    EXPECT_EQ(line["history"], 1);
    // The start of the run, in UTC.
    const std::string time = line["time"];
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);
    EXPECT_EQ(line["program"], "pavo7-update");
    EXPECT_EQ(line["version"], PAVO7_VERSION);
    EXPECT_EQ(line["serial"], "SERIAL0000");
    EXPECT_EQ(line["product"], "PAVO-7");
    EXPECT_EQ(line["found"], "2.7");
    EXPECT_EQ(line["image"], Json::parse(R"({"file": "PAVO7.bin", "size": 40, "sha256": ")" +
                                         std::string(kOneBlockSha256) + R"(", "version": "1.5"})"));
    EXPECT_EQ(line["outcome"], "updated");
    // The update pauses 1000 ms before the first block and 50 ms before it.
    EXPECT_GE(line["seconds"].get<double>(), 1.05);
    EXPECT_LT(line["seconds"].get<double>(), wallSeconds);
}

// The image named on the command line, and a serial number that the operator chose.
TEST(HistoryTest, NamedImageAndChosenBridgeAreRecordedAsNamed) {
    Scenario scenario(std::nullopt, "devices 3\n" + kVersion27, "\n", {"--serial", "SERIAL0002", "fw/new.bin"});
    scenario.setUp = [](const std::filesystem::path &folder) {
        std::filesystem::create_directory(folder / "fw");
        WriteFile(folder / "fw" / "new.bin", std::string(kOneBlock.begin(), kOneBlock.end()));
    };
    const Finished run = RunUpdater(scenario);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<Json> lines = Lines(run.history);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["serial"], "SERIAL0002");
    EXPECT_EQ(lines[0]["image"]["file"], "fw/new.bin");
    EXPECT_EQ(lines[0]["image"]["sha256"], kOneBlockSha256);
}

// What the operator waits at the end is not the update's: the duration ends with the outcome.
TEST(HistoryTest, DurationLeavesOutTheKeyWait) {
    constexpr auto kOperatorReads = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    RunningUpdater run({kOneBlock, kVersion27}, RunningUpdater::Input::kPipe);
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    std::this_thread::sleep_for(kOperatorReads);
    run.PressKey('k');
    ASSERT_EQ(run.WaitForExit(kHangGuard), 0) << run.Err();
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::vector<Json> lines = Lines(run.History());
    ASSERT_EQ(lines.size(), 1u);
    // At least 1.5 s of the run were the key wait; 0.5 s of margin.
    EXPECT_LT(lines[0]["seconds"].get<double>(), wallSeconds - 1.0);
}

struct FailureCase {
    const char *name;
    std::vector<uint8_t> image;
    std::string script;
    const char *step;
    std::string message;  // as the run wrote it on standard error
    Json found;
    Json product;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class HistoryFailureTest : public testing::TestWithParam<FailureCase> {};

// The step that ended the run, with the message it wrote, byte for byte.
TEST_P(HistoryFailureTest, NamesTheStepAndItsMessage) {
    const FailureCase &c = GetParam();
    const Finished run = RunUpdater({c.image, c.script});
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    const std::vector<Json> lines = Lines(run.history);
    ASSERT_EQ(lines.size(), 1u) << run.history;
    EXPECT_EQ(lines[0]["outcome"], (Json{{"failed", c.step}, {"message", c.message}}));
    EXPECT_EQ(lines[0]["found"], c.found);
    EXPECT_EQ(lines[0]["product"], c.product);
    EXPECT_EQ(lines[0]["serial"], "SERIAL0000");
    // The image as the start of the run found it, also when it is gone by the transfer.
    EXPECT_EQ(lines[0]["image"]["size"], c.image.size());
    EXPECT_TRUE(lines[0]["image"]["sha256"].is_string());
}

// Write 1 enters the bootloader, 2 to 34 are block 0, 35 chooses block 1 (or exits the bootloader
// after one block).
INSTANTIATE_TEST_SUITE_P(
    Steps, HistoryFailureTest,
    testing::Values(
        FailureCase{"Configure", kOneBlock, "fail SetSmbusConfig 1", "ConfigureDevice",
                    "ERROR: Could not configure device.\r\n", nullptr, nullptr},
        FailureCase{"ProductUnreadable", kOneBlock, "fail GetProductString 1", "ReadProductString",
                    "PAVO-7 Not Connected\r\n", nullptr, nullptr},
        FailureCase{"OtherProduct", kOneBlock, "product CP2112 HID USB-to-SMBus Bridge", "IsPavo7Product",
                    "PAVO-7 Not Connected\r\n", nullptr, "CP2112 HID USB-to-SMBus Bridge"},
        FailureCase{"NoAnswer", kOneBlock, "", "ProbeBootloader",
                    "Cannot connect to the PAVO-7. Make sure to connect power cable and USB cable\n", nullptr,
                    "PAVO-7"},
        FailureCase{"EnterBootloader", kOneBlock, kVersion27 + "fail WriteRequest 1", "EnterBootloader",
                    "ERROR: Could not enter the bootload mode.\r\n", "2.7", "PAVO-7"},
        FailureCase{"ImageGone", kOneBlock, kVersion27 + "at WriteRequest 1 unlink PAVO7.bin", "LoadImage",
                    "ERROR: Input file not found.\r\n", "2.7", "PAVO-7"},
        FailureCase{"BlockIndex", kOneBlock, kVersion27 + "fail WriteRequest 2", "SetBlockIndex",
                    "ERROR: Could not perform SetBlockIndex.\r\n", "2.7", "PAVO-7"},
        FailureCase{"PacketInBootloader", kTwoBlocks, "read 0x50 0x8A 00\nwrite-status 1 error\nfail WriteRequest 39",
                    "ISP_Update", "ERROR: Could not ISP_Update.\r\n", "bootloader", "PAVO-7"},
        FailureCase{"ExitBootloader", kOneBlock, kVersion27 + "write-status 35 error", "ExitBootloader",
                    "ERROR: Could not exit the bootloader mode.\r\n", "2.7", "PAVO-7"}),
    [](const testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST(HistoryTest, StopDuringTheTransferIsRecorded) {
    RunningUpdater run({kTwoBlocks, kVersion27}, RunningUpdater::Input::kTerminal);
    ASSERT_TRUE(run.WaitForWrites(20, kHangGuard));
    run.Signal(SIGTERM);
    ASSERT_EQ(run.WaitForExit(kHangGuard), 255) << run.Err();
    const std::vector<Json> lines = Lines(run.History());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "stopped");
    EXPECT_EQ(lines[0]["found"], "2.7");
}

// Runs that open no bridge leave no trace in the state folder: not even the folder.
TEST(HistoryTest, RunsThatOpenNoBridgeWriteNothing) {
    struct Case {
        const char *name;
        Scenario scenario;
        int exitStatus;  // the run took its own way
    };
    const std::vector<Case> cases = {
        {"list", Scenario(kOneBlock, kVersion27, "", {"--list"}), 0},
        {"help", Scenario(kOneBlock, kVersion27, "", {"--help"}), 0},
        {"version", Scenario(kOneBlock, kVersion27, "", {"--version"}), 0},
        {"history", Scenario(kOneBlock, kVersion27, "", {"--history"}), 0},
        {"misuse", Scenario(kOneBlock, kVersion27, "", {"--bogus"}), 2},
        {"no bridge", Scenario(kOneBlock, "devices 0"), 255},
        {"open refused", Scenario(kOneBlock, "fail Open 1"), 255},
        {"no such serial", Scenario(kOneBlock, kVersion27, "\n", {"--serial", "ELSEWHERE"}), 255},
        {"no image", Scenario(std::nullopt, kVersion27), 255},
        {"empty image", Scenario(std::vector<uint8_t>{}, kVersion27), 255},
    };
    for (const Case &c : cases) {
        const TempFolder state;
        Scenario scenario = c.scenario;
        scenario.environment = {{"XDG_STATE_HOME", state.path().string()}};
        EXPECT_EQ(RunUpdater(scenario).exitStatus, c.exitStatus) << c.name;
        EXPECT_FALSE(std::filesystem::exists(state.path() / "pavo7-update")) << c.name;
    }
}

// XDG_STATE_HOME when it is an absolute path; otherwise ~/.local/state.
TEST(HistoryTest, StateFolderIsTheOneTheEnvironmentNames) {
    struct Case {
        const char *name;
        std::optional<std::string> xdgStateHome;  // "/" + ...: below the test's folder
        bool underXdgStateHome;
    };
    const std::vector<Case> cases = {
        {"absolute", std::string("/xdg/state"), true},
        {"unset", std::nullopt, false},
        {"empty", std::string(""), false},
        {"relative", std::string("xdg/state"), false},
    };
    for (const Case &c : cases) {
        const TempFolder folder;
        std::optional<std::string> xdg = c.xdgStateHome;
        if (xdg && xdg->rfind('/', 0) == 0) {
            xdg = folder.path().string() + *xdg;
        }
        // Fails at once, with the bridge open: no transfer to wait for.
        Scenario scenario(kOneBlock, "fail SetSmbusConfig 1");
        scenario.environment = {{"XDG_STATE_HOME", xdg}, {"HOME", (folder.path() / "home").string()}};
        EXPECT_EQ(RunUpdater(scenario).err, "ERROR: Could not configure device.\r\n") << c.name;
        const std::filesystem::path expected =
            (c.underXdgStateHome ? folder.path() / "xdg" / "state" : folder.path() / "home" / ".local" / "state") /
            "pavo7-update" / "history.jsonl";
        EXPECT_EQ(Lines(ReadFile(expected)).size(), 1u) << c.name << ": nothing in " << expected;
    }
}

// Sets the state up so that the history cannot be written; returns the line that says so.
using Spoiler = std::function<std::string(const std::filesystem::path &folder, Scenario *scenario)>;

struct UnwritableCase {
    const char *name;
    Spoiler spoil;
};

// The folders made for the history; the state folder is FOLDER/state.
std::filesystem::path ProgramFolder(const std::filesystem::path &folder) {
    return folder / "state" / "pavo7-update";
}

std::string CannotWrite(const std::filesystem::path &history, const std::string &reason) {
    return "pavo7-update: cannot write the history " + history.string() + ": " + reason + "\n";
}

std::vector<UnwritableCase> UnwritableCases() {
    std::vector<UnwritableCase> cases = {
        // Even root cannot make a folder below a regular file.
        {"StateFolderBelowAFile",
         [](const std::filesystem::path &folder, Scenario *scenario) {
             WriteFile(folder / "file", "");
             const std::filesystem::path state = folder / "file" / "state";
             scenario->environment = {{"XDG_STATE_HOME", state.string()}};
             return "pavo7-update: cannot write the history " + (state / "pavo7-update" / "history.jsonl").string() +
                    ": cannot create the folder " + state.string() + ": Not a directory\n";
         }},
        {"HistoryIsAFolder",
         [](const std::filesystem::path &folder, Scenario *scenario) {
             std::filesystem::create_directories(ProgramFolder(folder) / "history.jsonl");
             scenario->environment = {{"XDG_STATE_HOME", (folder / "state").string()}};
             return CannotWrite(ProgramFolder(folder) / "history.jsonl", "Is a directory");
         }},
        // Without a reader: never waited for.
        {"HistoryIsAFifo",
         [](const std::filesystem::path &folder, Scenario *scenario) {
             std::filesystem::create_directories(ProgramFolder(folder));
             mkfifo((ProgramFolder(folder) / "history.jsonl").c_str(), 0600);
             scenario->environment = {{"XDG_STATE_HOME", (folder / "state").string()}};
             return CannotWrite(ProgramFolder(folder) / "history.jsonl", "No such device or address");
         }},
        {"NoStateFolderNamed",
         [](const std::filesystem::path &, Scenario *scenario) {
             scenario->environment = {{"XDG_STATE_HOME", std::nullopt}, {"HOME", std::nullopt}};
             return std::string(
                 "pavo7-update: cannot write the history: neither XDG_STATE_HOME nor HOME names an absolute path\n");
         }},
    };
    // Permissions stop every user but root.
    if (geteuid() != 0) {
        cases.push_back({"ReadOnlyStateFolder", [](const std::filesystem::path &folder, Scenario *scenario) {
                             std::filesystem::create_directories(folder / "state");
                             std::filesystem::permissions(folder / "state", std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_exec);
                             scenario->environment = {{"XDG_STATE_HOME", (folder / "state").string()}};
                             return "pavo7-update: cannot write the history " +
                                    (ProgramFolder(folder) / "history.jsonl").string() + ": cannot create the folder " +
                                    ProgramFolder(folder).string() + ": Permission denied\n";
                         }});
    }
    return cases;
}

// A history that cannot be written costs one line on standard error, after everything else that
// it writes, and changes nothing else: not the operator's lines, not the exit status, not the key wait.
TEST(HistoryTest, UnwritableHistoryCostsOneLineOnStandardErrorAndNothingElse) {
    const Scenario updated(kOneBlock, kVersion27);
    const Scenario failed(kTwoBlocks, kVersion27 + "fail WriteRequest 39");
    const Finished updatedAsUsual = RunUpdater(updated);
    const Finished failedAsUsual = RunUpdater(failed);
    ASSERT_EQ(updatedAsUsual.exitStatus, 0);
    ASSERT_EQ(failedAsUsual.exitStatus, 255);
    for (const UnwritableCase &c : UnwritableCases()) {
        for (const auto &[scenario, usual] : {std::pair{updated, updatedAsUsual}, std::pair{failed, failedAsUsual}}) {
            const TempFolder folder;
            Scenario spoiled = scenario;
            const std::string line = c.spoil(folder.path(), &spoiled);
            const Finished run = RunUpdater(spoiled);
            EXPECT_EQ(run.out, usual.out) << c.name;
            EXPECT_EQ(run.err, usual.err + line) << c.name;
            EXPECT_EQ(run.exitStatus, usual.exitStatus) << c.name;
            // So that the folder can be removed.
            std::error_code ignored;
            std::filesystem::permissions(folder.path() / "state", std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
}

// Waits until `read` gives something other than empty, for at most kHangGuard.
template <typename Read>
std::string WhenThere(const Read &read) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    std::string text = read();
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        text = read();
    }
    return text;
}

// The line is written before the run's last key wait: a run ended there, as when the console
// window is closed or the terminal hangs up at the prompt, is in the history all the same.
TEST(HistoryTest, LineIsWrittenBeforeTheLastKeyWait) {
    RunningUpdater run({kOneBlock, kVersion27}, RunningUpdater::Input::kPipe);
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    const std::vector<Json> waiting = Lines(WhenThere([&run] { return run.History(); }));
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["outcome"], "updated");
    EXPECT_FALSE(run.HasExited()) << "the key wait is gone";
    run.Signal(SIGHUP);
    EXPECT_EQ(run.WaitForExit(kHangGuard), 128 + SIGHUP);
    EXPECT_EQ(Lines(run.History()).size(), 1u);
}

// The line about a history that cannot be written comes before the key wait too, and the wait
// still takes its key.
TEST(HistoryTest, LineAboutAnUnwritableHistoryComesBeforeTheKeyWait) {
    const TempFolder folder;
    WriteFile(folder.path() / "file", "");
    Scenario scenario(kOneBlock, kVersion27);
    scenario.environment = {{"XDG_STATE_HOME", (folder.path() / "file" / "state").string()}};
    RunningUpdater run(scenario, RunningUpdater::Input::kPipe);
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    const std::string err = WhenThere([&run] {
        const std::string text = run.Err();
        return text.find("pavo7-update: cannot write the history") != std::string::npos ? text : std::string();
    });
    EXPECT_EQ(err.rfind("PAVO-7 Connected\r\npavo7-update: cannot write the history", 0), 0u) << run.Err();
    EXPECT_FALSE(run.HasExited()) << "the key wait is gone";
    run.PressKey('k');
    ASSERT_EQ(run.WaitForExit(kHangGuard), 0);
}

// A completed, a failed and a stopped update, a line of something else and a blank line, as
// --history shows them: newest last, in columns that fit 80 characters.
const char kThreeRuns[] =
    R"({"history": 1, "time": "2026-03-02T08:15:42.120Z", "program": "pavo7-update", "version": "1.0.0", "serial": "0057463B", "product": "PAVO-7", "found": "1.4", "image": {"file": "PAVO7.bin", "size": 20000, "sha256": "00", "version": "1.5"}, "outcome": "updated", "seconds": 10.407})"
    "\n"
    R"({"history": 1, "time": "2026-03-02T08:17:03.005Z", "program": "pavo7-update", "version": "1.0.0", "serial": "0057463B", "product": "PAVO-7", "found": "1.5", "image": {"file": "PAVO7.bin", "size": 20000, "sha256": "00", "version": "1.6"}, "outcome": {"failed": "ExitBootloader", "message": "ERROR: Could not exit the bootloader mode.\r\n"}, "seconds": 9.95})"
    "\n"
    "not a record\n"
    "\n"
    R"({"history": 1, "time": "2026-03-02T08:20:59.999Z", "program": "pavo7-update", "version": "1.0.0", "serial": "0057463C", "product": "PAVO-7", "found": "bootloader", "image": {"file": "PAVO7.bin", "size": 20000, "sha256": null, "version": "1.6"}, "outcome": "stopped", "seconds": 2.05})"
    "\n";
const char kThreeRunsTable[] =
    "TIME (UTC)           SERIAL    FOUND       IMAGE  OUTCOME                  TOOK\n"
    "2026-03-02 08:15:42  0057463B  1.4         1.5    updated                10.4 s\n"
    "2026-03-02 08:17:03  0057463B  1.5         1.6    failed ExitBootloader   9.9 s\n"
    "line 3: unreadable, not a record of this program\n"
    "2026-03-02 08:20:59  0057463C  bootloader  1.6    stopped                 2.0 s\n";

TEST(HistoryTest, HistoryShowsEveryRecordAsATableRow) {
    Scenario scenario(std::nullopt, "", "", {"--history"});
    scenario.setUp = [](const std::filesystem::path &folder) {
        std::filesystem::create_directories(ProgramFolder(folder));
        WriteFile(ProgramFolder(folder) / "history.jsonl", kThreeRuns);
    };
    const Finished run = RunUpdater(scenario);
    EXPECT_EQ(run.out, kThreeRunsTable);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.calls.empty()) << "the host library was used";
}

// A history that version 1.0.0 wrote against the emulated unit (updated; failed at ISP_Update,
// ProbeBootloader and IsPavo7Product; stopped by SIGTERM; an image named in Latin-1 and product
// strings with a Latin-1 byte and a control character), and the table that it showed, byte for
// byte: this program reads the history of the versions before it.
TEST(HistoryTest, HistoryOfAnEarlierVersionIsShownAsItShowedIt) {
    const std::filesystem::path fixture = std::filesystem::path(HISTORY_FIXTURE_DIR);
    Scenario scenario(std::nullopt, "", "", {"--history"});
    scenario.setUp = [&fixture](const std::filesystem::path &folder) {
        std::filesystem::create_directories(ProgramFolder(folder));
        std::filesystem::copy_file(fixture / "history.jsonl", ProgramFolder(folder) / "history.jsonl");
    };
    const Finished run = RunUpdater(scenario);
    EXPECT_EQ(run.out, ReadFile(fixture / "history-table.txt"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

TEST(HistoryTest, HistoryWithoutAFileSaysThereIsNoneYet) {
    const Finished run = RunUpdater({std::nullopt, "", "", {"--history"}});
    EXPECT_EQ(run.out.rfind("No update has been recorded yet (", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("/state/pavo7-update/history.jsonl does not exist).\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

TEST(HistoryTest, HistoryThatCannotBeReadEndsWithStatusOne) {
    Scenario scenario(std::nullopt, "", "", {"--history"});
    scenario.setUp = [](const std::filesystem::path &folder) {
        std::filesystem::create_directories(ProgramFolder(folder) / "history.jsonl");
    };
    const Finished run = RunUpdater(scenario);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("pavo7-update: cannot read the history "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/history.jsonl: not a regular file\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.exitStatus, 1);
}

}  // namespace
