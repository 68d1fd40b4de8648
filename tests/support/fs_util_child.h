#ifndef HALVO_TESTS_SUPPORT_FS_UTIL_CHILD_H
#define HALVO_TESTS_SUPPORT_FS_UTIL_CHILD_H

// Runs a piece of code in a forked child with its stdout and stderr captured,
// so that tests can see the whole text a routine prints and whether it ended
// the process (the procedural library exits through its error routine).

#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/AsProgram.h"

namespace halvo_test {

struct ChildRun {
    int status = -1;  // raw wait status
    std::string out;
    std::string err;

    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

inline std::string read_whole_descriptor(int descriptor)
{
    std::string text;
    char buffer[4096];
    lseek(descriptor, 0, SEEK_SET);
    ssize_t length;
    while ((length = read(descriptor, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(length));
    return text;
}

// The child runs body and exits with its result (unless body ends the
// process itself).
inline ChildRun run_in_child(const std::function<int()> &body)
{
    ChildRun run;
    const int out = memfd_create("child-stdout", 0);
    const int err = memfd_create("child-stderr", 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        int result = 0;
        halvo::asProgram([&] { result = body(); });
        fflush(stdout);
        fflush(stderr);
        _exit(result);
    }
    waitpid(pid, &run.status, 0);
    run.out = read_whole_descriptor(out);
    run.err = read_whole_descriptor(err);
    close(out);
    close(err);
    return run;
}

}  // namespace halvo_test

#endif
