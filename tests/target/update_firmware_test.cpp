// The block transfer (UpdateFirmware) against the test double, in this process: the image
// loaded again and sent block by block with its pauses, the failures of each command, and the
// progress line after each block.
#include "target/update_firmware.h"

#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/block_layout.h"
#include "image/image.h"
#include "tests/double/double_fixture.h"
#include "tests/double/expected_writes.h"
#include "tests/support/files.h"

namespace {

std::vector<uint8_t> Counting(size_t size) {
    std::vector<uint8_t> image(size);
    std::iota(image.begin(), image.end(), uint8_t{7});
    return image;
}

class UpdateFirmwareTest : public DoubleTest {
protected:
    ScratchFolder folder;
    std::string out;
    std::string err;
    TransferFailure failure;

    void WriteImage(const std::vector<uint8_t> &bytes) {
        std::ofstream file(kImageFileName, std::ios::binary);
        file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Opens the bridge with the script, then runs the transfer and keeps its output; the log
    // then holds only the transfer's own calls.
    // The image announced is the file as it stands now, unless the test says otherwise.
    TransferOutcome Transfer(const std::string &script, std::optional<AnnouncedImage> announced = std::nullopt) {
        if (!announced) {
            announced.emplace();
            ReadImageVersion(kImageFileName, &announced->version, &announced->size);
        }
        OpenWith(script);
        const size_t openingCalls = Calls().size();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        failure = TransferFailure{};
        const TransferOutcome outcome = UpdateFirmware(*announced, &failure);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        // A failure hands over the step and the very message it wrote first.
        if (outcome == TransferOutcome::kImageNotReadable || outcome == TransferOutcome::kTransferFailed) {
            EXPECT_NE(failure.step, nullptr);
            EXPECT_TRUE(failure.message != nullptr && err.rfind(failure.message, 0) == 0) << err;
        } else {
            EXPECT_EQ(failure.step, nullptr);
        }
        transferCalls = Calls();
        transferCalls.erase(transferCalls.begin(), transferCalls.begin() + static_cast<long>(openingCalls));
        ExpectWritesFiveMillisecondsApart();
        return outcome;
    }

    // In every run, however the bridge answers, a write comes no sooner than 5 ms after the
    // previous one (on the double's simulated clock, which only the pauses move on).
    void ExpectWritesFiveMillisecondsApart() const {
        const std::vector<Call> writes = CallsOf(transferCalls, "WriteRequest");
        for (size_t i = 1; i < writes.size(); ++i) {
            EXPECT_GE(writes[i].nanoseconds - writes[i - 1].nanoseconds, 5000000) << "before write " << i;
        }
    }

    // Pauses, writes and status answers of the transfer in order: "Pause 50", "Write 01 00",
    // "Until +540us" (a pause until 540 us after the last write), "Status", ...
    std::vector<std::string> Pacing() const {
        std::vector<std::string> steps;
        int64_t lastWrite = 0;
        for (const Call &call : transferCalls) {
            if (call.function == "Pause") {
                steps.push_back("Pause " + Argument(call, "ms"));
            } else if (call.function == "PauseUntil") {
                steps.push_back("Until +" + std::to_string((std::stoll(Argument(call, "ns")) - lastWrite) / 1000) + "us");
            } else if (call.function == "GetTransferStatusResponse") {
                steps.push_back("Status");
            } else if (call.function == "WriteRequest") {
                steps.push_back("Write " + Argument(call, "bytes").substr(0, 5));
                lastWrite = call.nanoseconds;
            }
        }
        return steps;
    }

    std::vector<Call> transferCalls;
};

TEST_F(UpdateFirmwareTest, OneBlockImage) {
    const std::vector<uint8_t> image = Counting(512);
    WriteImage(image);
    ASSERT_EQ(Transfer(""), TransferOutcome::kSuccess);
    EXPECT_EQ(Writes(), ExpectedBlockWrites(image));
    EXPECT_EQ(out, "Progress: 00 %\r");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(CallsOf(transferCalls, "Close").empty());

    // 1000 ms once, 50 ms before the block; after every write its status once the write can
    // have ended on the bus (0.54 ms for SetBlockIndex, 3.42 ms for a packet), and the rest of
    // the 5 ms.
    std::vector<std::string> pacing = {"Pause 1000", "Pause 50", "Write 01 00", "Until +540us", "Status",
                                       "Until +5000us"};
    for (int packet = 0; packet < 32; ++packet) {
        pacing.insert(pacing.end(), {"Write 41 10", "Until +3420us", "Status", "Until +5000us"});
    }
    EXPECT_EQ(Pacing(), pacing);
}

TEST_F(UpdateFirmwareTest, LastBlockIsSentWholeWithFill) {
    const std::vector<uint8_t> image = Counting(513);
    WriteImage(image);
    ASSERT_EQ(Transfer(""), TransferOutcome::kSuccess);
    const std::vector<std::string> writes = Writes();
    EXPECT_EQ(writes, ExpectedBlockWrites(image));
    ASSERT_EQ(writes.size(), 66u);
    EXPECT_EQ(writes[33], "0x50: 01 01");
    EXPECT_EQ(writes[34], "0x50: 41 10 07 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
    EXPECT_EQ(out, "Progress: 00 %\rProgress: 50 %\r");
}

TEST_F(UpdateFirmwareTest, LargestImage) {
    const std::vector<uint8_t> image = Counting(kMaxImageSizeBytes);
    WriteImage(image);
    ASSERT_EQ(Transfer(""), TransferOutcome::kSuccess);
    const std::vector<std::string> writes = Writes();
    EXPECT_EQ(writes, ExpectedBlockWrites(image));
    EXPECT_EQ(writes[254 * 33], "0x50: 01 FE");
    EXPECT_EQ(out.substr(out.size() - 31), "Progress: 99 %\rProgress: 100 %\r");
}

TEST_F(UpdateFirmwareTest, MissingImageSendsNothing) {
    ASSERT_EQ(Transfer(""), TransferOutcome::kImageNotReadable);
    EXPECT_EQ(err, "ERROR: Input file not found.\r\n");
    EXPECT_STREQ(failure.step, "LoadImage");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(transferCalls.empty()) << "no pause, no command, the bridge left open";
}

TEST_F(UpdateFirmwareTest, ImageThatCannotBeSentWholeSendsNothing) {
    for (const size_t size : {size_t{0}, size_t(kMaxImageSizeBytes + 1)}) {
        WriteImage(std::vector<uint8_t>(size, 0x01));
        ASSERT_EQ(Transfer(""), TransferOutcome::kImageNotReadable) << size;
        EXPECT_EQ(err, "ERROR: Could not read input file.\r\n");
        EXPECT_TRUE(transferCalls.empty()) << size;
        CloseDevice();
    }
}

// Another file put in place of the one announced at the start is not sent, whether its length
// or its first byte (the version the operator was told) differs.
TEST_F(UpdateFirmwareTest, ImageOtherThanAnnouncedSendsNothing) {
    const std::vector<uint8_t> image = Counting(600);
    WriteImage(image);
    for (const AnnouncedImage &announced : {AnnouncedImage{7, 599}, AnnouncedImage{7, 601}, AnnouncedImage{8, 600}}) {
        ASSERT_EQ(Transfer("", announced), TransferOutcome::kImageNotReadable)
            << int(announced.version) << " " << announced.size;
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), "ERROR: Could not read input file.\r\n");
        EXPECT_NE(err.find("PAVO7.bin has changed since the start"), std::string::npos) << err;
        EXPECT_TRUE(transferCalls.empty()) << "no pause, no command, the bridge left open";
        CloseDevice();
    }
    ASSERT_EQ(Transfer("", AnnouncedImage{7, 600}), TransferOutcome::kSuccess);
}

TEST_F(UpdateFirmwareTest, RefusedBlockIndexClosesTheBridge) {
    WriteImage(Counting(1024));
    // Writes 1 to 33 are block 0; the 34th chooses block 1.
    ASSERT_EQ(Transfer("fail WriteRequest 34"), TransferOutcome::kTransferFailed);
    EXPECT_EQ(err, "ERROR: Could not perform SetBlockIndex.\r\n");
    EXPECT_STREQ(failure.step, "SetBlockIndex");
    EXPECT_EQ(out, "Progress: 00 %\r");
    EXPECT_EQ(Writes().size(), 34u);
    EXPECT_EQ(transferCalls.back().function, "Close");
    EXPECT_EQ(CallsOf(transferCalls, "Close").size(), 1u);
}

TEST_F(UpdateFirmwareTest, RefusedPacketEndsTheTransfer) {
    const std::vector<uint8_t> image = Counting(1024);
    WriteImage(image);
    // Packet 5 of block 1 is write 34 + 1 + 5.
    ASSERT_EQ(Transfer("fail WriteRequest 40"), TransferOutcome::kTransferFailed);
    EXPECT_EQ(err, "ERROR: Could not ISP_Update.\r\n");
    EXPECT_STREQ(failure.step, "ISP_Update");
    EXPECT_EQ(out, "Progress: 00 %\r");
    const std::vector<std::string> expected = ExpectedBlockWrites(image);
    EXPECT_EQ(Writes(), std::vector<std::string>(expected.begin(), expected.begin() + 40));
    EXPECT_EQ(transferCalls.back().function, "Close");
    EXPECT_EQ(CallsOf(transferCalls, "Close").size(), 1u);
}

struct UnacknowledgedCase {
    const char *name;
    std::string script;
    std::string err;
    size_t writes;  // writes sent, the unacknowledged one last
};

void PrintTo(const UnacknowledgedCase &c, std::ostream *os) { *os << c.name; }

class UnacknowledgedCommandTest : public UpdateFirmwareTest, public testing::WithParamInterface<UnacknowledgedCase> {};

// A command that the bootloader does not take ends the transfer as a refused one does: its
// message, the bridge closed, nothing sent after it.
TEST_P(UnacknowledgedCommandTest, EndsTheTransfer) {
    const UnacknowledgedCase &c = GetParam();
    const std::vector<uint8_t> image = Counting(1024);
    WriteImage(image);
    ASSERT_EQ(Transfer(c.script), TransferOutcome::kTransferFailed);
    EXPECT_EQ(err, c.err);
    const std::vector<std::string> expected = ExpectedBlockWrites(image);
    EXPECT_EQ(Writes(), std::vector<std::string>(expected.begin(), expected.begin() + static_cast<long>(c.writes)));
    ASSERT_GE(transferCalls.size(), 2u);
    EXPECT_EQ(transferCalls.back().function, "Close");
    EXPECT_EQ(transferCalls[transferCalls.size() - 2].function, "GetTransferStatusResponse")
        << "the failed write's status is the last thing asked";
    EXPECT_EQ(CallsOf(transferCalls, "Close").size(), 1u);
}

// Writes of the transfer: 1 to 33 are block 0, 34 chooses block 1, 35 + p is its packet p.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnacknowledgedCommandTest,
    testing::Values(
        UnacknowledgedCase{"FirstBlockIndex", "write-status 1 error", "ERROR: Could not perform SetBlockIndex.\r\n", 1},
        UnacknowledgedCase{"SecondBlockIndexIdle", "write-status 34 busy*3 idle",
                           "ERROR: Could not perform SetBlockIndex.\r\n", 34},
        UnacknowledgedCase{"PacketWithError", "write-status 40 error", "ERROR: Could not ISP_Update.\r\n", 40},
        UnacknowledgedCase{"PacketStatusFails", "write-status 2 fail", "ERROR: Could not ISP_Update.\r\n", 2},
        UnacknowledgedCase{"PacketNeverEnds", "write-status 66 busy*", "ERROR: Could not ISP_Update.\r\n", 66}),
    [](const testing::TestParamInfo<UnacknowledgedCase> &info) { return info.param.name; });

