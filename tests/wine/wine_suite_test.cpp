// The Windows build, pavo7-update.exe, run under wine against the emulated unit through the
// test SLABHIDtoSMBus.dll: every exit path that the unit can be made to take, with the output
// byte for byte, the flash that a completed update leaves, the pacing, the timer resolution,
// the key waits and the image file's sharing. Also what the build ships: the executable's
// imports and the test library's exports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include "tests/support/operator_lines.h"
#include "tests/wine/wine_run.h"

namespace {

using namespace std::chrono_literals;

// One fresh wine prefix for the whole suite.
class WinePrefixEnvironment : public testing::Environment {
public:
    void SetUp() override { prefix_ = std::make_unique<WinePrefix>(); }
    void TearDown() override { prefix_.reset(); }

private:
    std::unique_ptr<WinePrefix> prefix_;
};
testing::Environment *const kPrefix = testing::AddGlobalTestEnvironment(new WinePrefixEnvironment);

// The suite's unit runs firmware 2.7.
const std::string kCurrent27 = Current(2, 7);


// Windows ends a process that returns -1 from main with exit code 0xFFFFFFFF; wine hands its
// low byte to Linux.
constexpr int kFailedExitStatus = 255;
constexpr auto kHangGuard = 60s;
// Long enough for a faulty key wait to have ended the program.
constexpr auto kStillWaiting = 500ms;

constexpr size_t kFlashSize = 255 * 512;

// The emulated unit's settings.
const Variables kApplication27 = {{"PAVO7_EMU_START", "application:2.7"}};
Variables With(Variables variables, const std::string &name, const std::string &value) {
    variables.emplace_back(name, value);
    return variables;
}

// The bytes that text mode would change or end the file at: 0x1A (end of file), "\r\n" pairs
// (read as "\n"), lone "\r" and "\n"; also across a packet and a block boundary.
std::vector<uint8_t> TextModeTrapImage() {
    std::vector<uint8_t> image = Image(700);
    const std::vector<std::pair<size_t, uint8_t>> traps = {
        {1, 0x1A}, {2, 0x0D}, {3, 0x0A}, {4, 0x0A}, {5, 0x0D}, {6, 0x1A}, {15, 0x0D}, {16, 0x0A},
        {510, 0x1A}, {511, 0x0D}, {512, 0x0A}, {699, 0x1A}};
    for (const auto &[offset, byte] : traps) {
        image[offset] = byte;
    }
    return image;
}

std::map<std::string, std::string> Summary(const std::string &text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            values[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return values;
}

// ---- Exit paths ----

struct ExitPathCase {
    const char *name;
    std::optional<std::vector<uint8_t>> image;
    Variables unit;
    std::string out;  // as written; compared after text mode
    std::string err;
    int exitStatus;
};

void PrintTo(const ExitPathCase &c, std::ostream *os) { *os << c.name; }

class WineExitPathTest : public testing::TestWithParam<ExitPathCase> {};

TEST_P(WineExitPathTest, WritesItsMessagesAndEnds) {
    const ExitPathCase &c = GetParam();
    const WineFinished run = RunUnderWine({c.image, c.unit});
    EXPECT_EQ(run.out, TextMode(c.out));
    EXPECT_EQ(run.err, TextMode(c.err));
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    // The test library announces itself whenever the emulated unit is used: on every path but
    // a missing image.
    EXPECT_EQ(run.announced, c.image.has_value());
}

// With one block: write 1 enters the bootloader, 2 to 34 are the block, 35 exits the bootloader.
const std::string kExitBootloaderWrite = "35";

// Cases named after their exit path (tests/support/operator_lines.h), then how it is taken.
INSTANTIATE_TEST_SUITE_P(
    Paths, WineExitPathTest,
    testing::Values(
        ExitPathCase{"ImageMissing", std::nullopt, kApplication27, kBanner + kPrompt, kImageNotFound,
                     kFailedExitStatus},
        ExitPathCase{"ImageMissing_NoBridgeEither", std::nullopt, {{"PAVO7_EMU_START", "no-bridge"}},
                     kBanner + kPrompt, kImageNotFound, kFailedExitStatus},
        ExitPathCase{"OpenFailed_NoBridge", kOneBlock, {{"PAVO7_EMU_START", "no-bridge"}}, kBanner + kPrompt,
                     kOpenFailed, kFailedExitStatus},
        ExitPathCase{"NotAPavo7_OtherProduct", kOneBlock,
                     With(kApplication27, "PAVO7_EMU_PRODUCT", "CP2112 HID USB-to-SMBus Bridge"), kBanner,
                     kNotConnected, kFailedExitStatus},
        ExitPathCase{"NotAPavo7_ProductInLowerCase", kOneBlock,
                     With(kApplication27, "PAVO7_EMU_PRODUCT", "pavo-7 Control Unit"), kBanner, kNotConnected,
                     kFailedExitStatus},
        ExitPathCase{"Unreachable_UnitAbsent", kOneBlock, {{"PAVO7_EMU_START", "absent"}}, kBanner + kPrompt,
                     kConnected + kUnreachable, kFailedExitStatus},
        ExitPathCase{"EnterBootloaderFailed_Refused", kOneBlock, With(kApplication27, "PAVO7_EMU_REFUSE_WRITE", "1"),
                     kBanner + kCurrent27 + kPrompt, kConnected + kEnterBootloaderFailed, kFailedExitStatus},
        // Another program deletes the image as the update starts.
        ExitPathCase{"ImageUnreadable_Vanished", kOneBlock, With(kApplication27, "PAVO7_EMU_VANISH", "PAVO7.bin"),
                     kBanner + kCurrent27 + Updating(5) + kPrompt, kConnected + kInputNotFound + kWaitsInBootloader,
                     kFailedExitStatus},
        ExitPathCase{"TransferFailed_UnpluggedAtBlockIndex", kTwoBlocks,
                     With(kApplication27, "PAVO7_EMU_UNPLUG_AT", "1:index"),
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kBlockIndexFailed + kWaitsInBootloader, kFailedExitStatus},
        ExitPathCase{"TransferFailed_UnpluggedMidBlock", kTwoBlocks, With(kApplication27, "PAVO7_EMU_UNPLUG_AT", "1:3"),
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, kFailedExitStatus},
        // The controller is busy as packet 4 of block 1 (data write 40) arrives: the bridge
        // reports its address not acknowledged, and the update stops there.
        ExitPathCase{"TransferFailed_PacketNotAcknowledged", kTwoBlocks,
                     With(kApplication27, "PAVO7_EMU_NACK_WRITE", "40"),
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, kFailedExitStatus},
        ExitPathCase{"ExitBootloaderFailed_Refused", kOneBlock,
                     With(kApplication27, "PAVO7_EMU_REFUSE_WRITE", kExitBootloaderWrite),
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kExitBootloaderFailed + kWaitsInBootloader, kFailedExitStatus},
        ExitPathCase{"Updated", kOneBlock, kApplication27,
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + Updated(5) + kPrompt, kConnected, 0},
        ExitPathCase{"Updated_FromTheBootloader", kOneBlock, {{"PAVO7_EMU_START", "bootloader"}},
                     kBanner + kAlreadyInBootloader + Updating(5) + kProgressOfOne + Updated(5) + kPrompt,
                     kConnected, 0}),
    [](const testing::TestParamInfo<ExitPathCase> &info) { return info.param.name; });

// The text-mode translation itself, spelled out byte for byte.
TEST(WineConsoleTest, TextModeAddsACarriageReturnBeforeEveryLineFeed) {
    const WineFinished refused = RunUnderWine({kOneBlock, With(kApplication27, "PAVO7_EMU_PRODUCT", "CP2112")});
    EXPECT_EQ(refused.out, "VELMORAND PAVO-7 FW UPDATE\r\n");
    EXPECT_EQ(refused.err, "PAVO-7 Not Connected\r\r\n");

    const WineFinished updated = RunUnderWine({kOneBlock, kApplication27});
    EXPECT_THAT(updated.out, testing::HasSubstr("Progress: 00 %\rUpdated succesfully to FW version 1.5\r\n\r\n"));
}

// ---- What a completed update leaves in the unit ----

class WineFlashTest : public testing::TestWithParam<std::vector<uint8_t>> {};

TEST_P(WineFlashTest, HoldsTheImageThenErasedBytes) {
    const std::vector<uint8_t> &image = GetParam();
    const WineFinished run = RunUnderWine({image, kApplication27});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(run.flash.size(), kFlashSize);
    std::vector<uint8_t> expected = image;
    expected.resize(kFlashSize, 0xFF);
    EXPECT_TRUE(run.flash == expected) << "first difference at byte "
                                       << std::mismatch(run.flash.begin(), run.flash.end(), expected.begin()).first -
                                              run.flash.begin();
    const auto summary = Summary(run.summary);
    EXPECT_EQ(summary.at("lost_commands"), "0") << "the pacing let a command arrive while the controller was busy";
    EXPECT_EQ(summary.at("rejected_commands"), "0");
    EXPECT_EQ(summary.at("mode"), "application");
    EXPECT_EQ(summary.at("version"), "1." + std::to_string(image[0]));
}

INSTANTIATE_TEST_SUITE_P(Images, WineFlashTest,
                         testing::Values(Image(1, 0x07), Image(513), TextModeTrapImage()),
                         [](const testing::TestParamInfo<std::vector<uint8_t>> &info) {
                             return "Bytes" + std::to_string(info.param.size());
                         });

// A bench of three units (PAVO7_EMU_UNITS): two programs, each with its own copy of the emulated
// host library, update units 1 and 2 at the same time; each unit's flash holds the image, and
// unit 0, which neither opened, has no files. The units' files are named after the run's with
// "-k" after them (summary.txt-1, flash.bin-1 ...).
TEST(WineUnitsTest, TwoProgramsUpdateTwoUnitsSideBySide) {
    WineFolder folder;
    PutImage(folder, kThreeBlocks);
    const WineScenario scenario{std::nullopt, {{"PAVO7_EMU_UNITS", "3"}, {"PAVO7_EMU_STATE_FILE", "unit.state"}}};
    const std::string exe = WindowsExe().filename().string();
    int secondStatus = -1;
    std::thread second([&] { secondStatus = RunToEnd(folder, {exe, "--serial", "0057463B-2"}, scenario, "unit2"); });
    const int firstStatus = RunToEnd(folder, {exe, "--serial", "0057463B-1"}, scenario, "unit1");
    second.join();
    EXPECT_EQ(firstStatus, 0) << ReadFile(folder.path() / "unit1.err");
    EXPECT_EQ(secondStatus, 0) << ReadFile(folder.path() / "unit2.err");
    std::vector<uint8_t> expected = kThreeBlocks;
    expected.resize(kFlashSize, 0xFF);
    for (const char *unit : {"1", "2"}) {
        const std::string flash = ReadFile(folder.path() / (std::string("flash.bin-") + unit));
        EXPECT_TRUE(std::vector<uint8_t>(flash.begin(), flash.end()) == expected) << "unit " << unit;
        const auto summary = Summary(ReadFile(folder.path() / (std::string("summary.txt-") + unit)));
        EXPECT_EQ(summary.at("lost_commands"), "0") << "unit " << unit;
        EXPECT_EQ(summary.at("version"), "1.5") << "unit " << unit;
    }
    for (const char *file : {"summary.txt", "flash.bin", "unit.state"}) {
        EXPECT_FALSE(std::filesystem::exists(folder.path() / file)) << file << ": unit 0 was taken up";
    }
}

// The station over the chip maker's library: a line of two units plugged in half a second apart
// (each taken away half a second after its update), each found as it is plugged in and updated
// by a worker that loads the library as the station does.
TEST(WineUnitsTest, StationUpdatesEachUnitOfALineAsItIsPluggedIn) {
    WineFolder folder;
    PutImage(folder, kThreeBlocks);
    const WineScenario scenario{std::nullopt,
                                {{"PAVO7_EMU_UNITS", "2"},
                                 {"PAVO7_EMU_ARRIVE_EVERY", "0.5"},
                                 {"PAVO7_EMU_LEAVE", "0.5"},
                                 {"PAVO7_EMU_STATE_FILE", "unit.state"}}};
    EXPECT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), "--station=2"}, scenario, "station"), 0)
        << ReadFile(folder.path() / "station.err");
    const std::string err = ReadFile(folder.path() / "station.err");
    for (const std::string serial : {"0057463B", "0057463B-1"}) {
        EXPECT_NE(err.find(serial + "  updated: unplug it\r\n"), std::string::npos) << err;
    }
    EXPECT_NE(err.find("Updated 2, failed 0, in progress 0, "), std::string::npos) << err;
    std::vector<uint8_t> expected = kThreeBlocks;
    expected.resize(kFlashSize, 0xFF);
    for (const char *suffix : {"", "-1"}) {
        const std::string flash = ReadFile(folder.path() / (std::string("flash.bin") + suffix));
        EXPECT_TRUE(std::vector<uint8_t>(flash.begin(), flash.end()) == expected) << "unit" << suffix;
    }
}

