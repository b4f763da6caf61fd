// The Windows build through wine's own HID stack: pavo7-update.exe with no DLL beside it, under
// wine inside hidraw-testbed, reaching the emulated units through Windows' HID interfaces as
// wine implements them (SetupDi enumeration, hid.dll, the HID class driver's reads and writes,
// its input buffer) over wine's HID bus driver reading the testbed's hidraw nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "tests/support/operator_lines.h"
#include "tests/support/unit_bench.h"
#include "tests/wine/wine_hid.h"
#include "tests/wine/wine_run.h"

namespace {

namespace fs = std::filesystem;

// A bench whose program is a Windows program of the build, copied into the bench's folder (the
// operator's folder: pavo7-update.exe and PAVO7.bin, nothing else), run under wine inside the
// testbed in the test's own prefix.
class WineHidBench : public UnitBench {
public:
    WineHidBench(const WineHidPrefix &prefix, const fs::path &program = WindowsExe())
        : UnitBench(prefix.Launcher()) {
        const fs::path copy = Folder() / program.filename();
        fs::copy_file(program, copy);
        UseProgram(copy);
    }
};

// Each test has a prefix of its own.
class WineHidTest : public testing::Test {
protected:
    WineHidPrefix prefix_;
};

// Without the updater: Windows' enumeration (SetupDi, the HID class's interfaces) shows each
// emulated bridge with the IDs and serial number of its unit, and none where the bridge is off
// USB. A fault here lies in the stack or the testbed, not in the updater.
TEST_F(WineHidTest, WindowsEnumerationShowsEveryBridgeOnUsb) {
    WineHidBench bench(prefix_, WineTestFolder() / "hid_list_probe.exe");
    const BenchRun run = bench.Run({{"PAVO7_EMU_UNITS", "3"},
                                    {"PAVO7_EMU_SERIAL_0", "00ABCDEF"},
                                    {"PAVO7_EMU_START_1", "no-bridge"}});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::regex bridge(R"(10C4:1B23 (\S+) (\\\\\?\\hid#vid_10c4&pid_1b23[^\r\n]*)\r?\n)");
    std::vector<std::string> serials;
    for (auto found = std::sregex_iterator(run.out.begin(), run.out.end(), bridge); found != std::sregex_iterator();
         ++found) {
        serials.push_back((*found)[1]);
    }
    // In no order that Windows promises (wine lists the later node first).
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"0057463B-2", "00ABCDEF"})) << run.out;
}

}  // namespace
