/*
 * Splits the wide command line into UTF-8 strings that `arguments_` owns, with `pointers_` aimed
 * into them for argv().
 */
#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/wide_text_windows.h"

CommandLine::CommandLine(int argc, char **argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            arguments_.push_back(Utf8FromWide(wide[i]));
        }
        LocalFree(wide);
    } else {
        // Only when Windows has no memory left for the split: the ANSI arguments are better than none.
        arguments_.assign(argv, argv + argc);
    }
    // Only once `arguments_` is complete: a later push_back could move the strings and leave these
    // pointers dangling.
    for (std::string &argument : arguments_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
}

std::string QuotedForShell(const std::string &argument) {
    // The backslash counts as plain, so C:\fw\a.bin returns as it is, while C:\my fw\a.bin is
    // quoted for its space.
    if (!argument.empty() && argument.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                        "0123456789-_./:\\") == std::string::npos) {
        return argument;
    }
    return "\"" + argument + "\"";
}
