// Runs the real peers of the cipher tests (openssl, base64) over bytes.
#ifndef HALVO_MAIL_AUTHDB_CIPHER_TESTS_PEER_H
#define HALVO_MAIL_AUTHDB_CIPHER_TESTS_PEER_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

struct PeerRun {
    std::string output;
    int exit_status = -1;
};

// Runs a shell command line that the test made itself with `input` on its
// stdin; gives its stdout and exit status (-1 when it did not exit).
inline PeerRun run_peer(const std::string &command, const std::string &input)
{
    PeerRun run;
    char path[] = "/tmp/cipher_peer.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_LE(0, fd);
    if (fd < 0)
        return run;
    EXPECT_EQ(static_cast<ssize_t>(input.size()), write(fd, input.data(), input.size()));
    close(fd);
    FILE *pipe = popen((command + " <" + path + " 2>/dev/null").c_str(), "r");
    EXPECT_NE(nullptr, pipe);
    if (pipe != nullptr) {
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            run.output.append(chunk, got);
        int status = pclose(pipe);
        if (WIFEXITED(status))
            run.exit_status = WEXITSTATUS(status);
    }
    unlink(path);
    return run;
}

// The output of a peer that must succeed.
inline std::string peer_output(const std::string &command, const std::string &input)
{
    PeerRun run = run_peer(command, input);
    EXPECT_EQ(0, run.exit_status) << command;
    return run.output;
}

inline std::string peer_base64(const std::string &bytes)
{
    return peer_output("base64 -w0", bytes);
}

inline std::string peer_unbase64(const std::string &text)
{
    return peer_output("base64 -d", text);
}

#endif
