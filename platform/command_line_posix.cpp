#include "platform/command_line.h"

// A POSIX file name is bytes, and so is each argument: they are taken as they are.
CommandLine::CommandLine(int argc, char **argv) : arguments_(argv, argv + argc) {
    for (std::string &argument : arguments_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
}

std::string QuotedForShell(const std::string &argument) {
    if (!argument.empty() && argument.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                        "0123456789-_./:") == std::string::npos) {
        return argument;
    }
    std::string quoted = "'";
    for (const char c : argument) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}
