// Runs the Windows build under wine as an operator runs it on Windows: pavo7-update.exe with the
// test SLABHIDtoSMBus.dll (our host library over the emulated unit) beside it, in a folder of
// its own holding PAVO7.bin, the emulated unit set up through its PAVO7_EMU_ variables.
#ifndef TESTS_WINE_WINE_RUN_H
#define TESTS_WINE_WINE_RUN_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/running_program.h"

using Variables = std::vector<std::pair<std::string, std::string>>;

// The wine prefix of one run of the suite: a fresh one in a temporary folder, made ready before
// the first test and removed with its wine server after the last. While it lives, every wine
// started by the suite uses it.
class WinePrefix {
public:
    WinePrefix();
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

private:
    TempFolder folder_;
};

struct WineScenario {
    std::optional<std::vector<uint8_t>> image;  // no PAVO7.bin when empty
    Variables unit;                              // the emulated unit's PAVO7_EMU_ settings
    std::string input = "\n";                    // standard input, from a file
    std::string wineDebug = "-all";              // WINEDEBUG
};

struct WineFinished {
    std::string out;
    std::string err;          // without the emulated unit's notice
    bool announced = false;   // standard error began with the emulated unit's notice
    int exitStatus = -1000;      // the wine process's exit status, 0 to 255
    std::string summary;         // the emulated unit's summary, written when the program ends
    std::vector<uint8_t> flash;  // the emulated controller's flash when the program ended
    std::string unitLog;         // the emulated unit's event log
};

// A folder of its own for one run, with pavo7-update.exe and, as SLABHIDtoSMBus.dll, the test
// library `library` of the build's wine-test folder (none when empty); removed afterwards. Only
// here does the test library bear the chip maker's name.
class WineFolder {
public:
    explicit WineFolder(const std::string &library = "emulated-pavo7-hostlib.dll");
    const std::filesystem::path &path() const { return folder_.path(); }

private:
    TempFolder folder_;
};

// Runs pavo7-update.exe under wine to its end.
WineFinished RunUnderWine(const WineScenario &scenario);

// A Windows program of the build started under wine in `folder`, with a standard input that
// the test feeds: a pipe, or a terminal (wine then gives the program a console).
class RunningWine : public RunningProgram {
public:
    RunningWine(const WineFolder &folder, std::vector<std::string> arguments, const WineScenario &scenario,
                Input input, const std::string &outputName);
};

// Writes PAVO7.bin into the folder (or leaves it out).
void PutImage(const WineFolder &folder, const std::optional<std::vector<uint8_t>> &image);

// Runs a program of the build (the folder holds it) under wine to its end; its standard input is
// the empty file, its output goes to `outputName`.out and .err in the folder.
int RunToEnd(const WineFolder &folder, std::vector<std::string> arguments, const WineScenario &scenario,
             const std::string &outputName);

// `path` as a Windows program under wine names it: on drive Z:, which is the Unix root.
std::string WindowsPath(const std::filesystem::path &path);

// The Windows build's files that the suite runs.
const std::filesystem::path &WindowsExe();
const std::filesystem::path &WineTestFolder();

// Standard output and standard error are in the C runtime's text mode on Windows: each "\n"
// reaches the file (or pipe, or console) as "\r\n". A message that ends in "\r\n" therefore
// arrives as "\r\r\n", which a console shows just as "\r\n". A lone "\r", as in the progress
// line, passes unchanged. This is what the suite expects, byte for byte.
std::string TextMode(const std::string &written);

#endif
