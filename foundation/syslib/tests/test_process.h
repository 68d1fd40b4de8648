#ifndef HALVO_FOUNDATION_SYSLIB_TESTS_TEST_PROCESS_H
#define HALVO_FOUNDATION_SYSLIB_TESTS_TEST_PROCESS_H

// A process of the test's making for the process lookups to find: it runs
// until the test ends it, and the test goes on only once /proc shows what
// it set up.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvo_test {

// start_with returns once the child has run prepare and (when path is
// given) executed path.
class TestProcess {
public:
    TestProcess() = default;
    TestProcess(const TestProcess &) = delete;
    TestProcess &operator=(const TestProcess &) = delete;
    ~TestProcess() { end(SIGKILL); }

    // Executes path with argv after prepare ran in the child; without a path
    // the child only runs prepare and waits.
    void start_with(const std::function<void()> &prepare, const std::string &path = "",
                    const std::vector<std::string> &argv = {})
    {
        int ready[2];
        ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
        fflush(stdout);
        fflush(stderr);
        pid_ = fork();
        ASSERT_LE(0, pid_);
        if (pid_ == 0) {
            close(ready[0]);
            prepare();
            if (path.empty()) {
                close(ready[1]);
                for (;;)
                    pause();
            }
            std::vector<char *> vector;
            for (const std::string &argument : argv)
                vector.push_back(const_cast<char *>(argument.c_str()));
            vector.push_back(nullptr);
            execv(path.c_str(), vector.data());  // closes ready[1]
            const char failed = 'x';
            (void)!write(ready[1], &failed, 1);
            _exit(127);
        }
        close(ready[1]);
        char byte;
        // End of file: the child has executed path (or closed the pipe); a
        // byte: it could not.
        ASSERT_EQ(0, read(ready[0], &byte, 1)) << "cannot start " << path;
        close(ready[0]);
    }

    pid_t pid() const { return pid_; }

    // Signals the child (unless it was reaped already) and reaps it; the raw
    // wait status.
    int end(int signal)
    {
        if (pid_ <= 0)
            return -1;
        if (signal != 0)
            kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace halvo_test

#endif