// Busy answers before each completion stretch no gap: each write still comes 5 ms after the
// previous one, the status exchange inside that time.
TEST_F(UpdateFirmwareTest, BusyAnswersStayInsideTheFiveMilliseconds) {
    const std::vector<uint8_t> image = Counting(512);
    WriteImage(image);
    ASSERT_EQ(Transfer("write-status * busy complete"), TransferOutcome::kSuccess);
    EXPECT_EQ(Writes(), ExpectedBlockWrites(image));
    const std::vector<Call> writes = CallsOf(transferCalls, "WriteRequest");
    ASSERT_EQ(writes.size(), 33u);
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].nanoseconds - writes[i - 1].nanoseconds, 5000000) << "before write " << i;
    }
}

struct ProgressCase {
    int block;
    int count;
    const char *shown;
};

void PrintTo(const ProgressCase &c, std::ostream *os) { *os << c.block << "/" << c.count; }

class ProgressTest : public testing::TestWithParam<ProgressCase> {};

// The line after a block shows that block's index over the block count, so it never shows 100
// below 200 blocks.
TEST_P(ProgressTest, ShowsIndexOfTheBlockJustSent) {
    char line[kProgressLineSize];
    FormatProgressLine(static_cast<uint8_t>(GetParam().block), static_cast<uint8_t>(GetParam().count), line);
    EXPECT_EQ(std::string(line), std::string("Progress: ") + GetParam().shown + " %\r");
}

INSTANTIATE_TEST_SUITE_P(Values, ProgressTest,
                         testing::Values(ProgressCase{0, 1, "00"}, ProgressCase{0, 2, "00"}, ProgressCase{1, 2, "50"},
                                         ProgressCase{1, 32, "03"}, ProgressCase{31, 32, "97"},
                                         ProgressCase{39, 40, "98"}, ProgressCase{65, 66, "98"},
                                         ProgressCase{66, 67, "99"}, ProgressCase{198, 199, "99"},
                                         ProgressCase{199, 200, "100"}, ProgressCase{254, 255, "100"}));

}  // namespace
