/*
 * Turns the command line into one Arguments value, and writes the usage and version texts. A
 * single pass over argv collects flags and value pointers, stopping at the first argument it
 * cannot take; the checks that involve several options run only afterwards, so the order of
 * options does not matter to them. Then one mode is chosen, by a fixed precedence, and the options
 * that do not belong to it are refused. Every refusal returns through one helper with the text to
 * show, so the caller finds no half-filled result. The collected strings are pointers into argv,
 * not copies, so argv must outlive the result.
 */
#include "updater/arguments.h"

#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "platform/console_output.h"
#include "platform/host_library.h"
#include "updater/worker_events.h"

namespace {

// Set by the build from the project's version, the one place where it is written.
constexpr char kProgramVersion[] = PAVO7_VERSION;

// The whole text must match, case included: "--List" or "--list=1" is not "--list".
bool Is(const char *argument, const char *option) {
    return std::strcmp(argument, option) == 0;
}

// A whole number from 1 to kMaxCount, digits only; 0 when `text` is not one.
constexpr uint32_t kMaxCount = 1000000000;
// Zero can signal failure because it is outside the accepted range: "", "0", "-5" and "12a" all
// give 0, while "007" gives 7.
uint32_t PositiveNumber(const char *text) {
    uint64_t value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        // The bound is tested before the multiplication, so `value` is at most 1000000000 here and
        // the next step gives at most 10000000009, which 64 bits hold. However long the digits
        // run, the value cannot wrap around into the range.
        if (*c < '0' || *c > '9' || value > kMaxCount) {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    // The loop tests only the value before each digit, so the last digit needs this test:
    // "1000000001" leaves the loop as 1000000001 and becomes 0 here, while "1000000000" passes.
    return value <= kMaxCount ? static_cast<uint32_t>(value) : 0;
}

// The beginning of an ISO 8601 time: "2026", "2026-12-14", "2026-12-14T08:30"; a blank may stand
// for the "T", as the history's table shows the times.
bool IsTimeOfHistory(const char *text) {
    // A template read by position: '0' stands for any digit, 'T' for itself or a blank, and '-'
    // and ':' for themselves. Only the shape is compared, not whether the month or hour exists.
    static const char kPattern[] = "0000-00-00T00:00:00";
    size_t length = std::strlen(text);
    // At least the four digits of the year, at most the 19 characters of the pattern without its
    // terminator; the upper bound also keeps the index below inside the pattern.
    if (length < 4 || length > sizeof kPattern - 1) {
        return false;
    }
    // Compares only as many characters as `text` has, which is what lets a time break off early:
    // "2026-12" is checked against "0000-00" and fits, "2026/12" fails at its fifth character.
    for (size_t i = 0; i < length; ++i) {
        const bool fits = kPattern[i] == '0' ? text[i] >= '0' && text[i] <= '9'
                                             : text[i] == kPattern[i] || (kPattern[i] == 'T' && text[i] == ' ');
        if (!fits) {
            return false;
        }
    }
    return true;
}

// An argument shorter than the prefix is simply unequal, since the comparison ends at its
// terminator. After a match, the text behind the prefix can be read, even if it is empty.
bool StartsWith(const char *argument, const char *prefix) {
    return std::strncmp(argument, prefix, std::strlen(prefix)) == 0;
}

// Only the pointer is kept, so `what` must be an argument from argv or a string literal, not a
// temporary. All other fields keep their defaults.
Arguments Misused(const char *what) {
    Arguments misused;
    misused.mode = Mode::kMisused;
    misused.misuse = what;
    return misused;
}

}  // namespace

// For the options that take a value, a null pointer (for --for, a zero) means not given yet; the
// same variable thus detects a repeated option and later tells the mode checks what was used.
Arguments ReadArguments(int argc, char **argv) {
    bool help = false;
    bool version = false;
    bool list = false;
    bool history = false;
    bool all = false;
    bool station = false;
    uint32_t stationUnits = 0;
    uint32_t stationSeconds = 0;
    const char *channel = nullptr;
    const char *benchRun = nullptr;
    const char *historyRun = nullptr;
    const char *since = nullptr;
    const char *until = nullptr;
    const char *serial = nullptr;
    const char *path = nullptr;
    const char *trace = nullptr;
    const char *hostLibrary = nullptr;
    const char *image = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        // Tested before anything else, so even a valid option is refused behind the image:
        // "PAVO7.bin --list" is misused, with "--list" as the text to show.
        if (image != nullptr) {
            // The image is the last argument.
            return Misused(argument);
        }
        // Only the first "--" ends the options. A second one no longer matches here and is taken
        // as the image's name, like every other nonempty argument from then on.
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
        } else if (!optionsEnded && Is(argument, "--all")) {
            all = true;
        } else if (!optionsEnded && Is(argument, "--station")) {
            station = true;
        } else if (!optionsEnded && StartsWith(argument, "--station=")) {
            // The number starts right behind the '='. "--station=4" gives 4; "--station=" and
            // "--station=0" give 0 and are refused, so that 0 can keep meaning no limit, as with
            // plain --station.
            stationUnits = PositiveNumber(argument + std::strlen("--station="));
            if (stationUnits == 0) {
                return Misused(argument);
            }
            station = true;
        } else if (!optionsEnded && Is(argument, "--for")) {
            // The order of the tests matters: a repeated --for is found first, then a missing
            // value, and only then is argv[i + 1] read and stored. The number is assigned inside
            // the condition, and 0 refuses it.
            if (stationSeconds != 0 || i + 1 == argc || (stationSeconds = PositiveNumber(argv[i + 1])) == 0) {
                return Misused(argument);
            }
            // Steps over the value, which the loop would otherwise take for the image.
            ++i;
        } else if (!optionsEnded && Is(argument, "--run")) {
            // The pattern of the options with a text value: refused when repeated, when last on
            // the line, or when the value is empty. What is reported is the option, not its value.
            // A value may begin with '-', as it is taken without being looked at as an option.
            if (historyRun != nullptr || i + 1 == argc || argv[i + 1][0] == '\0') {
                return Misused(argument);
            }
            historyRun = argv[++i];
        } else if (!optionsEnded && (Is(argument, "--since") || Is(argument, "--until"))) {
            // Points at whichever of the two variables the option fills, so one branch serves both
            // and each may be given once.
            const char **time = Is(argument, "--since") ? &since : &until;
            if (*time != nullptr || i + 1 == argc || !IsTimeOfHistory(argv[i + 1])) {
                return Misused(argument);
            }
            *time = argv[++i];
        } else if (!optionsEnded && Is(argument, kBenchRunOption)) {
            if (benchRun != nullptr || i + 1 == argc || argv[i + 1][0] == '\0') {
                return Misused(argument);
            }
            benchRun = argv[++i];
        } else if (!optionsEnded && Is(argument, kBenchChannelOption)) {
            if (channel != nullptr || i + 1 == argc || argv[i + 1][0] == '\0') {
                return Misused(argument);
            }
            channel = argv[++i];
        } else if (!optionsEnded && Is(argument, "--path")) {
            if (path != nullptr || i + 1 == argc || argv[i + 1][0] == '\0') {
                return Misused(argument);
            }
            path = argv[++i];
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
        } else if (!optionsEnded && Is(argument, "--host-library")) {
            if (hostLibrary != nullptr || i + 1 == argc || argv[i + 1][0] == '\0') {
                return Misused(argument);
            }
            // Before "--", a leading '-' that matched no branch above is an unknown option, a lone
            // "-" included. An empty argument is refused even after "--", so an image name has at
            // least one character.
            hostLibrary = argv[++i];
        } else if ((!optionsEnded && argument[0] == '-') || argument[0] == '\0') {
            return Misused(argument);
        } else {
            image = argument;
        }
    }
    // "--" announces an image, so it must be followed by one: "--list --" is refused, although
    // --list alone is complete.
    if (optionsEnded && image == nullptr) {
        return Misused("--");
    }
    // --for belongs to the station; the bench's channel to a worker, chosen by its path.
    if (stationSeconds != 0 && !station) {
        return Misused("--for");
    }
    // After this check a channel implies --path and none of the other modes, so only the
    // single-update branch at the end has to pass it on.
    if (channel != nullptr && (path == nullptr || help || version || list || history || all || station)) {
        return Misused(kBenchChannelOption);
    }
    // Since a channel already implies --path and a single update, requiring one here ties the run
    // to the same conditions.
    if (benchRun != nullptr && channel == nullptr) {
        return Misused(kBenchRunOption);
    }
    // The cuts belong to the history.
    if ((historyRun != nullptr || since != nullptr || until != nullptr) && !history && !help && !version) {
        // When several cuts are given, the one named follows this fixed order, not their order on
        // the command line. With --help or --version they are let through and ignored.
        return Misused(historyRun != nullptr ? "--run" : since != nullptr ? "--since" : "--until");
    }

    // Checked before the conflicts between modes, so an unoffered library is reported first.
    // --help skips the check, as it only shows text; --version does not, because it shows the
    // library's name.
    if (hostLibrary != nullptr && !help && !HostLibraryOffered(hostLibrary)) {
        Arguments refused = Misused(hostLibrary);
        // Tells the caller that `misuse` holds a library's name rather than an argument that was
        // not understood.
        refused.hostLibraryRefused = true;
        return refused;
    }
    Arguments arguments;
    // The default goes into the result only; the local `hostLibrary` stays null when the option
    // was not given, and the history check below relies on that difference.
    arguments.hostLibrary = hostLibrary != nullptr ? hostLibrary : DefaultHostLibrary();
    // Help comes first, then version, and neither looks at the mode options beside it: "--help
    // --list --all" shows the help. The checks above have still been passed.
    if (help) {
        arguments.mode = Mode::kHelp;
    } else if (version) {
        arguments.mode = Mode::kVersion;
    } else if (history) {
        // Showing the history touches no unit.
        if (list || all || station || serial != nullptr || path != nullptr || trace != nullptr ||
            hostLibrary != nullptr || image != nullptr) {
            // Follows the order of the condition above. The image needs no test of its own: if
            // none of the others was given, it is what made the condition true. An option added to
            // one list must be added to the other.
            return Misused(list                     ? "--list"
                           : all                    ? "--all"
                           : station                ? "--station"
                           : serial != nullptr      ? "--serial"
                           : path != nullptr        ? "--path"
                           : trace != nullptr       ? "--trace"
                           : hostLibrary != nullptr ? "--host-library"
                                                    : image);
        }
        arguments.mode = Mode::kHistory;
        arguments.historyRun = historyRun;
        arguments.historySince = since;
        arguments.historyUntil = until;
    } else if (list) {
        // Listing chooses no unit and installs no image.
        if (all || station || serial != nullptr || path != nullptr || image != nullptr) {
            return Misused(all                 ? "--all"
                           : station           ? "--station"
                           : serial != nullptr ? "--serial"
                           : path != nullptr   ? "--path"
                                               : image);
        }
        arguments.mode = Mode::kList;
        // A trace and a host library are allowed with --list, which is why the check above leaves
        // them out.
        arguments.tracePath = trace;
    } else if (station) {
        // Every unit plugged in is updated: none is chosen.
        if (all || serial != nullptr || path != nullptr) {
            // Plain --all is refused with --station rather than one silently winning over the
            // other.
            return Misused(all ? "--all" : serial != nullptr ? "--serial" : "--path");
        }
        arguments.mode = Mode::kStation;
        arguments.imagePath = image != nullptr ? image : kImageFileName;
        arguments.tracePath = trace;
        // Both ends may be set together; each stays 0 when it was not given.
        arguments.stationUnits = stationUnits;
        arguments.stationSeconds = stationSeconds;
    } else if (all) {
        // Every unit is updated: none is chosen.
        if (serial != nullptr || path != nullptr) {
            return Misused(serial != nullptr ? "--serial" : "--path");
        }
        arguments.mode = Mode::kUpdateAll;
        arguments.imagePath = image != nullptr ? image : kImageFileName;
        arguments.tracePath = trace;
    } else {
        // A unit is chosen by one of the two, or is the first.
        if (serial != nullptr && path != nullptr) {
            // Names --path whichever of the two came first. A worker's command line meets this
            // check too, so it cannot carry a serial number beside its path.
            return Misused("--path");
        }
        arguments.mode = Mode::kUpdate;
        // At most one of these two is set here; both stay null when no unit was chosen.
        arguments.serial = serial;
        arguments.devicePath = path;
        arguments.imagePath = image != nullptr ? image : kImageFileName;
        arguments.tracePath = trace;
        arguments.benchChannel = channel;
        arguments.benchRun = benchRun;
    }
    return arguments;
}

