// The state file's format: the unit from one run to the next. A line naming the format, a line
// with the mode and the application's version, then the whole flash:
//
//   pavo7-emulated-unit-state 1
//   application 1 4
//   <130560 bytes of flash>
#ifndef EMULATOR_STATE_FILE_H
#define EMULATOR_STATE_FILE_H

#include <string>

#include "emulator/controller.h"

namespace pavo7emu {

// Loads a state file written by a Unit; false when there is none or it cannot be read.
bool LoadState(const std::string &path, ControllerState *state);
// Writes `state` to `path` as a state file, at once (a Unit keeps its own through a LiveFile).
bool SaveState(const std::string &path, const ControllerState &state);
// The first part of a state file, up to the flash.
std::string StateFileHeader(const ControllerState &state);

}  // namespace pavo7emu

#endif
