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
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// Every part runs, each but the first in a thread of its own with every
// signal blocked; of the parts that fail, the first one's exception comes
// out once all have ended.
TEST(BackgroundThreadTest, SideBySidePartsAllRunAndTheFirstFailureIsRaised)
{
    std::mutex mutex;
    std::set<unsigned> ran;
    std::set<std::thread::id> threads;
    std::vector<int> blocked(5, -1);
    const auto work = [&](unsigned part) {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        std::this_thread::sleep_for(std::chrono::milliseconds(part == 1 ? 50 : 1));
        {
            const std::lock_guard<std::mutex> hold(mutex);
            ran.insert(part);
            threads.insert(std::this_thread::get_id());
            blocked[part] = sigismember(&mask, SIGCHLD);
        }
        if (part == 3 || part == 1)
            throw std::runtime_error("part " + std::to_string(part));
    };
    try {
        halvo::runSideBySide(5, work);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ("part 1", failure.what());
    }
    EXPECT_EQ(std::set<unsigned>({0, 1, 2, 3, 4}), ran);
    EXPECT_EQ(5u, threads.size());
    EXPECT_EQ(std::vector<int>({0, 1, 1, 1, 1}), blocked);
    EXPECT_NO_THROW(halvo::runSideBySide(1, work));
}

}  // namespace
