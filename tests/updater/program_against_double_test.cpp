// pavo7-update as the operator runs it, against the test double of the host library: every exit
// path with its output byte for byte, the commands on the bus, the pacing, the arguments, the
// listing and the key waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "tests/double/expected_writes.h"
#include "tests/support/operator_lines.h"
#include "tests/updater/run_updater.h"

namespace {

using namespace std::chrono_literals;

// The double's controller answers the version query with 2.7.
const std::string kVersion27 = "read 0x78 0x04 0207\n";
const std::string kCurrent27 = Current(2, 7);
// Long enough for a faulty key wait to have ended the program.
constexpr auto kStillWaiting = 300ms;
constexpr auto kHangGuard = 30s;

// The bridge is closed exactly `closes` times, and nothing reaches the library after a close.
void ExpectClosed(const std::vector<Call> &calls, size_t closes) {
    EXPECT_EQ(CallsOf(calls, "Close").size(), closes);
    if (closes > 0) {
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().function, "Close");
        EXPECT_EQ(calls.back().arguments, "device=open");
    }
}

struct ExitPathCase {
    const char *name;
    std::optional<std::vector<uint8_t>> image;
    std::string script;
    std::string out;
    std::string err;
    int exitStatus;
    size_t closes;
};

void PrintTo(const ExitPathCase &c, std::ostream *os) { *os << c.name; }

class ExitPathTest : public testing::TestWithParam<ExitPathCase> {};

TEST_P(ExitPathTest, WritesItsMessagesAndEnds) {
    const ExitPathCase &c = GetParam();
    const Finished run = RunUpdater({c.image, c.script});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    ExpectClosed(run.calls, c.closes);
}

