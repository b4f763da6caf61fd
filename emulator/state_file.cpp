/*
 * Turns a ControllerState into a text header followed by the raw flash bytes, and back; loading
 * accepts just the header layout that StateFileHeader produces.
 */
#include "emulator/state_file.h"

#include <fstream>
#include <sstream>

namespace pavo7emu {

namespace {

// The first line of every state file, naming its format and the format's version.
constexpr char kStateMagic[] = "pavo7-emulated-unit-state 1";

}  // namespace

bool LoadState(const std::string &path, ControllerState *state) {
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    std::string mode;
    unsigned major = 0, minor = 0;
    // get() takes exactly one newline, since the flash starts at the next byte and skipping
    // whitespace would swallow a leading 0x20 or 0x0A. A version of 256 is refused here, before
    // the uint8_t cast could wrap it to 0.
    if (!std::getline(file, magic) || magic != kStateMagic || !(file >> mode >> major >> minor) ||
        file.get() != '\n' || (mode != "bootloader" && mode != "application") || major > 255 || minor > 255) {
        return false;
    }
    // Filled apart from `*state`, so a file with too little flash leaves the caller's state
    // untouched.
    ControllerState loaded;
    loaded.mode = mode == "bootloader" ? ControllerMode::kBootloader : ControllerMode::kApplication;
    loaded.versionMajor = static_cast<uint8_t>(major);
    loaded.versionMinor = static_cast<uint8_t>(minor);
    if (!file.read(reinterpret_cast<char *>(loaded.flash.data()), static_cast<std::streamsize>(kFlashSize))) {
        return false;
    }
    *state = loaded;
    return true;
}

// Versions are widened to unsigned because a uint8_t streams as a character, not as digits.
std::string StateFileHeader(const ControllerState &state) {
    std::ostringstream header;
    header << kStateMagic << '\n'
           << (state.mode == ControllerMode::kBootloader ? "bootloader" : "application") << ' '
           << unsigned{state.versionMajor} << ' ' << unsigned{state.versionMinor} << '\n';
    return header.str();
}

bool SaveState(const std::string &path, const ControllerState &state) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << StateFileHeader(state);
    file.write(reinterpret_cast<const char *>(state.flash.data()), static_cast<std::streamsize>(state.flash.size()));
    // A failed open shows here too, as the stream stays failed through both writes.
    return static_cast<bool>(file);
}

}  // namespace pavo7emu
