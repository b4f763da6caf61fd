#include "platform/command_line.h"

// A POSIX file name is bytes, and so is each argument: they are taken as they are.
CommandLine::CommandLine(int argc, char **argv) : arguments_(argv, argv + argc) {
    for (std::string &argument : arguments_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
}