// ---- Image paths in any script ----

// Windows hands a program its arguments in their ANSI form too, in one code page, which cannot
// hold a Cyrillic and a Chinese name at once; pavo7-update.exe reads the wide form. The image is
// found in a folder named in Cyrillic or in Chinese, named on the command line relative to the
// working folder or as a drop onto pavo7-update.exe names it, by its full path; and by a file
// name outside ASCII. No PAVO7.bin lies beside the program.
struct ImagePathCase {
    const char *name;
    std::string folder;  // beside pavo7-update.exe; empty: its own folder
    std::string file;
    bool dropped;        // named by its full path
};

void PrintTo(const ImagePathCase &c, std::ostream *os) { *os << c.name; }

class WineImagePathTest : public testing::TestWithParam<ImagePathCase> {};

TEST_P(WineImagePathTest, UpdateInstallsTheNamedImage) {
    const ImagePathCase &c = GetParam();
    WineFolder folder;
    const std::filesystem::path imageFolder = folder.path() / c.folder;
    std::filesystem::create_directories(imageFolder);
    const std::vector<uint8_t> image = Image(513, 9);
    WriteFile(imageFolder / c.file, std::string(image.begin(), image.end()));
    const std::string argument =
        c.dropped ? WindowsPath(imageFolder / c.file) : (c.folder.empty() ? c.file : c.folder + "\\" + c.file);

    ASSERT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), argument}, {std::nullopt, kApplication27}, "updater"),
              0)
        << ReadFile(folder.path() / "updater.err");
    EXPECT_EQ(ReadFile(folder.path() / "updater.out"),
              TextMode(kBanner + kCurrent27 + Updating(9) + "Progress: 00 %\rProgress: 50 %\r" + Updated(9) + kPrompt));
    EXPECT_EQ(ReadFile(folder.path() / "updater.err"), TextMode(kEmulatedNotice + kConnected));
    const std::string flash = ReadFile(folder.path() / "flash.bin");
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_EQ(flash.substr(0, image.size()), std::string(image.begin(), image.end()));
    EXPECT_EQ(flash.find_first_not_of('\xFF', image.size()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, WineImagePathTest,
    testing::Values(ImagePathCase{"CyrillicFolderNamed", "Прошивка", "PAVO7.bin", false},
                    ImagePathCase{"CyrillicFolderDropped", "Прошивка", "PAVO7.bin", true},
                    ImagePathCase{"ChineseFolderNamed", "固件", "PAVO7.bin", false},
                    ImagePathCase{"ChineseFolderDropped", "固件", "PAVO7.bin", true},
                    ImagePathCase{"FileNameOutsideAscii", "", "Ελληνικά прошивка 固件 1.9.bin", false}),
    [](const testing::TestParamInfo<ImagePathCase> &info) { return info.param.name; });

// The program's own lines that name what the operator gave reach a file as UTF-8: a folder named
// as the image, and a serial number that no bridge has.
TEST(WineImagePathTest, LinesNamingTheArgumentsCarryThemAsUtf8) {
    WineFolder folder;
    std::filesystem::create_directories(folder.path() / "固件 Прошивка");
    const std::string named = WindowsPath(folder.path() / "固件 Прошивка");
    EXPECT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), named}, {std::nullopt, kApplication27}, "folder"),
              kFailedExitStatus);
    EXPECT_EQ(ReadFile(folder.path() / "folder.out"), TextMode(kBanner + kPrompt));
    EXPECT_EQ(ReadFile(folder.path() / "folder.err"),
              TextMode(kImageNotFound + named + " is a folder, not a regular file.\n"));

    PutImage(folder, kOneBlock);
    EXPECT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), "--serial", "Серия-7"},
                       {std::nullopt, kApplication27}, "serial"),
              kFailedExitStatus);
    EXPECT_EQ(ReadFile(folder.path() / "serial.err"),
              TextMode(kEmulatedNotice + "No bridge with serial number Серия-7 is attached.\n" + kOpenFailed));
}