// Cases named after their exit path (tests/support/operator_lines.h), then how it is taken.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExitPathTest,
    testing::Values(
        ExitPathCase{"ImageMissing", std::nullopt, "", kBanner + kPrompt, kImageNotFound, 255, 0},
        // A missing image is reported before a missing bridge.
        ExitPathCase{"ImageMissing_NoBridgeEither", std::nullopt, "devices 0", kBanner + kPrompt, kImageNotFound,
                     255, 0},
        ExitPathCase{"EmptyImage", std::vector<uint8_t>{}, "", kBanner + kPrompt, "ERROR: Update file is empty.\n",
                     255, 0},
        ExitPathCase{"ImageTooLarge", Image(130561), "", kBanner + kPrompt,
                     "ERROR: Update file is too large (130561 bytes, at most 130560).\n", 255, 0},
        ExitPathCase{"OpenFailed_NoBridge", kOneBlock, "devices 0", kBanner + kPrompt, kOpenFailed, 255, 0},
        ExitPathCase{"OpenFailed_NoSerialNumber", kOneBlock, "devices 2\nfail GetString *", kBanner + kPrompt,
                     kOpenFailed, 255, 0},
        ExitPathCase{"OpenFailed_Refused", kOneBlock, "fail Open 1", kBanner + kPrompt, kOpenFailed, 255, 0},
        ExitPathCase{"ConfigureFailed_ConfigurationRefused", kOneBlock, "fail SetSmbusConfig 1", kBanner + kPrompt,
                     kConfigureFailed, 255, 1},
        ExitPathCase{"ConfigureFailed_TimeoutsRefused", kOneBlock, "fail SetTimeouts 1", kBanner + kPrompt,
                     kConfigureFailed, 255, 1},
        // No prompt, yet a key wait (shown by the key-wait tests).
        ExitPathCase{"NotAPavo7_OtherProduct", kOneBlock, "product CP2112 HID USB-to-SMBus Bridge", kBanner,
                     kNotConnected, 255, 1},
        ExitPathCase{"Unreachable", kOneBlock, "", kBanner + kPrompt, kConnected + kUnreachable, 255, 1},
        ExitPathCase{"EnterBootloaderFailed_Refused", kOneBlock, kVersion27 + "fail WriteRequest 1",
                     kBanner + kCurrent27 + kPrompt, kConnected + kEnterBootloaderFailed, 255, 1},
        ExitPathCase{"ImageUnreadable_Vanished", kOneBlock, kVersion27 + "at WriteRequest 1 unlink PAVO7.bin",
                     kBanner + kCurrent27 + Updating(5) + kPrompt, kConnected + kInputNotFound + kWaitsInBootloader,
                     255, 1},
        ExitPathCase{"ImageUnreadable_Emptied", kOneBlock, kVersion27 + "at WriteRequest 1 resize PAVO7.bin 0",
                     kBanner + kCurrent27 + Updating(5) + kPrompt,
                     kConnected + kInputUnreadable + kWaitsInBootloader, 255, 1},
        ExitPathCase{"ImageUnreadable_GrownTooLarge", kOneBlock,
                     kVersion27 + "at WriteRequest 1 resize PAVO7.bin 130561",
                     kBanner + kCurrent27 + Updating(5) + kPrompt,
                     kConnected + kInputUnreadable + kWaitsInBootloader, 255, 1},
        // Another file in place of the one announced, of another length.
        ExitPathCase{"ImageUnreadable_Replaced", kOneBlock, kVersion27 + "at WriteRequest 1 resize PAVO7.bin 600",
                     kBanner + kCurrent27 + Updating(5) + kPrompt,
                     kConnected + kInputUnreadable +
                         "PAVO7.bin has changed since the start (600 bytes, first byte 5; was 40 bytes, 5).\n" +
                         kWaitsInBootloader,
                     255, 1},
        ExitPathCase{"TransferFailed_BlockIndexRefused", kOneBlock, kVersion27 + "fail WriteRequest 2",
                     kBanner + kCurrent27 + Updating(5) + kPrompt,
                     kConnected + kBlockIndexFailed + kWaitsInBootloader, 255, 1},
        // Write 1 enters the bootloader, 2 to 34 are block 0, 35 chooses block 1, 39 is its packet 3.
        ExitPathCase{"TransferFailed_PacketRefused", kTwoBlocks, kVersion27 + "fail WriteRequest 39",
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, 255, 1},
        // The bootloader does not take a command: the same exits as a refusal.
        ExitPathCase{"TransferFailed_BlockIndexNotAcknowledged", kOneBlock, kVersion27 + "write-status 2 error",
                     kBanner + kCurrent27 + Updating(5) + kPrompt,
                     kConnected + kBlockIndexFailed + kWaitsInBootloader, 255, 1},
        ExitPathCase{"TransferFailed_PacketNeverStarted", kTwoBlocks, kVersion27 + "write-status 39 idle",
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, 255, 1},
        // No final status within the response time-out: one second of busy answers.
        ExitPathCase{"TransferFailed_PacketNeverEnds", kOneBlock, kVersion27 + "write-status 3 busy*",
                     kBanner + kCurrent27 + Updating(5) + kPrompt,
                     kConnected + kPacketFailed + kWaitsInBootloader, 255, 1},
        // Mended: the prompt and key wait as after every other failure.
        ExitPathCase{"ExitBootloaderFailed_NotAcknowledged", kOneBlock, kVersion27 + "write-status 35 error",
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kExitBootloaderFailed + kWaitsInBootloader, 255, 1},
        ExitPathCase{"ExitBootloaderFailed_Refused", kOneBlock, kVersion27 + "fail WriteRequest 35",
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + kPrompt,
                     kConnected + kExitBootloaderFailed + kWaitsInBootloader, 255, 1},
        ExitPathCase{"Updated", kOneBlock, kVersion27,
                     kBanner + kCurrent27 + Updating(5) + kProgressOfOne + Updated(5) + kPrompt, kConnected, 0, 1}),
    [](const testing::TestParamInfo<ExitPathCase> &info) { return info.param.name; });

TEST(EndToEndTest, RefusedImagesNeverTouchTheBridge) {
    for (const auto &image : {std::vector<uint8_t>{}, Image(130561)}) {
        EXPECT_TRUE(RunUpdater({image, ""}).calls.empty()) << image.size();
    }
    EXPECT_TRUE(RunUpdater({std::nullopt, ""}).calls.empty());
}

