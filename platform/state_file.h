// The program's files in the user's state folder, which each platform keeps in its own place:
//   Linux:   $XDG_STATE_HOME/pavo7-update/NAME, or $HOME/.local/state/pavo7-update/NAME when
//            XDG_STATE_HOME is unset, empty or not an absolute path
//   Windows: %LOCALAPPDATA%\pavo7-update\NAME
// None of these functions prints anything; each says why it failed in one short phrase.
#ifndef PLATFORM_STATE_FILE_H
#define PLATFORM_STATE_FILE_H

#include <string>

// The program's folder in the user's state folder.
constexpr char kStateFolderName[] = "pavo7-update";

// The path of the state file `name`, for messages (UTF-8, as the program's other text). -1 when
// the environment names no state folder, with the reason in *reason.
int StateFilePath(const char *name, std::string *path, std::string *reason);

// Appends `line` to the state file `name` in one write, so that the lines of runs that append at
// the same time never mix; creates the file and the folders above it as needed (folders of the
// user's alone, mode 0700, on Linux). Opening never waits: anything but a regular file is
// refused. 0 once the whole line was written; -1 with the reason in *reason.
int AppendStateLine(const char *name, const std::string &line, std::string *reason);

enum class StateFileRead {
    kRead,     // the whole file is in *content
    kMissing,  // there is no such file (nor the folder it would be in)
    kFailed,   // it exists but cannot be read: the reason in *reason
};

// Reads the whole state file `name`. Opening never waits: anything but a regular file is refused.
StateFileRead ReadStateFile(const char *name, std::string *content, std::string *reason);

#endif
