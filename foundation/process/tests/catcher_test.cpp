/*
 * Runs the SIGCHLD catcher against real forked children and checks the recorded statuses, the
 * self-pipe bytes and the signal action before and after. Each test blocks SIGCHLD, forks,
 * registers and only then restores the mask; a child reaped before its registration would count as
 * foreign and its status would be lost.
 */
#include <cerrno>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/process/ProcessSetCatcher.h"
#include "foundation/process/SignalBlock.h"

using namespace halvo::process;

namespace {

pid_t forkExiting(int code) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(code);
    return pid;
}

// A child that runs until its pipe is closed.
pid_t forkRunning(int& release) {
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The child drops its copy of the write end; while it held one, its own read would never
        // see end of file.
        close(ends[1]);
        char byte;
        while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ends[0]);
    release = ends[1];
    return pid;
}

// Waits until the child has ended without reaping it.
void awaitEnd(pid_t pid) {
    siginfo_t info;
    // WNOWAIT leaves the status in place for the handler to collect.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

void* sigchldAction() {
    struct sigaction action;
    sigaction(SIGCHLD, nullptr, &action);
    // On Linux sa_handler and sa_sigaction share storage, so the value can be compared even when
    // the action is SIG_DFL.
    return reinterpret_cast<void*>(action.sa_sigaction);
}

}  // namespace

// Three registered children and one foreign child end while SIGCHLD is
// blocked; unblocking reaps all four, and only the registered ones wake the
// run.
TEST(ProcessSetCatcherTest, ChildrenEndedWhileBlockedGiveOneBytePerRegisteredChild) {
    void* before = sigchldAction();
    {
        SignalBlock block;
        block.block(SIGCHLD);
        ProcessSetCatcher catcher;
        catcher.install();
        pid_t registered[3];
        for (int i = 0; i < 3; ++i) {
            registered[i] = forkExiting(i + 1);
            catcher.registerChild(registered[i]);
        }
        pid_t foreign = forkExiting(9);
        for (pid_t pid : registered)
            awaitEnd(pid);
        awaitEnd(foreign);
        EXPECT_EQ(0u, catcher.drain());
        EXPECT_EQ(-1, catcher.lookup(registered[0]).waitStatus);

        // Pending SIGCHLDs do not queue: the four ends arrive as one signal, so a handler that
        // reaped one child per call would fail the checks below.
        block.restore();
        EXPECT_EQ(3u, catcher.drain());
        for (int i = 0; i < 3; ++i) {
            ProcessSetCatcher::ChildState state = catcher.lookup(registered[i]);
            EXPECT_EQ(1, state.ended);
            // A normal exit puts its code in the second byte of the wait status: codes 1, 2 and 3
            // give 256, 512 and 768.
            EXPECT_EQ((i + 1) << 8, state.waitStatus);
        }
        EXPECT_EQ(-1, waitpid(foreign, nullptr, WNOHANG));
        EXPECT_EQ(ECHILD, errno);
        try {
            catcher.lookup(foreign);
            ADD_FAILURE() << "foreign child registered";
        } catch (const std::out_of_range& error) {
            EXPECT_EQ("no such pid", std::string(error.what()));
        }
        catcher.uninstall();
        EXPECT_EQ(before, sigchldAction());
    }
    EXPECT_EQ(before, sigchldAction());
}

TEST(ProcessSetCatcherTest, SecondInstallChangesNothing) {
    ProcessSetCatcher first;
    first.install();
    void* handler = sigchldAction();
    {
        ProcessSetCatcher second;
        try {
            second.install();
            ADD_FAILURE() << "installed twice";
        } catch (const std::logic_error& error) {
            EXPECT_EQ("ProcessSetCatcher instance has been installed already", std::string(error.what()));
        }
    }
    // The destructor of second has run by now, and it too must leave the first one's handler in
    // place.
    EXPECT_EQ(handler, sigchldAction());

    // The first one still catches.
    SignalBlock block;
    block.block(SIGCHLD);
    pid_t child = forkExiting(7);
    first.registerChild(child);
    awaitEnd(child);
    // A pending signal is delivered before the unblocking call returns, so the checks below need
    // no wait.
    block.restore();
    EXPECT_EQ(1, first.lookup(child).ended);
    EXPECT_EQ(1u, first.drain());
    EXPECT_EQ(7 << 8, first.lookup(child).waitStatus);
    first.uninstall();
}

TEST(ProcessSetCatcherTest, UninstallWaitsForRunningChildrenUnlessForced) {
    void* before = sigchldAction();
    int release = -1;
    pid_t running = -1;
    try {
        ProcessSetCatcher catcher;
        catcher.install();
        SignalBlock block;
        block.block(SIGCHLD);
        running = forkRunning(release);
        catcher.registerChild(running);
        block.restore();
        try {
            catcher.uninstall();
            ADD_FAILURE() << "uninstalled with a running child";
        } catch (const std::logic_error& error) {
            EXPECT_EQ("there're some child processes still running", std::string(error.what()));
        }
        EXPECT_NE(before, sigchldAction());
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    // Destroyed during the exception: uninstalled all the same.
    EXPECT_EQ(before, sigchldAction());
    // install() throws while a catcher is installed, so this passes only if the destructor cleared
    // that state too.
    ProcessSetCatcher next;
    next.install();
    next.uninstall();

    close(release);
    int status = -1;
    // With the handler gone the child is left for this wait; a catcher still installed could reap
    // it first. Closing the pipe ended its read, hence status 0.
    EXPECT_EQ(running, waitpid(running, &status, 0));
    EXPECT_EQ(0, status);
}
