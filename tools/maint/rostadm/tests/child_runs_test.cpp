// rostadm's runs of the list manager's tools: what the child finds on its
// standard input, what the result is, and that a tool which does not read
// its input neither ends nor stalls rostadm.

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fs_util_child.h"
#include "tools/maint/rostadm/Rostadm.h"

namespace {

using halvo_test::run_in_child;

// fork() runs the handlers of pthread_atfork; posix_spawn does not.
int forks_seen = 0;
void count_fork() { ++forks_seen; }

int withLine(const char* script, const char* line)
{
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
    return run_with_input_line("sh", argv, line);
}

int withoutInput(const char* program, const char* script)
{
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
    return run_without_input(program, argv);
}

TEST(RostadmChildRuns, TheLineAndItsEndReachTheToolAndOnlyItsSuccessCountsAsSuccess)
{
    static const bool registered = pthread_atfork(count_fork, nullptr, nullptr) == 0;
    ASSERT_TRUE(registered);
    struct Case {
        const char* what;
        std::function<int()> run;
        int result;
    } cases[] = {
        {"the line, then its end", [] { return withLine("read l && [ \"$l\" = a@b.example ] && ! read more", "a@b.example"); }, 0},
        {"no line: an empty one", [] { return withLine("read l && [ -z \"$l\" ]", nullptr); }, 0},
        {"the input ends for a tool that reads it all", [] { return withLine("cat >/dev/null", "x"); }, 0},
        {"a tool's failure", [] { return withLine("exit 3", "x"); }, 1},
        {"standard input closed", [] { return withoutInput("sh", "[ ! -e /proc/$$/fd/0 ]"); }, 0},
        {"the tool's failure without input", [] { return withoutInput("sh", "exit 3"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forks_seen = 0;
        EXPECT_EQ(c.result, c.run());
        EXPECT_EQ(0, forks_seen) << "started without a fork";
    }

    // A tool that cannot be started is a failure; the fork tells why.
    char* missing[] = {const_cast<char*>("no-such-tool"), nullptr};
    EXPECT_EQ(1, run_with_input_line("no-such-tool", missing, "x"));
    EXPECT_EQ(1, run_without_input("no-such-tool", missing));
}

// The line is more than the pipe holds: the tool that never reads it ends
// the writing (EPIPE), which must neither end rostadm (SIGPIPE) nor count as
// a success.
TEST(RostadmChildRuns, AToolThatDoesNotReadItsInputNeitherEndsNorStallsTheCaller)
{
    const std::string line(1 << 20, 'z');
    for (const char* script : {"exit 0", "exec 0<&-; sleep 0.1; exit 0"}) {
        SCOPED_TRACE(script);
        const auto run = run_in_child([&] { return withLine(script, line.c_str()) + 100; });
        EXPECT_TRUE(run.exited_with(101)) << "status " << run.status;
    }
}

}  // namespace
