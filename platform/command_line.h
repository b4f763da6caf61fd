// The program's arguments as the rest of the program reads them: UTF-8 text on every platform.
#ifndef PLATFORM_COMMAND_LINE_H
#define PLATFORM_COMMAND_LINE_H

#include <string>
#include <vector>

// Made once by main from what it was started with. On Windows the arguments come from the
// command line in its wide form (GetCommandLineW), so that a file name holds any character that
// Windows allows, whatever the ANSI code page; argv, which holds their ANSI form, is not read.
// Elsewhere they are argv's bytes as they are.
class CommandLine {
public:
    CommandLine(int argc, char **argv);
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // The arguments as argc and argv give them: the program's name first, a null pointer after
    // the last. They live as long as this.
    int argc() const { return static_cast<int>(arguments_.size()); }
    char **argv() { return pointers_.data(); }

private:
    std::vector<std::string> arguments_;
    std::vector<char *> pointers_;
};

// `argument` as the platform's shell takes it back as one argument, to be pasted into a command:
// as it is when it holds only letters, digits and "-_./:" (and is not empty); otherwise quoted,
// in single quotes on POSIX (a quote inside as '\''), in double quotes on Windows (whose file
// names hold no double quote).
std::string QuotedForShell(const std::string &argument);

#endif
