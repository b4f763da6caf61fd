// The key wait on a terminal (platform/key_wait.h), in a child process whose standard input is
// a pty: a key pressed as soon as the prompt shows ends the wait, however soon that is. The keys
// typed before the wait are dropped before the prompt is written, not after it.
#include "platform/key_wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The pty's operator side, for the prompt to press a key on.
int operatorSide = -1;
int programSide = -1;

// The operator presses a key the instant the prompt shows, and it has reached the program's side
// before the prompt is done (at most 1 s is allowed for that).
void PromptAnsweredAtOnce() {
    const char key = 'k';
    if (write(operatorSide, &key, 1) != 1) {
        _exit(3);
    }
    pollfd ready{programSide, POLLIN, 0};
    poll(&ready, 1, 1000);
}

TEST(KeyWaitTest, KeyPressedAsSoonAsThePromptShowsEndsTheWait) {
    ASSERT_EQ(openpty(&operatorSide, &programSide, nullptr, nullptr, nullptr), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(programSide, STDIN_FILENO);
        WaitForKey(PromptAnsweredAtOnce);
        _exit(0);
    }
    // The wait ends with the key, or it was dropped and the child waits for ever: it is given
    // far longer than it needs, then stopped.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(operatorSide);
    close(programSide);
    EXPECT_EQ(ended, child) << "the key pressed as the prompt showed was dropped: the wait did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