// ---- Pacing ----

struct LoggedWrite {
    double ms;
    std::string bytes;
};

// The data writes that reached the emulated bridge, with their times, from the unit's log.
std::vector<LoggedWrite> BridgeWrites(const std::string &log) {
    static const std::regex kWrite(R"(^\s*([0-9.]+) ms  bridge: write to 0x[0-9a-f]{2} \[([0-9a-f ]+)\], bus)");
    std::vector<LoggedWrite> writes;
    std::istringstream lines(log);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, kWrite)) {
            writes.push_back({std::stod(match[1].str()), match[2].str()});
        }
    }
    return writes;
}

// Wine's Sleep rests on the Linux kernel's timers, not on Windows' timer tick, so this shows
// that the pauses are never shorter than asked; how much longer they would be on Windows it
// cannot show.
TEST(WinePacingTest, PausesAreNeverShorterThanAsked) {
    const WineFinished run = RunUnderWine({Image(513), kApplication27});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<LoggedWrite> writes = BridgeWrites(run.unitLog);
    ASSERT_EQ(writes.size(), 1u + 2u * 33u + 1u) << run.unitLog;
    for (size_t i = 0; i + 1 < writes.size(); ++i) {
        EXPECT_GE(writes[i + 1].ms - writes[i].ms, 5.0) << "after write " << i;
    }
    // EnterBootloader, then 5 ms, 1000 ms and 50 ms before the first block is chosen.
    EXPECT_EQ(writes[1].bytes, "01 00");
    EXPECT_GE(writes[1].ms - writes[0].ms, 1055.0);
    // The last packet of block 0, then 5 ms and 50 ms before block 1 is chosen.
    EXPECT_EQ(writes[34].bytes, "01 01");
    EXPECT_GE(writes[34].ms - writes[33].ms, 55.0);
}

// ---- Timer resolution, followed through wine's relay trace of the calls into winmm, Sleep and
// WaitForSingleObject ----

// The pauses between commands wait on the stop event (WaitForSingleObject) while stops are held,
// and Sleep otherwise; a stop sets that event (SetEvent).
struct RelayedCall {
    std::string process;   // with WINEDEBUG's +pid, else empty
    std::string thread;
    double ms = -1;        // with WINEDEBUG's +timestamp: the tick count at the line, else -1
    std::string function;
    std::string handle;    // WaitForSingleObject's first argument, SetEvent's one; else empty
    std::string argument;  // the time-out: Sleep's one argument, WaitForSingleObject's second
    std::string result;    // its return value; empty while it has not returned
};

struct Relay {
    std::vector<RelayedCall> calls;               // in order
    std::map<std::string, std::string> returned;  // function -> return value, of its last return
    std::string programErr;                       // standard error without the trace
};

Relay SplitRelay(const std::string &err) {
    // Each trace line begins with the tick count in s.ms (+timestamp), the process (+pid) and the
    // thread, each in hex and followed by a colon.
    static const std::string kHeader = R"(^(?:\s*([0-9]+\.[0-9]{3}):)?(?:([0-9a-f]{4}):)?([0-9a-f]{4}):)";
    static const std::regex kTrace(kHeader);
    static const std::string kFunction =
        R"((winmm\.time\w+Period|KERNEL32\.Sleep|KERNEL32\.WaitForSingleObject|KERNEL32\.SetEvent))";
    // Then the function and its arguments (the last one apart), or its return value.
    static const std::regex kCall(kHeader + "Call " + kFunction + R"(\((?:([0-9a-f]*),)?([0-9a-f]*)\))");
    static const std::regex kReturn(kHeader + "Ret  " + kFunction + R"(\(\) retval=([0-9a-f]+))");
    Relay relay;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        std::smatch match;
        if (std::regex_search(line, match, kCall)) {
            RelayedCall call;
            call.ms = match[1].matched ? std::stod(match[1].str()) * 1000 : -1;
            call.process = match[2].str();
            call.thread = match[3].str();
            call.function = match[4].str();
            call.handle = match[5].matched ? match[5].str() : "";
            call.argument = match[6].str();
            if (call.function == "KERNEL32.SetEvent") {
                call.handle = call.argument;
                call.argument.clear();
            }
            relay.calls.push_back(call);
        } else if (std::regex_search(line, match, kReturn)) {
            relay.returned[match[4].str()] = match[5].str();
            for (auto call = relay.calls.rbegin(); call != relay.calls.rend(); ++call) {
                if (call->process == match[2].str() && call->thread == match[3].str() &&
                    call->function == match[4].str() && call->result.empty()) {
                    call->result = match[5].str();
                    break;
                }
            }
        } else if (!std::regex_search(line, kTrace)) {
            relay.programErr += line;
        }
        start = end;
    }
    return relay;
}

