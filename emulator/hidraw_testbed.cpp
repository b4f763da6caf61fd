// hidraw-testbed: holds the emulated PAVO-7s behind emulated hidraw nodes (one for each unit)
// while one program, and every process it starts, runs against them through umockdev's preload
// library, the system's hidapi and whatever host library the program loads; then removes the
// nodes, writes the units' files and ends with the program's exit status.
//
//   hidraw-testbed [--time-limit SECONDS] PROGRAM [ARGUMENT...]
//
// The unit's settings come from the PAVO7_EMU_ variables, as for the stand-in build of hidapi.
// With PAVO7_EMU_OPEN=permission-denied (or PAVO7_EMU_OPEN_N for unit N) the program runs on
// nodes it may not open: their permissions are taken away, and a testbed run by root runs the
// program as the user nobody, as root may open anything.
// --time-limit (default 300 s) bounds the program: it is killed after that, and the testbed ends
// with status 124. A testbed that cannot be set up ends with status 125 before starting anything.
#include <grp.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulator/hidraw_front.h"
#include "emulator/bench.h"

namespace {

constexpr char kUsage[] = "usage: hidraw-testbed [--time-limit SECONDS] PROGRAM [ARGUMENT...]\n";
constexpr char kPreload[] = "libumockdev-preload.so.0";
// Beside the testbed: the nodes' readiness for the program's poll() (hidraw_readiness_preload.c).
constexpr char kReadinessPreload[] = "libpavo7-hidraw-readiness.so";
constexpr int kDefaultTimeLimitS = 300;
constexpr int kSetupFailed = 125;
constexpr int kTimedOut = 124;
constexpr int kExecFailed = 127;
// The user without rights that a testbed run by root runs the program as.
constexpr uid_t kNobody = 65534;
constexpr auto kWaitPoll = std::chrono::milliseconds(5);

volatile sig_atomic_t child = 0;

// A testbed asked to end passes it on to the program, and cleans up when the program has gone.
void PassOn(int signal) {
    if (child > 0) {
        kill(child, signal);
    }
}

void Prepend(const char *name, const std::string &value, char separator) {
    const char *old = std::getenv(name);
    const std::string joined = old != nullptr && *old != '\0' ? value + separator + old : value;
    setenv(name, joined.c_str(), 1);
}

bool Preloaded() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, kPreload) != nullptr;
}

[[noreturn]] void RunProgram(char **argv, bool asNobody, const std::pair<std::string, std::string> &testbed,
                             const std::string &readiness) {
    // The program must not hold the testbed's own descriptors: an unplug hangs up the node's
    // terminal only when no one else holds its other side.
    close_range(3, ~0U, 0);
    if (!Preloaded()) {
        Prepend("LD_PRELOAD", kPreload, ':');
    }
    Prepend("LD_PRELOAD", readiness, ':');
    setenv(testbed.first.c_str(), testbed.second.c_str(), 1);
    // AddressSanitizer wants to be the first library loaded; the preload comes before it.
    Prepend("ASAN_OPTIONS", "verify_asan_link_order=0", ':');
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        std::perror("hidraw-testbed: cannot become nobody");
        _exit(kExecFailed);
    }
    execvp(argv[0], argv);
    std::fprintf(stderr, "hidraw-testbed: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(kExecFailed);
}

// The readiness library beside this program, or an empty text when it is missing.
std::string ReadinessPreload() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(self, static_cast<size_t>(length));
    path = path.substr(0, path.rfind('/') + 1) + kReadinessPreload;
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

int ExitStatus(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace

int main(int argc, char **argv) {
    // The uevents of nodes added and removed while the program runs are made by umockdev from the
    // devices as libudev sees them here, which is the testbed's /sys only under the preload: the
    // testbed runs under it too, with its paths left alone but while it makes a uevent
    // (HidrawFront).
    if (!Preloaded()) {
        Prepend("LD_PRELOAD", kPreload, ':');
        Prepend("ASAN_OPTIONS", "verify_asan_link_order=0", ':');
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "hidraw-testbed: cannot start itself under %s: %s\n", kPreload, std::strerror(errno));
        return kSetupFailed;
    }
    int timeLimitS = kDefaultTimeLimitS;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--time-limit") == 0 && first + 1 < argc &&
                   (timeLimitS = std::atoi(argv[first + 1])) > 0) {
            ++first;
        } else {
            break;
        }
    }
    if (first >= argc || argv[first][0] == '-') {
        std::fputs(kUsage, stderr);
        return kSetupFailed;
    }

    const std::string readiness = ReadinessPreload();
    if (readiness.empty()) {
        std::fprintf(stderr, "hidraw-testbed: %s is missing beside the testbed\n", kReadinessPreload);
        return kSetupFailed;
    }
    int status = kSetupFailed;
    {
        pavo7emu::Bench bench(pavo7emu::SettingsFromEnvironmentReported(), pavo7emu::Clock::now());
        pavo7emu::HidrawFront front(&bench);
        if (!front.Error().empty()) {
            std::fprintf(stderr, "hidraw-testbed: %s\n", front.Error().c_str());
            return kSetupFailed;
        }
        const auto &units = bench.Settings().units;
        const bool denyAccess = std::any_of(units.begin(), units.end(), [](const pavo7emu::UnitSettings &unit) {
            return unit.openPermissionDenied;
        });
        if (std::any_of(units.begin(), units.end(), [](const pavo7emu::UnitSettings &unit) {
                return unit.openDeniedFor > pavo7emu::Duration::zero();
            })) {
            std::fprintf(stderr, "hidraw-testbed: PAVO7_EMU_OPEN=permission-denied-for is played by the drop-in "
                                 "hidapi alone\n");
            return kSetupFailed;
        }
        if (denyAccess && !front.DenyAccess()) {
            std::fprintf(stderr, "hidraw-testbed: cannot take the nodes' permissions away\n");
            return kSetupFailed;
        }
        // Ctrl-C on the terminal reaches the program, which ends; the testbed outlives it to
        // clean up.
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        signal(SIGTERM, PassOn);
        signal(SIGHUP, PassOn);

        // The program's copy of the readiness library, in the testbed's folder: a program run as
        // nobody may not reach the build's.
        const std::string readinessCopy = front.RootDir() + "/" + kReadinessPreload;
        std::error_code copyError;
        std::filesystem::copy_file(readiness, readinessCopy, copyError);
        if (copyError || chmod(readinessCopy.c_str(), 0644) != 0) {
            std::fprintf(stderr, "hidraw-testbed: cannot copy %s: %s\n", readiness.c_str(), copyError.message().c_str());
            return kSetupFailed;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            signal(SIGQUIT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGHUP, SIG_DFL);
            RunProgram(argv + first, denyAccess && geteuid() == 0, front.ProgramEnvironment(), readinessCopy);
        }
        if (pid < 0) {
            std::perror("hidraw-testbed: fork");
            return kSetupFailed;
        }
        child = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitS);
        int waitStatus = 0;
        for (;;) {
            const pid_t ended = waitpid(pid, &waitStatus, WNOHANG);
            if (ended == pid) {
                status = ExitStatus(waitStatus);
                break;
            }
            if (ended < 0 && errno != EINTR) {
                std::perror("hidraw-testbed: waitpid");
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "hidraw-testbed: %s still running after %d s: ended\n", argv[first], timeLimitS);
                kill(pid, SIGKILL);
                waitpid(pid, &waitStatus, 0);
                status = kTimedOut;
                break;
            }
            std::this_thread::sleep_for(kWaitPoll);
        }
        child = 0;
    }  // the nodes are removed, then the units write their files
    return status;
}
