// Threads started beside the program's own have every signal blocked, so
// that a process signal such as SIGCHLD reaches the thread that handles it;
// the starter's own mask stays as it was.
#include "foundation/syslib/background_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::atomic<bool> handled{false};
std::atomic<bool> handledInBackground{false};
thread_local bool inBackground = false;

void onChild(int)
{
    handledInBackground = handledInBackground || inBackground;
    handled = true;
}

TEST(BackgroundThreadTest, AChildsEndIsHandledByTheStarterNotByTheThreadBesideIt)
{
    sigset_t before;
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &before));
    ASSERT_EQ(0, sigismember(&before, SIGCHLD));
    struct sigaction action = {}, previous;
    action.sa_handler = onChild;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGCHLD, &action, &previous));

    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::future<int> blocked = halvo::startInBackground([&finished] {
        inBackground = true;
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        const int all = sigismember(&mask, SIGCHLD) + sigismember(&mask, SIGTERM) + sigismember(&mask, SIGUSR1) +
                        sigismember(&mask, SIGPIPE);
        // The thread is there, signals blocked, while the child ends.
        finished.wait();
        return all;
    });
    sigset_t after;
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &after));
    EXPECT_EQ(0, sigismember(&after, SIGCHLD));
    EXPECT_EQ(sigismember(&before, SIGUSR1), sigismember(&after, SIGUSR1));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    for (int round = 0; round < 5000 && !handled; round++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done.set_value();
    EXPECT_EQ(4, blocked.get());
    EXPECT_TRUE(handled.load());
    EXPECT_FALSE(handledInBackground.load());
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    sigaction(SIGCHLD, &previous, nullptr);
}

}  // namespace