class WineTimerResolutionTest : public testing::TestWithParam<ExitPathCase> {};

// 1 ms timer resolution is requested before the first pause and given back after the last, on
// every exit path.
TEST_P(WineTimerResolutionTest, IsHeldForTheWholeRun) {
    const ExitPathCase &c = GetParam();
    WineScenario scenario{c.image, c.unit};
    scenario.wineDebug = "-all,+relay";
    const WineFinished run = RunUnderWine(scenario);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, TextMode(c.out));
    Relay relay = SplitRelay(run.err);
    // Wine's trace comes first, so the emulated unit's notice is still there when it was used.
    EXPECT_EQ(relay.programErr, TextMode((c.image ? kEmulatedNotice : "") + c.err));

    // Wine's own processes and threads (started with the same WINEDEBUG) are traced as well, and on
    // a loaded machine their waits fall anywhere among the program's: only the calls of the
    // program's thread, the one that asks for the resolution, count.
    const auto begin = std::find_if(relay.calls.begin(), relay.calls.end(), [](const RelayedCall &call) {
        return call.function == "winmm.timeBeginPeriod";
    });
    ASSERT_NE(begin, relay.calls.end()) << "timeBeginPeriod was never called\n" << run.err.substr(0, 4000);
    const std::string programThread = begin->thread;
    relay.calls.erase(std::remove_if(relay.calls.begin(), relay.calls.end(),
                                     [&](const RelayedCall &call) { return call.thread != programThread; }),
                      relay.calls.end());
    ASSERT_GE(relay.calls.size(), 2u) << run.err.substr(0, 4000);
    EXPECT_EQ(relay.calls.front().function, "winmm.timeBeginPeriod");
    EXPECT_EQ(relay.calls.front().argument, "00000001");
    EXPECT_EQ(relay.calls.back().function, "winmm.timeEndPeriod");
    EXPECT_EQ(relay.calls.back().argument, "00000001");
    for (size_t i = 1; i + 1 < relay.calls.size(); ++i) {
        EXPECT_THAT(relay.calls[i].function, testing::AnyOf("KERNEL32.Sleep", "KERNEL32.WaitForSingleObject"))
            << "call " << i;
    }
    EXPECT_EQ(relay.returned["winmm.timeBeginPeriod"], "00000000") << "TIMERR_NOERROR";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WineTimerResolutionTest,
    testing::Values(
        ExitPathCase{"ImageMissing", std::nullopt, kApplication27, kBanner + kPrompt, kImageNotFound,
                     kFailedExitStatus},
        ExitPathCase{"NotAPavo7_OtherProduct", kOneBlock, With(kApplication27, "PAVO7_EMU_PRODUCT", "CP2112"),
                     kBanner, kNotConnected, kFailedExitStatus},
        ExitPathCase{"TransferFailed_UnpluggedMidBlock", kTwoBlocks, With(kApplication27, "PAVO7_EMU_UNPLUG_AT", "1:3"),
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, kFailedExitStatus},
        ExitPathCase{"ExitBootloaderFailed_Refused", kOneBlock,
                     With(kApplication27, "PAVO7_EMU_REFUSE_WRITE", kExitBootloaderWrite),
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kExitBootloaderFailed + kWaitsInBootloader, kFailedExitStatus},
        ExitPathCase{"Updated", kOneBlock, kApplication27,
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + Updated(5) + kPrompt, kConnected, 0}),
    [](const testing::TestParamInfo<ExitPathCase> &info) { return info.param.name; });

// The update's fixed pauses as the program asks for them: 5 ms after EnterBootloader (a Sleep:
// stops are not held yet), 1000 ms before the first block and 50 ms before the block (waits on
// the stop event that end by their time-out, WAIT_TIMEOUT). The 34 confirmed writes pause until
// instants (the end of the write on the bus, then 5 ms after the write), in Sleeps of at most
// 4 ms; those, and the emulated unit's own short waits inside the test DLL, are not counted.
TEST(WineTimerResolutionTest, EveryPauseIsASleepOfTheAskedLength) {
    WineScenario scenario{kOneBlock, kApplication27};
    scenario.wineDebug = "-all,+relay";
    const Relay relay = SplitRelay(RunUnderWine(scenario).err);
    const std::set<std::string> pauseLengths = {"00000005", "00000032", "000003e8"};
    std::map<std::string, int> pauses;
    for (const RelayedCall &call : relay.calls) {
        if (pauseLengths.count(call.argument) != 0) {
            ++pauses[call.function + " " + call.argument + " " + call.result];
        }
    }
    EXPECT_EQ(pauses, (std::map<std::string, int>{{"KERNEL32.Sleep 00000005 00000000", 1},
                                                  {"KERNEL32.WaitForSingleObject 00000032 00000102", 1},
                                                  {"KERNEL32.WaitForSingleObject 000003e8 00000102", 1}}));
}

// A bench (--all) and a station start a worker per unit, each a process that holds the fine timer
// for its own update; their own process, which only lists bridges and waits, holds none, so that a
// station waiting for units all day leaves the machine's timer as it is. Wine's +pid tells the
// processes apart: exactly one per unit asks for the fine timer, and gives it back.
struct OwnProcessCase {
    std::string name;
    std::string option;
    Variables unit;
};

void PrintTo(const OwnProcessCase &c, std::ostream *os) { *os << c.name; }

class WineTimerOfABenchTest : public testing::TestWithParam<OwnProcessCase> {};

TEST_P(WineTimerOfABenchTest, IsHeldByEachWorkerAloneForItsUpdate) {
    const OwnProcessCase &c = GetParam();
    WineFolder folder;
    PutImage(folder, kOneBlock);
    WineScenario scenario{std::nullopt, c.unit};
    scenario.wineDebug = "-all,+pid,+relay";
    // Exit status 0: both units updated.
    EXPECT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), c.option}, scenario, "bench"), 0)
        << ReadFile(folder.path() / "bench.err").substr(0, 4000);
    const Relay relay = SplitRelay(ReadFile(folder.path() / "bench.err"));
    std::map<std::string, std::vector<std::string>> byProcess;
    for (const RelayedCall &call : relay.calls) {
        if (call.function == "winmm.timeBeginPeriod" || call.function == "winmm.timeEndPeriod") {
            byProcess[call.process].push_back(call.function + " " + call.argument);
        }
    }
    EXPECT_EQ(byProcess.size(), 2u) << "processes that asked for the fine timer, one per unit's worker";
    for (const auto &[process, calls] : byProcess) {
        EXPECT_EQ(calls, (std::vector<std::string>{"winmm.timeBeginPeriod 00000001", "winmm.timeEndPeriod 00000001"}))
            << "process " << process;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WineTimerOfABenchTest,
    testing::Values(OwnProcessCase{"All", "--all", {{"PAVO7_EMU_UNITS", "2"}, {"PAVO7_EMU_STATE_FILE", "unit.state"}}},
                    OwnProcessCase{"Station",
                                   "--station=2",
                                   {{"PAVO7_EMU_UNITS", "2"},
                                    {"PAVO7_EMU_ARRIVE_EVERY", "0.5"},
                                    {"PAVO7_EMU_LEAVE", "0.5"},
                                    {"PAVO7_EMU_STATE_FILE", "unit.state"}}}),
    [](const testing::TestParamInfo<OwnProcessCase> &info) { return info.param.name; });

