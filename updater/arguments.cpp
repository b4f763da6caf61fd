#include "updater/arguments.h"

#include <cstring>

#include "image/image.h"
#include "platform/console_output.h"

namespace {

// Set by the build from the project's version, the one place where it is written.
constexpr char kProgramVersion[] = PAVO7_VERSION;

bool Is(const char *argument, const char *option) {
    return std::strcmp(argument, option) == 0;
}

Arguments Misused(const char *what) {
    Arguments misused;
    misused.mode = Mode::kMisused;
    misused.misuse = what;
    return misused;
}

}  // namespace

Arguments ReadArguments(int argc, char **argv) {
    bool help = false;
    bool version = false;
    bool list = false;
    bool history = false;
    const char *serial = nullptr;
    const char *trace = nullptr;
    const char *image = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (image != nullptr) {
            // The image is the last argument.
            return Misused(argument);
        }
        if (!optionsEnded && Is(argument, "--")) {
            optionsEnded = true;
        } else if (!optionsEnded && (Is(argument, "-h") || Is(argument, "--help"))) {
            help = true;
        } else if (!optionsEnded && Is(argument, "--version")) {
            version = true;
        } else if (!optionsEnded && Is(argument, "--list")) {
            list = true;
        } else if (!optionsEnded && Is(argument, "--history")) {
            history = true;
        } else if (!optionsEnded && Is(argument, "--serial")) {
            if (serial != nullptr || i + 1 == argc || argv[i + 1][0] == '\0') {
                return Misused(argument);
            }
            serial = argv[++i];
        } else if (!optionsEnded && Is(argument, "--trace")) {
            if (trace != nullptr || i + 1 == argc || argv[i + 1][0] == '\0') {
                return Misused(argument);
            }
            trace = argv[++i];
        } else if ((!optionsEnded && argument[0] == '-') || argument[0] == '\0') {
            return Misused(argument);
        } else {
            image = argument;
        }
    }
    if (optionsEnded && image == nullptr) {
        return Misused("--");
    }

    Arguments arguments;
    if (help) {
        arguments.mode = Mode::kHelp;
    } else if (version) {
        arguments.mode = Mode::kVersion;
    } else if (history) {
        // Showing the history touches no unit.
        if (list || serial != nullptr || trace != nullptr || image != nullptr) {
            return Misused(list ? "--list" : serial != nullptr ? "--serial" : trace != nullptr ? "--trace" : image);
        }
        arguments.mode = Mode::kHistory;
    } else if (list) {
        // Listing chooses no unit and installs no image.
        if (serial != nullptr || image != nullptr) {
            return Misused(serial != nullptr ? "--serial" : image);
        }
        arguments.mode = Mode::kList;
        arguments.tracePath = trace;
    } else {
        arguments.mode = Mode::kUpdate;
        arguments.serial = serial;
        arguments.imagePath = image != nullptr ? image : kImageFileName;
        arguments.tracePath = trace;
    }
    return arguments;
}

void WriteUsage(ConsoleStream stream) {
    WriteConsole(stream,
                 "Usage: pavo7-update [--serial SERIAL] [--trace FILE] [IMAGE]\n"
                 "       pavo7-update --list [--trace FILE]\n"
                 "       pavo7-update --history\n"
                 "       pavo7-update --help | --version\n"
                 "Installs the firmware image IMAGE (default: PAVO7.bin in the working folder) into the\n"
                 "controller of a PAVO-7 unit connected by USB.\n"
                 "  --serial SERIAL  update the unit whose USB bridge has this serial number\n"
                 "                   (default: the first unit found)\n"
                 "  --list           list the attached bridges and the state of their controllers;\n"
                 "                   nothing is written to any unit\n"
                 "  --trace FILE     write a trace of the run to FILE (created or replaced): every\n"
                 "                   exchange with the unit and every line shown, for support\n"
                 "  --history        show the history of updates: every update that reached a unit\n"
                 "                   adds a line to it\n"
                 "  -h, --help       show this text\n"
                 "  --version        show the program's version\n"
                 "Exit status: 0 updated (--list: a PAVO-7 was listed), 1 --list found no PAVO-7\n"
                 "or --history cannot read the history, 2 arguments not understood or FILE not\n"
                 "writable, 255 (-1) the update failed.\n");
}

void WriteVersion() {
    PrintConsole(ConsoleStream::kStdout, "pavo7-update %s\n", kProgramVersion);
}
