// The bench mode (--all) of the Windows build under wine, with the emulated host library: four
// units, each updated by a worker process of its own (pavo7-update.exe started again by itself,
// with its own handle of the library); a refused packet on one leaves the other three updated.
#include <gtest/gtest.h>

#include "tests/support/operator_lines.h"
#include "tests/wine/wine_run.h"

namespace {

constexpr size_t kFlashBytes = 130560;

TEST(WineAllUnitsTest, FourUnitsAreUpdatedSideBySideEachByItsOwnWorker) {
    const WineFolder folder;
    PutImage(folder, kOneBlock);
    const WineScenario scenario{kOneBlock, {{"PAVO7_EMU_UNITS", "4"}, {"PAVO7_EMU_NACK_WRITE_2", "6"}}};
    ASSERT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), "--all"}, scenario, "bench"), 255)
        << ReadFile(folder.path() / "bench.err");
    const std::string out = ReadFile(folder.path() / "bench.out");
    const std::string err = ReadFile(folder.path() / "bench.err");
    std::vector<uint8_t> flashAfter = kOneBlock;
    flashAfter.resize(kFlashBytes, 0xFF);
    for (int unit = 0; unit < 4; ++unit) {
        const std::string serial = unit == 0 ? "0057463B" : "0057463B-" + std::to_string(unit);
        EXPECT_NE(out.find(TextMode(serial + "  Current FW version 1.4\n")), std::string::npos) << out;
        // The flash file of unit k is the unit's setting's name with "-k" after it.
        const std::string flashFile = unit == 0 ? "flash.bin" : "flash.bin-" + std::to_string(unit);
        const std::string flash = ReadFile(folder.path() / flashFile);
        if (unit == 2) {
            EXPECT_NE(err.find(TextMode(serial + "  ERROR: Could not ISP_Update.\n")), std::string::npos) << err;
            EXPECT_NE(out.find(serial + "   1.4         1.5    ERROR: Could not ISP_Update."), std::string::npos)
                << out;
            continue;
        }
        EXPECT_NE(out.find(TextMode(serial + "  Updated succesfully to FW version 1.5\n")), std::string::npos) << out;
        EXPECT_TRUE(flash == std::string(flashAfter.begin(), flashAfter.end()))
            << "unit " << unit << "'s flash differs from the image";
    }
    EXPECT_NE(err.find(TextMode("Not updated: 0057463B-2.\n")), std::string::npos) << err;
    // One prompt for the bench; the workers' own never reach its output.
    EXPECT_EQ(out.find(TextMode(kPrompt)), out.size() - TextMode(kPrompt).size()) << out;
}

}  // namespace
