#ifndef HALVO_TESTS_SUPPORT_PROGRAMRUN_H
#define HALVO_TESTS_SUPPORT_PROGRAMRUN_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/process/Pipe.h"

namespace halvo {
namespace testing {

// What a program run wrote and how it ended.
struct ProgramRun {
    int status = -1;  // exit status, -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs `path` with `arguments` (its argv[1] onwards) and stdin from a file
// holding `input` (a file is readable at once, so a program probing stdin
// finds the data), or from /dev/null when input is empty.
inline ProgramRun runProgram(const std::string& path, const std::vector<std::string>& arguments,
                             const std::string& input = std::string()) {
    halvo::process::CommandSpec command(path);
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    ProgramRun run;
    halvo::process::Pipe pipe(command);
    int inputFd = -1;
    if (input.empty()) {
        pipe.stdinMode = halvo::process::STREAM_DEVNULL;
    } else {
        char name[] = "/tmp/program-input.XXXXXX";
        inputFd = mkstemp(name);
        unlink(name);
        if (inputFd < 0 || write(inputFd, input.data(), input.size()) != ssize_t(input.size()) ||
            lseek(inputFd, 0, SEEK_SET) != 0)
            return run;
        pipe.stdinMode = static_cast<halvo::process::StreamMode>(inputFd);
    }
    pipe.stdoutMode = halvo::process::STREAM_PIPE;
    pipe.stdoutReader = halvo::process::makeStringCollector(run.out);
    pipe.stderrMode = halvo::process::STREAM_PIPE;
    pipe.stderrReader = halvo::process::makeStringCollector(run.err);
    const int waitStatus = pipe.launch();
    if (inputFd >= 0)
        close(inputFd);
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    return run;
}

// Starts `path` with `arguments` in a child of its own, stdin and stdout on
// /dev/null, stderr inherited, and returns at once: the child's pid, which
// the caller waits for.
inline pid_t startProgram(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child: its exit status, -1 when a signal ended it.
inline int exitStatusOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing
}  // namespace halvo

#endif