// ---- What the console shows ----

// The lines on the screen of a terminal that shows `written`: what wine's console host writes to
// the terminal behind a console, with its cursor moves and erasures applied (CSI n C forward,
// CSI row;col H to a place, CSI K erase to the line's end; others, such as hiding and showing
// the cursor, change nothing shown). Each UTF-8 character takes one cell; trailing spaces are
// dropped.
std::vector<std::string> ScreenLines(const std::string &written) {
    std::vector<std::vector<std::string>> rows(1);
    size_t row = 0;
    size_t column = 0;
    const auto put = [&](const std::string &cell) {
        std::vector<std::string> &line = rows[row];
        if (line.size() <= column) {
            line.resize(column + 1, " ");
        }
        line[column++] = cell;
    };
    for (size_t i = 0; i < written.size();) {
        const unsigned char c = static_cast<unsigned char>(written[i]);
        if (c == 0x1B && i + 1 < written.size() && written[i + 1] == '[') {
            size_t end = i + 2;
            while (end < written.size() && (written[end] < 0x40 || written[end] > 0x7E)) {
                ++end;
            }
            if (end == written.size()) {
                break;
            }
            const std::string parameters = written.substr(i + 2, end - i - 2);
            const int first = parameters.empty() || parameters[0] == '?' ? 0 : std::atoi(parameters.c_str());
            switch (written[end]) {
            case 'C':
                column += first > 0 ? static_cast<size_t>(first) : 1;
                break;
            case 'K':
                rows[row].resize(std::min(rows[row].size(), column));
                break;
            case 'H': {
                const size_t semicolon = parameters.find(';');
                row = first > 0 ? static_cast<size_t>(first - 1) : 0;
                const int col = semicolon == std::string::npos ? 1 : std::atoi(parameters.c_str() + semicolon + 1);
                column = col > 0 ? static_cast<size_t>(col - 1) : 0;
                rows.resize(std::max(rows.size(), row + 1));
                break;
            }
            default:
                break;
            }
            i = end + 1;
        } else if (c == '\r') {
            column = 0;
            ++i;
        } else if (c == '\n') {
            rows.resize(std::max(rows.size(), ++row + 1));
            column = 0;
            ++i;
        } else if (c < 0x20) {
            ++i;
        } else {
            size_t length = 1;
            while (i + length < written.size() && (static_cast<unsigned char>(written[i + length]) & 0xC0) == 0x80) {
                ++length;
            }
            put(written.substr(i, length));
            i += length;
        }
    }
    std::vector<std::string> lines;
    for (const std::vector<std::string> &cells : rows) {
        std::string line;
        for (const std::string &cell : cells) {
            line += cell;
        }
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    return lines;
}

// Runs `arguments` under wine with standard input, output and error on one terminal, as a console
// window shows them; presses a key at the prompt. Returns the lines on the screen at the end.
std::vector<std::string> RunOnConsole(const WineFolder &folder, const std::vector<std::string> &arguments,
                                      const Variables &unit, std::optional<int> *exitStatus) {
    RunningWine run(folder, arguments, {std::nullopt, unit}, RunningWine::Input::kTerminalForAll, "console");
    std::string shown;
    bool keyPressed = false;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool ended = run.HasExited();
        shown += run.TerminalOutput();
        if (ended) {
            break;
        }
        const std::vector<std::string> lines = ScreenLines(shown);
        if (!keyPressed && std::find(lines.begin(), lines.end(), "Press any key to exit.") != lines.end()) {
            run.PressKey('k');
            keyPressed = true;
        }
        std::this_thread::sleep_for(20ms);
    }
    *exitStatus = run.WaitForExit(kHangGuard);
    return ScreenLines(shown);
}

// The lines from `first` to the prompt; empty when either is not there. The key pressed at the
// prompt may show after it: the terminal echoes a key that comes before the program has turned
// echo off, which on a loaded machine it sometimes does. The prompt is returned without it.
std::vector<std::string> FromToThePrompt(const std::vector<std::string> &lines, const std::string &first) {
    const std::string kPromptLine = "Press any key to exit.";
    const auto from = std::find(lines.begin(), lines.end(), first);
    const auto prompt = std::find_if(from, lines.end(), [&](const std::string &line) {
        return line == kPromptLine || line == kPromptLine + "k";
    });
    if (prompt == lines.end()) {
        return {};
    }
    std::vector<std::string> shown(from, prompt);
    shown.push_back(kPromptLine);
    return shown;
}

// On a console a failure after the progress line is written below it, so that the operator
// still reads how far the update came; a completed update writes its line over the last report.
TEST(WineConsoleTest, AFailureAfterTheProgressLineIsShownBelowIt) {
    WineFolder folder;
    PutImage(folder, Image(5 * 512));
    const std::vector<std::string> updater = {WindowsExe().filename().string()};
    // Data write 104: packet 2 of block 3, after the progress line of block 2 (40 %).
    std::optional<int> exitStatus;
    const std::vector<std::string> failed =
        RunOnConsole(folder, updater, With(kApplication27, "PAVO7_EMU_NACK_WRITE", "104"), &exitStatus);
    EXPECT_EQ(exitStatus, kFailedExitStatus);
    EXPECT_EQ(FromToThePrompt(failed, "Progress: 40 %"),
              (std::vector<std::string>{"Progress: 40 %", "ERROR: Could not ISP_Update.",
                                        kWaitsInBootloader.substr(0, kWaitsInBootloader.size() - 1),
                                        "Press any key to exit."}))
        << testing::PrintToString(failed);

    const std::vector<std::string> updated = RunOnConsole(folder, updater, kApplication27, &exitStatus);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(FromToThePrompt(updated, "Updated succesfully to FW version 1.5"),
              (std::vector<std::string>{"Updated succesfully to FW version 1.5", "",
                                        "Remove the USB cable and then unplug/replug power cable to reboot the system",
                                        "", "Press any key to exit."}))
        << testing::PrintToString(updated);
    EXPECT_EQ(std::count_if(updated.begin(), updated.end(),
                            [](const std::string &line) { return line.rfind("Progress:", 0) == 0; }),
              0)
        << "the success line takes the progress line's place";
}

// A path outside ASCII in the program's own lines shows on the console as it is, whatever the
// console's code page: here 437, which has neither Cyrillic nor Chinese letters.
TEST(WineConsoleTest, APathShowsWhateverTheCodePage) {
    WineFolder folder;
    std::filesystem::create_directories(folder.path() / "固件-Прошивка");
    std::optional<int> exitStatus;
    const std::vector<std::string> lines =
        RunOnConsole(folder, {"cmd", "/c", "chcp 437 >nul & pavo7-update.exe 固件-Прошивка"}, kApplication27, &exitStatus);
    EXPECT_EQ(FromToThePrompt(lines, "ERROR: Update file not found."),
              (std::vector<std::string>{"ERROR: Update file not found.",
                                        "固件-Прошивка is a folder, not a regular file.", "Press any key to exit."}))
        << testing::PrintToString(lines);
}

// ---- Key waits ----

