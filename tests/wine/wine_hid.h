// The Windows build through wine's own HID stack: Windows programs under wine inside
// hidraw-testbed, so that wine's HID bus driver (winebus, its udev bus) reads the testbed's
// emulated hidraw nodes and the programs reach the emulated units through Windows' HID interfaces
// (SetupDi, hid.dll, ReadFile and WriteFile on the HID class driver), with no DLL of ours beside
// them.
//
// The suite's prefix is made once (the template, by wine_hid.sh, which also runs the programs)
// and every test runs in a prefix of its own copied from it, so that tests may run side by side,
// each with its own wine server started inside its own testbed. A copy links the template's
// program files (which wine only reads) and copies everything else; it costs a few milliseconds.
#ifndef TESTS_WINE_WINE_HID_H
#define TESTS_WINE_WINE_HID_H

#include <filesystem>
#include <string>
#include <vector>

// The folder that holds the template and the tests' prefixes: one for each user and build, in
// the temporary folder, so that builds and users on one machine never share one.
std::filesystem::path WineHidPrefixes();

// Makes the template unless it is there and complete; several processes may ask at once (a
// lock file: one makes it, the others wait). Throws when wine fails.
void EnsureWineHidTemplate();

// Removes the template and every prefix left in the folder, ending their wine servers.
void RemoveWineHidPrefixes();

// A test's own prefix, copied from the template (made first if need be). Its wine server, if
// any is still up, is ended and the prefix removed with the object.
class WineHidPrefix {
public:
    WineHidPrefix();
    ~WineHidPrefix();
    WineHidPrefix(const WineHidPrefix &) = delete;
    WineHidPrefix &operator=(const WineHidPrefix &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // The command that runs a Windows program (its path and arguments follow) under wine in this
    // prefix inside hidraw-testbed, whose emulated units are set by the PAVO7_EMU_ variables of
    // the environment: the testbed runs wine_hid.sh, which starts the prefix's wine server, waits
    // until wine's HID bus has announced the testbed's nodes, runs the program, ends the server
    // and every wine process in it, and ends with the program's exit status. A run that passes
    // `timeLimitS` is ended by the testbed with status 124 (the test then ends the server).
    std::vector<std::string> Launcher(int timeLimitS = 90) const;

    // Ends the prefix's wine server and every process in it, if any is still up.
    void EndServer() const;

private:
    std::filesystem::path path_;
};

// hidraw-testbed of the Linux build.
const std::filesystem::path &HidrawTestbed();

#endif
