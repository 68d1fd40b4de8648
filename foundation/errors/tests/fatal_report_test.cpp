#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = -1;  // exit status, or -1 when not a normal exit
    std::string out;
    std::string err;
};

// Runs the probe with one mode. merged: stdout and stderr share one pipe, so
// out holds both in the order in which they were written.
Outcome runProbe(const std::string& mode, bool merged) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        ADD_FAILURE() << "pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(merged ? outPipe[1] : errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        execl(HALVO_FATAL_PROBE, HALVO_FATAL_PROBE, mode.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome outcome;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0 && poll(fds, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[512];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return outcome;
}

struct ReportCase {
    const char* mode;
    int status;
    std::string out;     // stdout alone
    std::string err;     // stderr alone
    std::string merged;  // both on one pipe
};

class FatalReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FatalReport, WritesStderrAtOnceAndStdoutOnFlushOrExit) {
    const ReportCase& c = GetParam();
    const Outcome separate = runProbe(c.mode, false);
    EXPECT_EQ(c.status, separate.status);
    EXPECT_EQ(c.out, separate.out);
    EXPECT_EQ(c.err, separate.err);
    const Outcome together = runProbe(c.mode, true);
    EXPECT_EQ(c.status, together.status);
    EXPECT_EQ(c.merged, together.out);
}

std::string twice(const std::string& line) { return line + line; }

const std::string runtimeLine = "Fatal error: std::runtime_error(boom)\n";
const std::string unspecifiedLine = "UNSPECIFIED ERROR OCCURED\n";
const std::string systemLine =
    "Fatal error: halvo::ExSystemError<2>(dup2Custom failed: No such file or directory)\n";
const std::string fsLine =
    "Fatal error: halvo::mail::FSError(rename: No such file or directory: \"/a\", \"/b\")\n";
const std::string postfixLine =
    "Fatal error: halvo::mail::postfix::PostfixConfigurationError(postmap failed)\n";
const std::string excLine =
    "Fatal error: halvo::Exc<&halvo::probe::Failed>(postconf exited with 1)\n";

INSTANTIATE_TEST_SUITE_P(
    Ends, FatalReport,
    ::testing::Values(
        ReportCase{"runtime_error", 1, runtimeLine, runtimeLine, twice(runtimeLine)},
        ReportCase{"int", 2, unspecifiedLine, unspecifiedLine, twice(unspecifiedLine)},
        ReportCase{"system_error", 1, systemLine, systemLine, twice(systemLine)},
        ReportCase{"fs_error", 1, fsLine, fsLine, twice(fsLine)},
        ReportCase{"postfix_error", 1, postfixLine, postfixLine, twice(postfixLine)},
        ReportCase{"exc", 1, excLine, excLine, twice(excLine)},
        // Unflushed text reaches stdout only when the program ends.
        ReportCase{"unflushed", 0, "marker\nabc", "abc", "abcmarker\nabc"},
        ReportCase{"flushed", 0, "abcmarker\n", "abc", "abcabcmarker\n"},
        ReportCase{"exit", 3, "abc", "abc", "abcabc"},
        // The error routine's end: its message, the stack unwound to the
        // entry, which ends with the status and prints nothing more.
        ReportCase{"fatal", 3, "stopped: here\nunwound\n", "stopped: here\n",
                   "stopped: here\nstopped: here\nunwound\n"},
        // In a forked child it ends the child with the status.
        ReportCase{"fatal_child", 0, "child stopped\nchild status 4\nunwound\n", "child stopped\n",
                   "child stopped\nchild stopped\nchild status 4\nunwound\n"},
        ReportCase{"none", 7, "", "", ""}));

}  // namespace
