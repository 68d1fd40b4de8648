#ifndef HALVO_TESTS_SUPPORT_IDLESTDINRUN_H
#define HALVO_TESTS_SUPPORT_IDLESTDINRUN_H

// A command run with its stdin an idle pipe, as the panel leaves it when it
// hands the session mail data over only once asked: the test reads the
// command's stdout until it holds the request, checks that nothing more
// follows while no document is there, and only then writes the document and
// closes stdin. No timed waits: every read blocks until the command writes
// or ends.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"

namespace session_test {

// What a command writes on stdout when it asks for the document.
const char kRequestLines[] =
    "This command requires additional data to be passed via STDIN in JSON format.\n"
    "To get help on expected input data format call this utility with --help-stdin option.\n"
    "Type ^D (send EOF) to abort.\n";

struct IdleStdinRun {
    bool requestSeen = false;   // stdout held the request before the end
    bool quietBeforeDocument = false;  // and nothing after it yet
    halvo::testing::ProgramRun run;
};

// Reads from fd until text holds what, or the end; false at the end.
inline bool readUntil(int fd, std::string& text, const std::string& what)
{
    char buffer[4096];
    while (text.find(what) == std::string::npos) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        text.append(buffer, size_t(got));
    }
    return true;
}

// Runs words (words[0] the program) as described above.
inline IdleStdinRun runWithIdleStdin(std::vector<std::string> words, const std::string& request,
                                     const std::string& document)
{
    IdleStdinRun result;
    int input[2], output[2], errors[2];
    if (pipe(input) != 0 || pipe(output) != 0 || pipe(errors) != 0)
        return result;
    const pid_t child = fork();
    if (child < 0)
        return result;
    if (child == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(errors[1], 2);
        for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]})
            close(fd);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    close(errors[1]);
    std::string out;
    result.requestSeen = readUntil(output[0], out, request);
    struct pollfd more = {output[0], POLLIN, 0};
    result.quietBeforeDocument = poll(&more, 1, 0) == 0;
    const bool written = write(input[1], document.data(), document.size()) == ssize_t(document.size());
    close(input[1]);
    readUntil(output[0], out, std::string(1, '\0'));
    std::string err;
    readUntil(errors[0], err, std::string(1, '\0'));
    close(output[0]);
    close(errors[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !written)
        return result;
    result.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.run.out = out;
    result.run.err = err;
    return result;
}

}  // namespace session_test

#endif
