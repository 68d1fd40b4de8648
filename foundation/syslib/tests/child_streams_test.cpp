// The writer of a child's input: a reader that takes everything gets
// everything, even when a signal interrupts a write that waits for room; a
// reader that has gone ends the writing without SIGPIPE ending us.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/syslib/child_streams.h"
#include "tests/support/proc_locks.h"

namespace {

volatile sig_atomic_t interrupted = 0;
void note_signal(int) { interrupted = 1; }

// Whether the thread waits in a write system call now.
bool waiting_in_write(pid_t thread)
{
    return halvo::testing::waitingSyscall(thread) == SYS_write;
}

bool sigpipe_blocked()
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

TEST(WriteToChild, ASignalWhileTheWriteWaitsForRoomDoesNotEndTheWriting)
{
    struct sigaction action = {}, previous = {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the waiting write fails with EINTR
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    interrupted = 0;

    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    // The pipe is filled, so that the write below has to wait.
    ASSERT_EQ(0, fcntl(ends[1], F_SETFL, O_NONBLOCK));
    const std::string block(4096, 'f');
    size_t filled = 0;
    ssize_t put;
    while ((put = write(ends[1], block.data(), block.size())) > 0)
        filled += static_cast<size_t>(put);
    ASSERT_EQ(EAGAIN, errno);
    ASSERT_EQ(0, fcntl(ends[1], F_SETFL, 0));

    const pthread_t writer = pthread_self();
    const pid_t writer_id = gettid();
    size_t received = 0;
    bool seen_waiting = false;
    std::thread reader([&] {
        for (int tries = 0; tries < 5000 && !seen_waiting; ++tries) {
            seen_waiting = waiting_in_write(writer_id);
            if (!seen_waiting)
                usleep(1000);
        }
        pthread_kill(writer, SIGUSR1);
        for (int tries = 0; tries < 5000 && !interrupted; ++tries)
            usleep(1000);
        char chunk[4096];
        ssize_t got;
        while ((got = read(ends[0], chunk, sizeof chunk)) > 0)
            received += static_cast<size_t>(got);
    });
    const std::string data(3 * 4096, 'd');
    const size_t written = write_to_child(ends[1], data.data(), data.size());
    close(ends[1]);
    reader.join();
    close(ends[0]);
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(seen_waiting) << "the write never waited";
    EXPECT_EQ(1, interrupted);
    EXPECT_EQ(data.size(), written);
    EXPECT_EQ(filled + data.size(), received);
}

TEST(WriteToChild, AReaderThatHasGoneEndsTheWritingWithoutSigpipe)
{
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    close(ends[0]);
    errno = 0;
    EXPECT_EQ(0u, write_to_child(ends[1], "line\n", 5));
    EXPECT_EQ(EPIPE, errno);
    EXPECT_FALSE(sigpipe_blocked()) << "the caller's mask comes back";
    sigset_t pending;
    sigpending(&pending);
    EXPECT_NE(1, sigismember(&pending, SIGPIPE)) << "no SIGPIPE left pending";
    close(ends[1]);
}

}  // namespace