class WineKeyWaitTest : public testing::Test {
protected:
    WineFolder folder_;
    const std::vector<std::string> updater_ = {WindowsExe().filename().string()};
};

// A run that ends in a key wait, fed through a pipe: the wait follows the run's last line, holds
// the program, and one byte ends it.
struct KeyWaitCase {
    const char *name;
    std::optional<std::vector<uint8_t>> image;
    Variables unit;
    std::string lastLine;                  // as written, on either stream; the wait follows it
    std::optional<std::string> outWaiting;  // standard output while it waits, where the case says
};

void PrintTo(const KeyWaitCase &c, std::ostream *os) { *os << c.name; }

class WineKeyWaitPipeTest : public testing::TestWithParam<KeyWaitCase> {
protected:
    WineFolder folder_;
    const std::vector<std::string> updater_ = {WindowsExe().filename().string()};
};

TEST_P(WineKeyWaitPipeTest, WaitsForOneByte) {
    const KeyWaitCase &c = GetParam();
    PutImage(folder_, c.image);
    RunningWine run(folder_, updater_, {std::nullopt, c.unit}, RunningWine::Input::kPipe, "updater");
    ASSERT_TRUE(run.WaitForOutput(TextMode(c.lastLine), kHangGuard));
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited());
    if (c.outWaiting) {
        EXPECT_EQ(run.Out(), TextMode(*c.outWaiting));
    }
    run.PressKey('k');
    EXPECT_EQ(run.WaitForExit(kHangGuard), kFailedExitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WineKeyWaitPipeTest,
    testing::Values(
        KeyWaitCase{"ImageMissing_Prompt", std::nullopt, kApplication27, kPrompt, kBanner + kPrompt},
        // Another product: the wait comes without the prompt.
        KeyWaitCase{"OtherProduct_NoPrompt", kOneBlock, With(kApplication27, "PAVO7_EMU_PRODUCT", "CP2112"),
                    kNotConnected, kBanner},
        KeyWaitCase{"ExitFromBootloaderRefused_Prompt", kOneBlock,
                    With(kApplication27, "PAVO7_EMU_REFUSE_WRITE", kExitBootloaderWrite), kPrompt, std::nullopt}),
    [](const testing::TestParamInfo<KeyWaitCase> &info) { return info.param.name; });

TEST(WineKeyWaitEndOfInputTest, EndOfInputEndsEveryKeyWait) {
    WineScenario missing{std::nullopt, kApplication27};
    missing.input = "";
    EXPECT_EQ(RunUnderWine(missing).exitStatus, kFailedExitStatus);
    WineScenario updated{kOneBlock, kApplication27};
    updated.input = "";
    EXPECT_EQ(RunUnderWine(updated).exitStatus, 0);
}

// With a terminal as standard input wine gives the program a console. A console in its usual
// line mode would hand over nothing before Enter; the key wait takes the one key at once.
TEST_F(WineKeyWaitTest, ConsoleTakesOneKeyWithoutEnterAndIsRestored) {
    PutImage(folder_, std::nullopt);
    RunningWine run(folder_, updater_, {std::nullopt, kApplication27}, RunningWine::Input::kTerminal, "updater");
    const termios before = run.TerminalSettings();
    ASSERT_TRUE(run.WaitForOutput(TextMode(kPrompt), kHangGuard));
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited());
    run.PressKey('x');
    EXPECT_EQ(run.WaitForExit(kHangGuard), kFailedExitStatus);
    const termios after = run.TerminalSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// ---- Ctrl+C on the console ----

// One run of pavo7-update.exe under console_interrupt.exe (tests/wine/windows_side/), which starts
// it on its console, waits until the emulated unit has removed a marker file as EnterBootloader
// arrives, then `delayMs` more, and sends CTRL_C_EVENT. Wine's relay trace carries the tick
// count and the process of each call.
struct InterruptedRun {
    WineFinished run;  // its err with wine's trace
    Relay relay;
};

InterruptedRun InterruptInTheConsole(const std::string &delayMs) {
    WineFolder folder;
    PutImage(folder, kTwoBlocks);
    std::filesystem::copy_file(WineTestFolder() / "console_interrupt.exe", folder.path() / "console_interrupt.exe");
    constexpr char kMarker[] = "bootloader-entered.marker";
    WriteFile(folder.path() / kMarker, "removed by the emulated unit as EnterBootloader arrives\n");
    WineScenario scenario{std::nullopt, With(kApplication27, "PAVO7_EMU_VANISH", kMarker)};
    scenario.wineDebug = "-all,+timestamp,+pid,+relay";
    // A terminal as standard input: wine gives the programs a console, which the event needs.
    RunningWine running(folder, {"console_interrupt.exe", kMarker, delayMs, WindowsExe().filename().string()},
                        scenario, RunningWine::Input::kTerminal, "interrupted");
    InterruptedRun interrupted;
    interrupted.run.exitStatus = running.WaitForExit(kHangGuard).value_or(-1);
    interrupted.run.out = running.Out();
    interrupted.run.err = running.Err();
    interrupted.run.unitLog = ReadFile(folder.path() / "unit.log");
    interrupted.run.summary = ReadFile(folder.path() / "summary.txt");
    interrupted.relay = SplitRelay(interrupted.run.err);
    return interrupted;
}