// Whatever is not a regular file is refused at once, before any bridge is looked for, with one
// more line saying what it is; a FIFO with no writer does not hold the program.
TEST(EndToEndTest, ImageThatIsNotARegularFileIsRefusedAtOnce) {
    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &)> make;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const std::filesystem::path &folder) { mkfifo((folder / "PAVO7.bin").c_str(), 0644); },
         "PAVO7.bin is a FIFO (named pipe), not a regular file.\n"},
        {"folder", [](const std::filesystem::path &folder) { std::filesystem::create_directory(folder / "PAVO7.bin"); },
         "PAVO7.bin is a folder, not a regular file.\n"},
        {"device",
         [](const std::filesystem::path &folder) { std::filesystem::create_symlink("/dev/null", folder / "PAVO7.bin"); },
         "PAVO7.bin is a character device, not a regular file.\n"},
    };
    for (const Case &c : cases) {
        Scenario scenario(std::nullopt, "");
        scenario.setUp = c.make;
        RunningUpdater run(scenario, RunningUpdater::Input::kPipe);
        ASSERT_TRUE(run.WaitForOutput(kPrompt, 5s)) << c.name << ": no prompt, the program hangs";
        run.PressKey('k');
        ASSERT_EQ(run.WaitForExit(kHangGuard), 255) << c.name;
        EXPECT_EQ(run.Err(), kImageNotFound + c.line) << c.name;
        EXPECT_EQ(run.Out(), kBanner + kPrompt) << c.name;
        EXPECT_TRUE(run.Calls().empty()) << c.name;
    }
}

TEST(EndToEndTest, LargestImagePassesTheStartCheck) {
    const Finished run = RunUpdater({Image(130560), "devices 0"});
    EXPECT_EQ(run.err, kOpenFailed);
}

TEST(EndToEndTest, CompletedUpdateSendsTheWholeImageInOrder) {
    const std::vector<uint8_t> image = Image(513);
    const Finished run = RunUpdater({image, kVersion27});
    ASSERT_EQ(run.exitStatus, 0);
    std::vector<std::string> expected = {"0x78: 0F 40"};
    for (const std::string &write : ExpectedBlockWrites(image)) {
        expected.push_back(write);
    }
    expected.push_back("0x50: 02 00");
    EXPECT_EQ(Writes(run.calls), expected);
    EXPECT_EQ(run.out, kBanner + kCurrent27 + Updating(5) + kProgressOfTwo + Updated(5) + kPrompt);
    // The version query is the only read.
    EXPECT_EQ(CallsOf(run.calls, "AddressReadRequest").size(), 1u);
}

// Nobody answers at the application's address then, and the request to enter the bootloader is
// not confirmed: it goes on whatever the bridge would report.
TEST(EndToEndTest, ControllerAlreadyInBootloaderIsStillAskedToEnterIt) {
    const Finished run = RunUpdater({kOneBlock, "read 0x50 0x8A 00\nwrite-status 1 error"});
    EXPECT_EQ(run.out, kBanner + kAlreadyInBootloader + Updating(5) + kProgressOfOne + Updated(5) + kPrompt);
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_FALSE(Writes(run.calls).empty());
    EXPECT_EQ(Writes(run.calls)[0], "0x78: 0F 40");
}

TEST(EndToEndTest, AnsweredVersionQuerySkipsTheProbe) {
    const Finished run = RunUpdater({kOneBlock, kVersion27 + "read 0x50 0x8A 00"});
    const auto reads = CallsOf(run.calls, "AddressReadRequest");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(Argument(reads[0], "slave"), "0x78");
    EXPECT_EQ(run.out.find("Already in bootloader"), std::string::npos);
}

TEST(EndToEndTest, VersionsPrintUnsigned) {
    const Finished run = RunUpdater({Image(40, 0xFF), "read 0x78 0x04 FFFF"});
    EXPECT_EQ(run.out, kBanner + "Current FW version 255.255\n" +
                           "Updating to FW version 1.255\nDo not unplug USB cable or power cable during update!\n" +
                           "Progress: 00 %\r" + "Updated succesfully to FW version 1.255\n\n" +
                           "Remove the USB cable and then unplug/replug power cable to reboot the system\n\n" +
                           kPrompt);
}

TEST(EndToEndTest, ProductStringMustBeginWithPavo7) {
    struct Case {
        std::string script;
        bool accepted;
    };
    for (const Case &c : {Case{"product PAVO-7", true}, Case{"product PAVO-7 Rev B", true},
                          Case{"product pavo-7", false}, Case{"product PAVO-", false}, Case{"product", false},
                          Case{"product PAVO-8", false}, Case{"fail GetProductString 1", false}}) {
        const Finished run = RunUpdater({kOneBlock, c.script});
        EXPECT_EQ(run.err.rfind(c.accepted ? kConnected : kNotConnected, 0), 0u) << c.script;
    }
}

// Arguments: help, version and anything not understood touch nothing, not even the library.
struct NoUnitCase {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string outStart;  // what standard output begins with
    std::string errStart;  // what standard error begins with
};

