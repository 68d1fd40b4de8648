// The termination handler in a process of its own per case: it takes over
// SIGTERM and SIGINT, turns each into the signal number on its pipe, refuses
// a second installation, and puts the earlier actions back on restore.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fs_util_child.h"
#include "sasl/saslauthd/TermHandler.h"

namespace {

using halvo::mail::postfix::auth::TermHandler;

void (*handlerOf(int signalNumber))(int)
{
    struct sigaction current;
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

// The signal numbers waiting in the pipe.
std::string pending(int readEnd)
{
    std::string numbers;
    int number;
    while (read(readEnd, &number, sizeof number) == static_cast<ssize_t>(sizeof number))
        numbers += std::to_string(number) + " ";
    return numbers;
}

// Runs body in a child; its text, or "[killed]" when a signal ended it.
std::string inChild(std::string (*body)())
{
    const halvo_test::ChildRun run = halvo_test::run_in_child([body] {
        fputs(body().c_str(), stdout);
        return 0;
    });
    return WIFSIGNALED(run.status) ? run.out + "[killed]" : run.out;
}

TEST(TermHandler, SignalsBecomeTheirNumbersOnThePipe)
{
    EXPECT_EQ("15 2 15 readable", inChild([] {
        TermHandler handler;
        kill(getpid(), SIGTERM);
        kill(getpid(), SIGINT);
        kill(getpid(), SIGTERM);
        struct pollfd watched = {handler.readEnd(), POLLIN, 0};
        const bool readable = poll(&watched, 1, 0) == 1;
        return pending(handler.readEnd()) + (readable ? "readable" : "not readable");
    }));
}

TEST(TermHandler, DrainEmptiesThePipeAndKeepsErrno)
{
    EXPECT_EQ("empty, errno 42", inChild([] {
        TermHandler handler;
        kill(getpid(), SIGINT);
        errno = 42;
        handler.drain();
        const int kept = errno;
        struct pollfd watched = {handler.readEnd(), POLLIN, 0};
        return std::string(poll(&watched, 1, 0) == 0 ? "empty" : "still readable") + ", errno " +
               std::to_string(kept);
    }));
}

TEST(TermHandler, OnlyOneIsInstalledAtATime)
{
    EXPECT_EQ("TermHandler instance has been installed already; again after restore", inChild([] {
        std::string text;
        TermHandler first;
        try {
            TermHandler second;
            text = "second installed";
        } catch (const std::logic_error &error) {
            text = error.what();
        }
        first.restore();
        TermHandler third;
        return text + "; again after restore";
    }));
}

TEST(TermHandler, RestorePutsTheEarlierActionsBack)
{
    EXPECT_EQ("taken over; ignored again; default again; still alive", inChild([] {
        signal(SIGTERM, SIG_IGN);
        signal(SIGINT, SIG_DFL);
        std::string text;
        {
            TermHandler handler;
            text = handlerOf(SIGTERM) != SIG_IGN && handlerOf(SIGINT) != SIG_DFL ? "taken over" : "not taken over";
        }
        text += handlerOf(SIGTERM) == SIG_IGN ? "; ignored again" : "; not ignored";
        text += handlerOf(SIGINT) == SIG_DFL ? "; default again" : "; not default";
        // Ignored once more: the process lives on.
        kill(getpid(), SIGTERM);
        return text + "; still alive";
    }));
}

}  // namespace