// Ctrl+C pressed in the program's console during the 1000 ms pause before the first block ends
// the pause at once, as a stop signal does on Linux: nothing more is sent, the operator is told
// that the unit waits in its bootloader, and the program ends with -1 without a key wait.
//
// Whether the event reaches the program within the pause is up to wine and the machine's load,
// so each run is judged by what its trace shows. The pause's wait on the stop event (1000 ms,
// 0x3e8) and the handler's SetEvent on that event, both of the program's process, give the
// instants: when SetEvent was called at least 100 ms before the wait's time-out, the wait must
// have ended on it (WAIT_OBJECT_0), and the 50 ms pause after it must not be waited. A run in
// which the event came later (or before the pause) says nothing of the pause, and is run again.
TEST(WineConsoleControlTest, CtrlCEndsThePauseBeforeTheFirstBlock) {
    constexpr int kRuns = 5;
    constexpr double kPauseMs = 1000;
    constexpr double kMarginMs = 100;
    bool judged = false;
    for (int attempt = 1; attempt <= kRuns && !judged; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt));
        // 300 ms after EnterBootloader: its 5 ms pause and the image's reading are over.
        const InterruptedRun interrupted = InterruptInTheConsole("300");
        const WineFinished &run = interrupted.run;
        ASSERT_EQ(run.exitStatus, kFailedExitStatus) << run.err.substr(0, 4000);

        // Whenever the stop came, nothing is sent after EnterBootloader, and the operator is told.
        static const std::regex kReport(R"(console_interrupt: sent=1 exit_after_ms=[0-9]+\r\n$)");
        std::smatch report;
        const Relay &relay = interrupted.relay;
        ASSERT_TRUE(std::regex_search(relay.programErr, report, kReport)) << relay.programErr;
        EXPECT_EQ(relay.programErr.substr(0, report.position(0)),
                  TextMode(kEmulatedNotice + kConnected + kWaitsInBootloader));
        EXPECT_EQ(run.out, TextMode(kBanner + kCurrent27 + Updating(5))) << "no progress line, no prompt";
        const std::vector<LoggedWrite> writes = BridgeWrites(run.unitLog);
        ASSERT_EQ(writes.size(), 1u) << run.unitLog;
        EXPECT_EQ(Summary(run.summary).at("mode"), "bootloader");

        // The pause, and the stop's SetEvent on the event it waits on.
        const auto pause = std::find_if(relay.calls.begin(), relay.calls.end(), [](const RelayedCall &call) {
            return call.argument == "000003e8";
        });
        if (pause == relay.calls.end()) {
            std::cout << "[ run " << attempt << " ] the stop came before the pause began: run again\n";
            continue;
        }
        ASSERT_EQ(pause->function, "KERNEL32.WaitForSingleObject") << "the pause must wait on the stop event";
        ASSERT_GE(pause->ms, 0) << "no tick counts in the trace";
        const auto stop = std::find_if(relay.calls.begin(), relay.calls.end(), [&](const RelayedCall &call) {
            return call.function == "KERNEL32.SetEvent" && call.process == pause->process &&
                   call.handle == pause->handle;
        });
        ASSERT_NE(stop, relay.calls.end()) << "the stop never set the event the pause waits on";
        const double stopAfterMs = stop->ms - pause->ms;
        if (stopAfterMs > kPauseMs - kMarginMs) {
            std::cout << "[ run " << attempt << " ] the stop reached the program " << stopAfterMs
                      << " ms into the pause: run again\n";
            continue;
        }
        judged = true;
        std::cout << "[ run " << attempt << " ] the stop reached the program " << stopAfterMs
                  << " ms into the 1000 ms pause\n";
        EXPECT_EQ(pause->result, "00000000") << "WAIT_OBJECT_0: the stop ended the pause";
        // The program's thread waits no more: not the 50 ms pause after it, nor anything else.
        for (auto call = pause + 1; call != relay.calls.end(); ++call) {
            if (call->process == pause->process && call->thread == pause->thread) {
                EXPECT_TRUE(call->function != "KERNEL32.Sleep" && call->function != "KERNEL32.WaitForSingleObject")
                    << call->function << "(" << call->argument << ") after the stop";
            }
        }
    }
    EXPECT_TRUE(judged) << "in " << kRuns << " runs the Ctrl+C never reached the program within the pause";
}

// ---- The host library beside the program ----

// Without a usable SLABHIDtoSMBus.dll, where one lies in the program's folder or is asked for by
// --host-library, the program says which file it looked for and where, that it must be the 64-bit
// build, waits for a key and ends with -1.
struct LibraryCase {
    const char *name;
    std::string library;     // of the wine-test folder, copied as SLABHIDtoSMBus.dll; "" = none
    std::string garbage;     // written as SLABHIDtoSMBus.dll instead, when not empty
    std::string firstLine;   // what standard error begins with
    std::vector<std::string> options = {};  // before the image
};

void PrintTo(const LibraryCase &c, std::ostream *os) { *os << c.name; }

class WineHostLibraryTest : public testing::TestWithParam<LibraryCase> {};

TEST_P(WineHostLibraryTest, IsNamedAndTheProgramWaitsAndFails) {
    const LibraryCase &c = GetParam();
    WineFolder folder(c.library);
    if (!c.garbage.empty()) {
        WriteFile(folder.path() / "SLABHIDtoSMBus.dll", c.garbage);
    }
    PutImage(folder, kOneBlock);
    std::vector<std::string> arguments = {WindowsExe().filename().string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    RunningWine run(folder, arguments, {std::nullopt, kApplication27}, RunningWine::Input::kPipe, "updater");
    ASSERT_TRUE(run.WaitForOutput(TextMode(kPrompt), kHangGuard)) << run.Err();
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited());
    run.PressKey('k');
    EXPECT_EQ(run.WaitForExit(kHangGuard), kFailedExitStatus);
    EXPECT_EQ(run.Out(), TextMode(kPrompt)) << "nothing of an update";
    EXPECT_EQ(run.Err().rfind(c.firstLine, 0), 0u) << run.Err();
    EXPECT_NE(run.Err().find(TextMode("Put the 64-bit build of the CP2112 library SLABHIDtoSMBus.dll beside "
                                      "pavo7-update.exe.\n")),
              std::string::npos)
        << run.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, WineHostLibraryTest,
    testing::Values(LibraryCase{"Missing", "", "", "ERROR: SLABHIDtoSMBus.dll was not found in ",
                                {"--host-library", "SLABHIDtoSMBus.dll"}},
                    LibraryCase{"LackingAFunction", "emulated-pavo7-hostlib-lacking.dll", "", "ERROR: "},
                    LibraryCase{"NotAWindowsLibrary", "", "MZ but nothing more", "ERROR: "}),
    [](const testing::TestParamInfo<LibraryCase> &info) { return info.param.name; });

// The library a run uses, as --version names it: the chip maker's when its file lies in the
// program's folder, ours otherwise, and whichever --host-library names. A name the program does not
// know is refused, as other misuse is.
struct ChoiceCase {
    const char *name;
    std::string library;  // of the wine-test folder, copied as SLABHIDtoSMBus.dll; "" = none
    std::vector<std::string> options;
    int exitStatus;
    std::string out;  // without the version's line
};

void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

class WineHostLibraryChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(WineHostLibraryChoiceTest, VersionNamesTheLibraryARunUses) {
    const ChoiceCase &c = GetParam();
    WineFolder folder(c.library);
    std::vector<std::string> arguments = {WindowsExe().filename().string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("--version");
    EXPECT_EQ(RunToEnd(folder, arguments, {}, "version"), c.exitStatus);
    const std::string out = ReadFile(folder.path() / "version.out");
    if (c.exitStatus == 0) {
        EXPECT_EQ(out, TextMode(std::string("pavo7-update ") + PAVO7_VERSION + "\n" + c.out));
    } else {
        EXPECT_EQ(out, "");
        EXPECT_EQ(ReadFile(folder.path() / "version.err"),
                  TextMode("pavo7-update: host library not offered here: " + c.options.back() + "\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, WineHostLibraryChoiceTest,
    testing::Values(
        ChoiceCase{"NoDllBeside", "", {}, 0, "host library: built-in\n"},
        ChoiceCase{"DllBeside", "emulated-pavo7-hostlib.dll", {}, 0, "host library: SLABHIDtoSMBus.dll\n"},
        ChoiceCase{"BuiltInAsked", "emulated-pavo7-hostlib.dll", {"--host-library", "built-in"}, 0,
                   "host library: built-in\n"},
        ChoiceCase{"DllAskedWithoutOne", "", {"--host-library", "SLABHIDtoSMBus.dll"}, 0,
                   "host library: SLABHIDtoSMBus.dll\n"},
        ChoiceCase{"UnknownName", "", {"--host-library", "hidapi.dll"}, 2, ""}),
    [](const testing::TestParamInfo<ChoiceCase> &info) { return info.param.name; });

TEST(WineHostLibraryNamesTest, LackingFunctionIsNamed) {
    WineFolder folder("emulated-pavo7-hostlib-lacking.dll");
    PutImage(folder, kOneBlock);
    EXPECT_EQ(RunToEnd(folder, {WindowsExe().filename().string()}, {std::nullopt, kApplication27}, "updater"),
              kFailedExitStatus);
    EXPECT_NE(ReadFile(folder.path() / "updater.err").find("SLABHIDtoSMBus.dll lacks the function HidSmbus_WriteRequest."),
              std::string::npos)
        << ReadFile(folder.path() / "updater.err");
}

// ---- The image file's sharing ----

// Another program holds PAVO7.bin open for writing throughout the update. pavo7-update.exe opens
// it without denying others writing, so the update goes on; a program that denied writing is
// refused, which shows that wine enforces the sharing.
TEST(WineImageSharingTest, ImageOpensWhileAnotherProgramHoldsItForWriting) {
    WineFolder folder;
    const std::vector<uint8_t> image = Image(513);
    PutImage(folder, image);
    std::filesystem::copy_file(WineTestFolder() / "share_probe.exe", folder.path() / "share_probe.exe");

    RunningWine holder(folder, {"share_probe.exe", "hold", "PAVO7.bin"}, {}, RunningWine::Input::kPipe, "holder");
    ASSERT_TRUE(holder.WaitForOutput("held", kHangGuard)) << holder.Err();
    EXPECT_EQ(RunToEnd(folder, {"share_probe.exe", "deny-write", "PAVO7.bin"}, {}, "denier"), 1);

    EXPECT_EQ(RunToEnd(folder, {WindowsExe().filename().string()}, {std::nullopt, kApplication27}, "updater"), 0)
        << ReadFile(folder.path() / "updater.err");
    EXPECT_EQ(ReadFile(folder.path() / "updater.err"), TextMode(kEmulatedNotice + kConnected));
    const std::string flash = ReadFile(folder.path() / "flash.bin");
    EXPECT_EQ(flash.substr(0, image.size()), std::string(image.begin(), image.end()));

    holder.PressKey('k');
    EXPECT_EQ(holder.WaitForExit(kHangGuard), 0);
}

// ---- What the build ships ----

// objdump's view of a Windows binary: imported functions by DLL, and exported names.
struct PeTables {
    std::map<std::string, std::set<std::string>> imports;
    std::set<std::string> exports;
};

PeTables ReadPeTables(const std::filesystem::path &binary) {
    const std::string command = std::string(PAVO7_MINGW_OBJDUMP) + " -p '" + binary.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while (pipe && (got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
        text.append(chunk, got);
    }
    static const std::regex kDll(R"(^\s*DLL Name: (\S+))");
    static const std::regex kImported(R"(^\s+[0-9a-f]+\s+[0-9]+\s+(\w+)$)");
    static const std::regex kExported(R"(^\s+\[\s*[0-9]+\] (\w+)$)");
    PeTables tables;
    std::istringstream lines(text);
    std::string line;
    std::string dll;
    bool inExportNames = false;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, kDll)) {
            dll = match[1].str();
            tables.imports[dll];
        } else if (line.rfind("The Function Table", 0) == 0 || line.rfind("The Export Tables", 0) == 0) {
            dll.clear();
        } else if (!dll.empty() && std::regex_search(line, match, kImported)) {
            tables.imports[dll].insert(match[1].str());
        }
        if (line.rfind("[Ordinal/Name Pointer] Table", 0) == 0) {
            inExportNames = true;
        } else if (inExportNames && std::regex_search(line, match, kExported)) {
            tables.exports.insert(match[1].str());
        } else if (inExportNames && line.empty()) {
            inExportNames = false;
        }
    }
    return tables;
}

// The names that our module-definition file lists.
std::set<std::string> DefinitionFileNames() {
    std::ifstream file(PAVO7_HOST_LIBRARY_DEF);
    std::set<std::string> names;
    std::string line;
    bool exports = false;
    while (std::getline(file, line)) {
        const std::string word = line.substr(0, line.find(';'));
        std::istringstream words(word);
        std::string name;
        if (!(words >> name)) {
            continue;
        }
        if (name == "EXPORTS") {
            exports = true;
        } else if (exports) {
            names.insert(name);
        }
    }
    return names;
}

std::set<std::string> HeaderFunctionNames() {
    static const std::regex kDeclaration(R"(HIDSMBUS_API HidSmbusStatus (HidSmbus_\w+)\()");
    const std::string header = ReadFile(PAVO7_HOST_LIBRARY_HEADER);
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), kDeclaration); it != std::sregex_iterator();
         ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

TEST(WindowsBuildTest, DefinitionFileListsTheFunctionsOfTheHeader) {
    EXPECT_EQ(HeaderFunctionNames().size(), 14u);
    EXPECT_EQ(DefinitionFileNames(), HeaderFunctionNames());
}

// Nothing but Windows' own DLLs and the chip maker's library: the compiler's runtime (libgcc,
// libstdc++, winpthreads) is linked in.
TEST(WindowsBuildTest, ExecutableImportsTheHostLibraryAndWindowsOnly) {
    const PeTables tables = ReadPeTables(WindowsExe());
    std::set<std::string> dlls;
    for (const auto &[dll, functions] : tables.imports) {
        dlls.insert(dll);
    }
    // The chip maker's host library is loaded at run time, not imported. bcrypt.dll: the image's
    // SHA-256 in a trace and in the history, from Windows' own cryptography; SHELL32.dll: the
    // command line split in its wide form; HID.DLL and SETUPAPI.dll: our own host library's
    // transport.
    EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.dll", "msvcrt.dll", "SHELL32.dll", "WINMM.dll", "bcrypt.dll",
                                           "HID.DLL", "SETUPAPI.dll"}));
    EXPECT_EQ(tables.imports.at("KERNEL32.dll").count("LoadLibraryExW"), 1u);
    EXPECT_EQ(tables.imports.at("KERNEL32.dll").count("GetProcAddress"), 1u);
}

// Product name and version in the executable's version resource (UTF-16, as Windows keeps it).
TEST(WindowsBuildTest, ExecutableCarriesItsVersion) {
    const auto utf16 = [](const std::string &text) {
        std::string wide;
        for (const char c : text) {
            wide += c;
            wide += '\0';
        }
        return wide;
    };
    const std::string exe = ReadFile(WindowsExe());
    for (const std::string &text : {std::string("ProductName"), std::string("PAVO-7 firmware update"),
                                    std::string("ProductVersion"), std::string(PAVO7_VERSION)}) {
        EXPECT_NE(exe.find(utf16(text)), std::string::npos) << text;
    }
}

// The test library never bears the chip maker's name in the build.
TEST(WindowsBuildTest, TestLibraryIsNotNamedAsTheChipMakers) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(WindowsExe().parent_path().parent_path())) {
        EXPECT_NE(entry.path().filename(), "SLABHIDtoSMBus.dll") << entry.path();
    }
}

TEST(WindowsBuildTest, TestHostLibraryExportsTheFourteenFunctionsOnly) {
    const PeTables tables = ReadPeTables(WineTestFolder() / "emulated-pavo7-hostlib.dll");
    EXPECT_EQ(tables.exports, DefinitionFileNames());
    for (const auto &[dll, functions] : tables.imports) {
        EXPECT_THAT(dll, testing::Not(testing::StartsWith("lib"))) << "a runtime DLL of the compiler's";
    }
}

}  // namespace
