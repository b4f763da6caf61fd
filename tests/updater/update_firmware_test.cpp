/*
 * Runs UpdateFirmware against a scripted double of the bridge and checks three things: the
 * returned outcome, the console text and the calls the double recorded. A test normally writes an
 * image first, because Transfer takes the announced version and size from that file before it
 * opens the bridge. The bytes sent are compared with ExpectedBlockWrites, and the pauses between
 * them with a list built by hand. The refusal tests come in two kinds: an unsuitable image must
 * leave the bridge untouched, while a failed write must close it.
 */
#include "target/update_firmware.h"

#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/block_layout.h"
#include "image/image.h"
#include "tests/updater/double_fixture.h"
#include "tests/updater/expected_writes.h"
#include "tests/updater/scratch_folder.h"

namespace {

// Bytes count up from 7 and wrap after 255, so the pattern repeats every 256 bytes: bytes 0, 256
// and 512 are all 7. Full blocks therefore carry equal data, and only their index write tells them
// apart.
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

    // Replaces any earlier image, since opening the stream truncates the file. The stream closes
    // on return, so the bytes are on file before Transfer reads them.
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
            ReadImageVersion(&announced->version, &announced->size);
        }
        OpenWith(script);
        // Counted between the opening and the transfer, so that the erase below drops exactly the
        // calls that came before UpdateFirmware.
        const size_t openingCalls = Calls().size();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const TransferOutcome outcome = UpdateFirmware(*announced);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        transferCalls = Calls();
        transferCalls.erase(transferCalls.begin(), transferCalls.begin() + static_cast<long>(openingCalls));
        return outcome;
    }

    // Pauses and writes of the transfer in order: "Pause 50", "Write 01 00", ...
    std::vector<std::string> Pacing() const {
        std::vector<std::string> steps;
        for (const Call &call : transferCalls) {
            if (call.function == "Pause") {
                steps.push_back("Pause " + Argument(call, "ms"));
            } else if (call.function == "WriteRequest") {
                // Five characters are the first two bytes: "41 10 07 FF ..." becomes "41 10",
                // enough to tell a block index from a packet.
                steps.push_back("Write " + Argument(call, "bytes").substr(0, 5));
            }
        }
        return steps;
    }

    // Refilled by each Transfer; Pacing and the checks for Close read this copy, so a later
    // CloseDevice does not show in it.
    std::vector<Call> transferCalls;
};

TEST_F(UpdateFirmwareTest, OneBlockImage) {
    const std::vector<uint8_t> image = Counting(512);
    WriteImage(image);
    ASSERT_EQ(Transfer(""), TransferOutcome::kSuccess);
    EXPECT_EQ(Writes(), ExpectedBlockWrites(image));
    EXPECT_EQ(out, "Progress: 00 %\r");
    EXPECT_EQ(err, "");
    // Success leaves the bridge open for the caller, unlike a failed write.
    EXPECT_TRUE(CallsOf(transferCalls, "Close").empty());

    // 1000 ms once, 50 ms before the block, 5 ms after every write.
    std::vector<std::string> pacing = {"Pause 1000", "Pause 50", "Write 01 00", "Pause 5"};
    // 32 packets of 16 data bytes make the 512 of a block; with the index write that is 33 writes
    // a block.
    for (int packet = 0; packet < 32; ++packet) {
        pacing.insert(pacing.end(), {"Write 41 10", "Pause 5"});
    }
    EXPECT_EQ(Pacing(), pacing);
}

// 513 bytes need two blocks, so 2 * 33 = 66 writes, and write 33, counted from 0, chooses block 1.
// Its only image byte is 07, because offset 512 is a multiple of 256; the rest is FF.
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
    // The percentage is the block's index over the block count, rounded to the nearest: of 255
    // blocks, 253 gives 99.2 and 254 gives 99.6, shown as 99 and 100. The two lines are 15 and 16
    // characters long, hence 31.
    EXPECT_EQ(out.substr(out.size() - 31), "Progress: 99 %\rProgress: 100 %\r");
}

// No image is written here, so the file must be looked for before the first pause of 1000 ms.
TEST_F(UpdateFirmwareTest, MissingImageSendsNothing) {
    ASSERT_EQ(Transfer(""), TransferOutcome::kImageNotReadable);
    EXPECT_EQ(err, "ERROR: Input file not found.\r\n");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(transferCalls.empty()) << "no pause, no command, the bridge left open";
}

TEST_F(UpdateFirmwareTest, ImageThatCannotBeSentWholeSendsNothing) {
    // The sizes just outside the accepted range, one at each end.
    for (const size_t size : {size_t{0}, size_t(kMaxImageSizeBytes + 1)}) {
        WriteImage(std::vector<uint8_t>(size, 0x01));
        ASSERT_EQ(Transfer(""), TransferOutcome::kImageNotReadable) << size;
        EXPECT_EQ(err, "ERROR: Could not read input file.\r\n");
        EXPECT_TRUE(transferCalls.empty()) << size;
        // The refused transfer left the bridge open, and the next round opens it again.
        CloseDevice();
    }
}

// Another file put in place of the one announced at the start is not sent, whether its length
// or its first byte (the version the operator was told) differs.
TEST_F(UpdateFirmwareTest, ImageOtherThanAnnouncedSendsNothing) {
    const std::vector<uint8_t> image = Counting(600);
    WriteImage(image);
    // Each case differs from the real file (first byte 7, length 600) in one field only, so
    // neither check can hide the lack of the other.
    for (const AnnouncedImage announced : {AnnouncedImage{7, 599}, AnnouncedImage{7, 601}, AnnouncedImage{8, 600}}) {
        ASSERT_EQ(Transfer("", announced), TransferOutcome::kImageNotReadable)
            << int(announced.version) << " " << announced.size;
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), "ERROR: Could not read input file.\r\n");
        EXPECT_NE(err.find("PAVO7.bin has changed since the start"), std::string::npos) << err;
        EXPECT_TRUE(transferCalls.empty()) << "no pause, no command, the bridge left open";
        CloseDevice();
    }
    // The same file with the right announcement goes through, so the refusals above came from the
    // mismatch alone.
    ASSERT_EQ(Transfer("", AnnouncedImage{7, 600}), TransferOutcome::kSuccess);
}

TEST_F(UpdateFirmwareTest, RefusedBlockIndexClosesTheBridge) {
    WriteImage(Counting(1024));
    // Writes 1 to 33 are block 0; the 34th chooses block 1.
    ASSERT_EQ(Transfer("fail WriteRequest 34"), TransferOutcome::kTransferFailed);
    EXPECT_EQ(err, "ERROR: Could not perform SetBlockIndex.\r\n");
    // A block's progress line follows its last packet, so a failure in block 1 leaves only the
    // line of block 0.
    EXPECT_EQ(out, "Progress: 00 %\r");
    // The refused write is recorded too, and nothing is written after it.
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
    EXPECT_EQ(out, "Progress: 00 %\r");
    const std::vector<std::string> expected = ExpectedBlockWrites(image);
    // The first 40 expected writes, the refused one last: the packet is not tried again and the
    // rest of the block is not sent.
    EXPECT_EQ(Writes(), std::vector<std::string>(expected.begin(), expected.begin() + 40));
    EXPECT_EQ(transferCalls.back().function, "Close");
    EXPECT_EQ(CallsOf(transferCalls, "Close").size(), 1u);
}

}  // namespace
