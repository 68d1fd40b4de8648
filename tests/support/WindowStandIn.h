#pragma once

// Programs started in the background and held at a point of their run by a
// stand-in of a program they run (a window), for the tests of what other
// programs do meanwhile.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/proc_locks.h"

namespace window_test {

inline const char kWindow[] = "/run/program-window";
inline const char kWindowFifo[] = "/run/program-window.fifo";

// A started program with its outputs in memory files.
struct Started {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    int status = -1;
    bool ended = false;

    bool poll()
    {
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }
    void wait()
    {
        if (!ended && ::waitpid(pid, &status, 0) == pid)
            ended = true;
    }
    std::string describe() const
    {
        return "status " + std::to_string(status) + ", stderr: " + paneldb_test::read_all(err);
    }
};

// Starts the program argv[0] with its standard input a memory file that
// holds input.
inline Started start(const std::vector<std::string>& argv, const std::string& input = "")
{
    Started started;
    started.out = memfd_create("out", 0);
    started.err = memfd_create("err", 0);
    const int in = memfd_create("in", 0);
    if (::write(in, input.data(), input.size()) != ssize_t(input.size()) || ::lseek(in, 0, SEEK_SET) != 0)
        ADD_FAILURE() << "the standard input was not written";
    started.pid = fork();
    if (started.pid == 0) {
        dup2(in, 0);
        dup2(started.out, 1);
        dup2(started.err, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    ::close(in);
    return started;
}

// A stand-in put over the program at path for the life of the object:
// its first run that meets the shell condition waits until the window's
// FIFO is closed by its writer; every run then goes on with the shell text
// tail.
class WindowStandIn {
public:
    WindowStandIn(const std::string& path, const std::string& condition, const std::string& tail) : path_(path)
    {
        ::rmdir(kWindow);
        ::unlink(kWindowFifo);
        EXPECT_EQ(::mkfifo(kWindowFifo, 0600), 0);
        const std::string script = "/run/program-window-standin";
        postmap_test::writeFile(script, "#!/bin/sh\nif " + condition + " && mkdir " + kWindow +
                                            " 2>/dev/null; then\n  cat " + kWindowFifo + " >/dev/null\nfi\n" +
                                            tail + "\n");
        ::chmod(script.c_str(), 0755);
        EXPECT_EQ(::mount(script.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr), 0);
    }
    ~WindowStandIn() { ::umount2(path_.c_str(), MNT_DETACH); }

    WindowStandIn(const WindowStandIn&) = delete;
    WindowStandIn& operator=(const WindowStandIn&) = delete;

    // The write end of the FIFO once the program waits in the window, or
    // -1 when it ended first or never came there within a minute.
    static int entered(Started& program)
    {
        int window = -1;
        for (int attempt = 0; attempt < 6000 && window < 0 && !program.poll(); ++attempt) {
            window = ::open(kWindowFifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (window < 0)
                ::usleep(10000);
        }
        return window;
    }

private:
    const std::string path_;
};

// Whether every one has ended or waits for a lock, within a minute.
inline bool settled(std::vector<Started>& programs)
{
    const auto all = [&programs] {
        return std::all_of(programs.begin(), programs.end(), [](Started& program) {
            return program.poll() || halvo::testing::waitsForLock(program.pid);
        });
    };
    for (int attempt = 0; attempt < 6000; ++attempt) {
        if (all())
            return true;
        ::usleep(10000);
    }
    return false;
}

}  // namespace window_test
