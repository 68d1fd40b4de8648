// Destructors of the descriptor, child and catcher owners never throw: a
// close that fails is logged and the program goes on, also where the owner
// is held by a std::unique_ptr, whose destructor may not throw.

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/process/ChildProcess.h"
#include "foundation/process/FdHolder.h"
#include "foundation/process/ProcessSetCatcher.h"
#include "foundation/process/SignalBlock.h"
#include "foundation/syslib/error_log.h"

using namespace halvo::process;

namespace {

std::string logged;

void record(int, const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    logged += line;
    logged += "\n";
}

// A descriptor number that is not open (until the next open).
int closedDescriptor() {
    int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(descriptor);
    return descriptor;
}

bool isOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

void* sigchldAction() {
    struct sigaction action;
    sigaction(SIGCHLD, nullptr, &action);
    return reinterpret_cast<void*>(action.sa_sigaction);
}

struct Case {
    const char* name;
    // Makes an owner whose destructor meets a failure, and lets it go; false
    // when what it checked afterwards does not hold.
    std::function<bool()> run;
    const char* message;
};

}  // namespace

TEST(DestructorTest, FailuresAreLoggedNotThrown) {
    const Case cases[] = {
        {"descriptor slot", [] {
             FdHolder holder;
             holder.own(closedDescriptor());
             return true;
         },
         "close: Bad file descriptor\n"},
        {"pipe ends, the write end already closed", [] {
             int readEnd;
             {
                 PipeEnds ends;
                 ends.open("pipe");
                 readEnd = ends.readEnd.fd;
                 close(ends.writeEnd.fd);
             }
             return !isOpen(readEnd);
         },
         "close: Bad file descriptor\n"},
        {"child held by unique_ptr, its input already closed", [] {
             std::unique_ptr<ChildProcess> child =
                 startCommand(CommandSpec("/bin/true"), STREAM_PIPE, STREAM_INHERIT);
             close(child->stdinEnd.fd);
             child->wait();
             child.reset();
             return true;
         },
         "close: Bad file descriptor\n"},
        {"catcher with a child still running", [] {
             void* before = sigchldAction();
             int release[2];
             if (pipe(release) != 0)
                 return false;
             pid_t running;
             {
                 ProcessSetCatcher catcher;
                 catcher.install();
                 SignalBlock block;
                 block.block(SIGCHLD);
                 running = fork();
                 if (running == 0) {
                     char byte;
                     close(release[1]);
                     _exit(read(release[0], &byte, 1) == 0 ? 0 : 1);
                 }
                 catcher.registerChild(running);
             }
             close(release[1]);
             close(release[0]);
             int status = -1;
             return before == sigchldAction() && waitpid(running, &status, 0) == running && status == 0;
         },
         "there're some child processes still running\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // In a child of its own: a destructor that throws from within the
        // unique_ptr's ends the program in std::terminate.
        EXPECT_EXIT(
            {
                halvo_log = record;
                bool held = false;
                try {
                    held = testCase.run();
                } catch (const std::exception& error) {
                    fprintf(stderr, "thrown: %s\n", error.what());
                    _exit(3);
                }
                fputs(logged.c_str(), stderr);
                _exit(held ? (logged == testCase.message ? 0 : 2) : 1);
            },
            testing::ExitedWithCode(0), "")
            << "expected to log: " << testCase.message;
    }
}