// The caller chooses the stream, since the same text serves a request for help and a refused
// command line. It restates by hand the rules that ReadArguments applies, so a change to an
// option, a default or a permitted combination has to be made in both.
void WriteUsage(ConsoleStream stream) {
    WriteConsole(stream,
                 "Usage: pavo7-update [--serial SERIAL | --path PATH] [--trace FILE] [IMAGE]\n"
                 "       pavo7-update --all [--trace FILE] [IMAGE]\n"
                 "       pavo7-update --station[=N] [--for SECONDS] [--trace FILE] [IMAGE]\n"
                 "       pavo7-update --list [--trace FILE]\n"
                 "       pavo7-update --history [--run ID] [--since TIME] [--until TIME]\n"
                 "       pavo7-update --help | --version\n"
                 "Each but --history and --help also takes --host-library LIBRARY.\n"
                 "Installs the firmware image IMAGE (default: PAVO7.bin in the working folder) into the\n"
                 "controller of a PAVO-7 unit connected by USB.\n"
                 "  --serial SERIAL  update the unit whose USB bridge has this serial number\n"
                 "                   (default: the first unit found)\n"
                 "  --path PATH      update the unit whose USB bridge has this device path, as\n"
                 "                   --list shows it (for bridges without a serial number of their own)\n"
                 "  --all            update every attached PAVO-7 side by side, one line per unit,\n"
                 "                   then a summary; with --trace, one trace per unit, the unit's\n"
                 "                   serial number (or index) put before FILE's extension\n"
                 "  --station        update every PAVO-7 as it is plugged in, side by side, until\n"
                 "                   Ctrl+C; a unit is updated again once it is unplugged and\n"
                 "                   plugged in again; then a summary of every unit of the run\n"
                 "  --station=N      end the station once N units have been updated or failed\n"
                 "  --for SECONDS    start no unit after SECONDS, and end once those started end\n"
                 "  --list           list the attached bridges and the state of their controllers;\n"
                 "                   nothing is written to any unit\n"
                 "  --trace FILE     write a trace of the run to FILE (created or replaced): every\n"
                 "                   exchange with the unit and every line shown, for support\n"
                 "  --host-library LIBRARY\n"
                 "                   the CP2112 host library: built-in (the program's own) or, on\n"
                 "                   Windows, SLABHIDtoSMBus.dll (the chip maker's, from the\n"
                 "                   program's folder); Windows' default: SLABHIDtoSMBus.dll when\n"
                 "                   it lies there, built-in otherwise\n"
                 "  --history        show the history of updates: every update that reached a unit\n"
                 "                   adds a line to it\n"
                 "  --run ID         with --history: only the units of one --all or --station run,\n"
                 "                   and how many tries each took\n"
                 "  --since TIME     with --history: only the updates from TIME on (UTC, as\n"
                 "                   2026-12-14 or 2026-12-14T08:30), and the tries of each unit\n"
                 "  --until TIME     with --history: only the updates until TIME, included\n"
                 "  -h, --help       show this text\n"
                 "  --version        show the program's version and the host library a run uses\n"
                 "Exit status: 0 updated (--all, --station: every unit started; --list: a PAVO-7\n"
                 "was listed), 1 --list found no PAVO-7 or --history cannot read the history,\n"
                 "2 arguments not understood or FILE not writable, 255 (-1) the update (--all,\n"
                 "--station: any unit's) failed.\n");
}

// `hostLibrary` is printed as a string and must not be null; ReadArguments fills it in for this
// mode from the option or the platform's default.
void WriteVersion(const char *hostLibrary) {
    PrintConsole(ConsoleStream::kStdout, "pavo7-update %s\nhost library: %s\n", kProgramVersion, hostLibrary);
}