TEST(ArgumentsTest, HelpVersionAndMisuseMakeNoLibraryCall) {
    const std::string usage = "Usage: pavo7-update [--serial SERIAL | --path PATH] [--trace FILE] [IMAGE]\n";
    const std::string misused = "pavo7-update: argument not understood: ";
    for (const NoUnitCase &c : {
             NoUnitCase{{"--help"}, 0, usage, ""},
             NoUnitCase{{"-h"}, 0, usage, ""},
             NoUnitCase{{"PAVO7.bin", "--help"}, 2, "", misused + "--help\n" + usage},
             NoUnitCase{{"--serial", "X", "--help"}, 0, usage, ""},
             NoUnitCase{{"--version"}, 0, "pavo7-update 1.0.0\nhost library: built-in\n", ""},
             NoUnitCase{{"--host-library", "built-in", "--version"}, 0, "pavo7-update 1.0.0\nhost library: built-in\n",
                        ""},
             // Linux has our library alone; the chip maker's is Windows' only.
             NoUnitCase{{"--host-library", "SLABHIDtoSMBus.dll", "--list"}, 2, "",
                        "pavo7-update: host library not offered here: SLABHIDtoSMBus.dll\n"},
             NoUnitCase{{"--host-library"}, 2, "", misused + "--host-library\n" + usage},
             NoUnitCase{{"--host-library", "built-in", "--host-library", "built-in"}, 2, "",
                        misused + "--host-library\n" + usage},
             NoUnitCase{{"--history", "--host-library", "built-in"}, 2, "", misused + "--host-library\n" + usage},
             NoUnitCase{{"-v"}, 2, "", misused + "-v\n" + usage},
             NoUnitCase{{"--bogus"}, 2, "", misused + "--bogus\n" + usage},
             NoUnitCase{{"--serial"}, 2, "", misused + "--serial\n" + usage},
             NoUnitCase{{"--serial", ""}, 2, "", misused + "--serial\n" + usage},
             NoUnitCase{{"--serial", "A", "--serial", "B"}, 2, "", misused + "--serial\n" + usage},
             NoUnitCase{{"a.bin", "b.bin"}, 2, "", misused + "b.bin\n" + usage},
             NoUnitCase{{""}, 2, "", misused + "\n" + usage},
             NoUnitCase{{"--list", "PAVO7.bin"}, 2, "", misused + "PAVO7.bin\n" + usage},
             NoUnitCase{{"--list", "--serial", "S"}, 2, "", misused + "--serial\n" + usage},
             NoUnitCase{{"--"}, 2, "", misused + "--\n" + usage},
             // A bench updates every unit: none is chosen, and a unit is chosen one way only.
             NoUnitCase{{"--all", "--serial", "S"}, 2, "", misused + "--serial\n" + usage},
             NoUnitCase{{"--serial", "S", "--all"}, 2, "", misused + "--serial\n" + usage},
             NoUnitCase{{"--all", "--path", "P"}, 2, "", misused + "--path\n" + usage},
             NoUnitCase{{"--serial", "S", "--path", "P"}, 2, "", misused + "--path\n" + usage},
             NoUnitCase{{"--path"}, 2, "", misused + "--path\n" + usage},
             NoUnitCase{{"--list", "--all"}, 2, "", misused + "--all\n" + usage},
             NoUnitCase{{"--history", "--all"}, 2, "", misused + "--all\n" + usage},
         }) {
        const std::string name = testing::PrintToString(c.arguments);
        const Finished run = RunUpdater({kOneBlock, "", "", c.arguments});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << name;
        EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << name << run.out;
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << name << run.err;
        EXPECT_EQ(c.outStart.empty(), run.out.empty()) << name;
        EXPECT_EQ(c.errStart.empty(), run.err.empty()) << name;
        EXPECT_TRUE(run.calls.empty()) << name << ": the host library was called";
    }
}

// The version comes from the build's one place for it.
TEST(ArgumentsTest, VersionIsTheProjects) {
    EXPECT_EQ(RunUpdater({kOneBlock, "", "", {"--version"}}).out,
              std::string("pavo7-update ") + PAVO7_VERSION + "\nhost library: built-in\n");
}

TEST(ArgumentsTest, SerialChoosesTheSecondOfTwoBridges) {
    const Finished run = RunUpdater({kOneBlock, "devices 2\n" + kVersion27, "\n", {"--serial", "SERIAL0001"}});
    EXPECT_EQ(run.exitStatus, 0);
    const auto opens = CallsOf(run.calls, "Open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(Argument(opens[0], "index"), "1");
}

TEST(ArgumentsTest, AbsentSerialIsNamedAndNothingIsOpened) {
    const Finished run = RunUpdater({kOneBlock, "devices 2", "\n", {"--serial", "SERIAL0007"}});
    EXPECT_EQ(run.out, kBanner + kPrompt);
    EXPECT_EQ(run.err, "No bridge with serial number SERIAL0007 is attached.\n" + kOpenFailed);
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_TRUE(CallsOf(run.calls, "Open").empty());
}

// Opening refused for lack of permission (the chip maker's and our access-error status, 0x15):
// the node is named; with a library that keeps no reason, the line goes without one.
TEST(ArgumentsTest, RefusedAccessNamesTheNode) {
    const Finished run = RunUpdater({kOneBlock, "fail Open 1 21"});
    EXPECT_EQ(run.out, kBanner + kPrompt);
    EXPECT_EQ(run.err, "No permission to open the bridge at /dev/hidraw-double0: see \"ACCESS TO THE BRIDGE\" in "
                       "man pavo7-update.\n" + kOpenFailed);
    const Finished other = RunUpdater({kOneBlock, "fail Open 1"});
    EXPECT_EQ(other.err, kOpenFailed) << "another failure adds nothing";
}

TEST(ListTest, ListsWithoutASingleWrite) {
    struct Case {
        std::string script;
        std::string out;
        int exitStatus;
    };
    for (const Case &c : {
             Case{"devices 0", "", 1},
             Case{kVersion27, "0  SERIAL0000  \"PAVO-7\"  PAVO-7, controller: application 2.7\n", 0},
             Case{"devices 3\nproduct CP2112", "0  SERIAL0000  \"CP2112\"  not a PAVO-7\n"
                                               "1  SERIAL0001  \"CP2112\"  not a PAVO-7\n"
                                               "2  SERIAL0002  \"CP2112\"  not a PAVO-7\n", 1},
             Case{"read 0x50 0x8A 00", "0  SERIAL0000  \"PAVO-7\"  PAVO-7, controller: bootloader\n", 0},
             Case{"", "0  SERIAL0000  \"PAVO-7\"  PAVO-7, controller: no answer\n", 0},
         }) {
        const Finished run = RunUpdater({std::nullopt, c.script, "", {"--list"}});
        EXPECT_EQ(run.out, c.out) << c.script;
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.script;
        EXPECT_TRUE(CallsOf(run.calls, "WriteRequest").empty()) << c.script;
        EXPECT_EQ(CallsOf(run.calls, "Open").size(), CallsOf(run.calls, "Close").size()) << c.script;
    }
}

TEST(ImagePathTest, NamedImageIsCheckedAndReloadedFromThatPath) {
    // The working folder's PAVO7.bin is one block of version 5; the named image two of version 9.
    TempFolder elsewhere;
    const std::vector<uint8_t> named = Image(1024, 9);
    WriteFile(elsewhere.path() / "named.bin", std::string(named.begin(), named.end()));
    const Finished run = RunUpdater({kOneBlock, kVersion27, "\n", {(elsewhere.path() / "named.bin").string()}});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.out.find("Updating to FW version 1.9\n"), std::string::npos) << run.out;
    std::vector<std::string> expected = {"0x78: 0F 40"};
    for (const std::string &write : ExpectedBlockWrites(named)) {
        expected.push_back(write);
    }
    expected.push_back("0x50: 02 00");
    EXPECT_EQ(Writes(run.calls), expected);

    const Finished missing = RunUpdater({kOneBlock, kVersion27, "\n", {"no-such.bin"}});
    EXPECT_EQ(missing.err, kImageNotFound);
    EXPECT_TRUE(missing.calls.empty());
}

TEST(EndToEndTest, EndOfInputEndsEveryKeyWait) {
    const Finished run = RunUpdater({std::nullopt, "", ""});
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(RunUpdater({kOneBlock, kVersion27, ""}).exitStatus, 0);
}

// Pacing, from the time stamps of the calls: the updater's pauses are minimums. After a write
// only its status is asked (no sooner than the write can have ended on the bus: 0.54 ms for
// 2 bytes, 3.42 ms for 18), and the next call of any other kind comes 5 ms after it at the
// earliest; also when the bridge answers busy first.
TEST(EndToEndTest, PausesAreNeverShorterThanAsked) {
    for (const std::string &answers : {std::string(), std::string("write-status * busy*2 complete\n")}) {
        const Finished run = RunUpdater({Image(513), kVersion27 + answers});
        ASSERT_EQ(run.exitStatus, 0) << answers;
        const auto ms = [](int64_t from, int64_t to) { return static_cast<double>(to - from) / 1e6; };

        for (size_t i = 0; i + 1 < run.calls.size(); ++i) {
            if (run.calls[i].function != "WriteRequest") {
                continue;
            }
            const bool packet = Argument(run.calls[i], "count") == "18";
            size_t next = i + 1;
            if (run.calls[next].function == "TransferStatusRequest") {
                EXPECT_GE(ms(run.calls[i].nanoseconds, run.calls[next].nanoseconds), packet ? 3.42 : 0.54)
                    << answers << "status of write " << i;
            }
            while (next < run.calls.size() && (run.calls[next].function == "TransferStatusRequest" ||
                                               run.calls[next].function == "GetTransferStatusResponse")) {
                ++next;
            }
            ASSERT_LT(next, run.calls.size());
            EXPECT_GE(ms(run.calls[i].nanoseconds, run.calls[next].nanoseconds), 5.0) << answers << "after write " << i;
        }
        std::vector<const Call *> writes;
        for (const Call &call : run.calls) {
            if (call.function == "WriteRequest") {
                writes.push_back(&call);
            }
        }
        ASSERT_EQ(writes.size(), 1u + 66u + 1u);
        // EnterBootloader, then 5 ms, 1000 ms and 50 ms before the first block is chosen.
        EXPECT_GE(ms(writes[0]->nanoseconds, writes[1]->nanoseconds), 1055.0);
        // The last packet of block 0, then 5 ms and 50 ms before block 1 is chosen.
        EXPECT_EQ(Argument(*writes[34], "bytes"), "01 01");
        EXPECT_GE(ms(writes[33]->nanoseconds, writes[34]->nanoseconds), 55.0);
        // Every write but the first is confirmed; the first status answer is the version read's.
        EXPECT_EQ(CallsOf(run.calls, "GetTransferStatusResponse").size(), answers.empty() ? 1u + 67u : 1u + 3u * 67u);
    }
}

// Key waits: the program blocks until a key arrives where it waits, and only there.
TEST(KeyWaitTest, PromptWaitsForAKey) {
    RunningUpdater run({std::nullopt, ""}, RunningUpdater::Input::kPipe);
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited());
    run.PressKey('k');
    EXPECT_EQ(run.WaitForExit(kHangGuard), 255);
}

TEST(KeyWaitTest, OtherProductWaitsWithoutPrompt) {
    RunningUpdater run({kOneBlock, "product CP2112"}, RunningUpdater::Input::kPipe);
    ASSERT_TRUE(run.WaitForOutput(kNotConnected, kHangGuard));
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited());
    EXPECT_EQ(run.Out(), kBanner);
    run.PressKey('k');
    EXPECT_EQ(run.WaitForExit(kHangGuard), 255);
}

TEST(KeyWaitTest, CompletedUpdateWaitsWithTheBridgeOpen) {
    RunningUpdater run({kOneBlock, kVersion27}, RunningUpdater::Input::kPipe);
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited());
    EXPECT_TRUE(CallsOf(run.Calls(), "Close").empty());
    run.PressKey('k');
    EXPECT_EQ(run.WaitForExit(kHangGuard), 0);
    ExpectClosed(run.Calls(), 1);
}

TEST(KeyWaitTest, RefusedExitFromBootloaderWaitsForAKey) {
    RunningUpdater run({kOneBlock, kVersion27 + "fail WriteRequest 35"}, RunningUpdater::Input::kPipe);
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited());
    run.PressKey('k');
    EXPECT_EQ(run.WaitForExit(kHangGuard), 255);
}

TEST(KeyWaitTest, TerminalTakesOneKeyWithoutEnterAndIsRestored) {
    RunningUpdater run({std::nullopt, ""}, RunningUpdater::Input::kTerminal);
    const termios before = run.InitialTerminalSettings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    ASSERT_TRUE(run.WaitForOutput(kPrompt, kHangGuard));
    std::this_thread::sleep_for(kStillWaiting);
    EXPECT_FALSE(run.HasExited());
    EXPECT_FALSE(run.TerminalSettings().c_lflag & (ICANON | ECHO)) << "a key is taken as it is pressed";
    run.PressKey('x');
    EXPECT_EQ(run.WaitForExit(kHangGuard), 255);
    const termios after = run.TerminalSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

}  // namespace
