#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/process/Spawn.h"
#include "foundation/syslib/error_log.h"
#include "tests/support/fs_util_child.h"
#include "tests/support/moved_directory.h"

using namespace halvo::process;
using halvo_test::read_whole_descriptor;

namespace {

// The exit status a child of runInChild ended with (-1: not an exit), and
// what it wrote on its standard error and output.
struct ChildEnd {
    int exitCode = -1;
    std::string err;
};

const int kUnwound = 77;

ChildEnd runAndWait(const std::function<int()>& body) {
    const pid_t parent = getpid();
    const int err = memfd_create("child-output", 0);
    pid_t pid = -1;
    try {
        pid = runInChild([&] {
            dup2(err, 1);
            dup2(err, 2);
            return body();
        });
    } catch (...) {
        // An exception of the body that reached the caller's code in the child.
        if (getpid() != parent)
            _exit(kUnwound);
        throw;
    }
    EXPECT_EQ(parent, getpid());
    EXPECT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(pid, waitForChild(pid, &status, 0));
    ChildEnd end;
    if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    end.err = read_whole_descriptor(err);
    close(err);
    return end;
}

TEST(RunInChild, EndsTheChildWithItsStatusWhateverTheBodyDoes) {
    struct Case {
        const char* what;
        std::function<int()> body;
        int exitCode;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"returns", [] { return 3; }, 3, ""},
        {"throws", []() -> int { throw std::runtime_error("broken"); }, 1, ""},
        {"throws no exception type", []() -> int { throw 42; }, 1, ""},
        {"ends the program by its fatal error",
         [] {
             errno = 0;
             emit_error_message(1, 0, "fatal in child");
             return 0;
         },
         1, "fatal in child\nfatal in child\n"},
        {"ends the program by its fatal error with a status of its own",
         [] {
             errno = 0;
             emit_error_message(5, 0, "fatal status 5");
             return 0;
         },
         5, "fatal status 5\nfatal status 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildEnd end = runAndWait(c.body);
        EXPECT_EQ(c.exitCode, end.exitCode);
        EXPECT_EQ(c.err, end.err);
    }
}

// The caller's buffered output is written once, by the caller; what the
// child buffers is written before it ends.
TEST(RunInChild, WritesEachBufferOnce) {
    const int out = memfd_create("stdout", 0);
    FILE* stream = fdopen(dup(out), "w");
    ASSERT_NE(nullptr, stream);
    setvbuf(stream, nullptr, _IOFBF, 4096);
    fputs("parent;", stream);
    const pid_t pid = runInChild([&] {
        fputs("child;", stream);
        return 0;
    });
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitForChild(pid, &status, 0));
    fclose(stream);
    EXPECT_EQ("parent;child;", read_whole_descriptor(out));
    close(out);
}

// A spawn changes to a directory given by descriptor, also one whose path
// has gone elsewhere and with every other descriptor closed, without a fork
// to fall back on; a descriptor of no directory fails the start, and no
// child is left.
TEST(SpawnProgram, ChangesToTheDirectoryOfADescriptorBeforeClosingTheOthers) {
    const halvo_test::MovedDirectory moved;
    const int directory = moved.descriptor, notADirectory = moved.notADirectory;
    const std::string& expected = moved.pwdLine;

    for (const bool closeFrom3 : {false, true}) {
        SCOPED_TRACE(closeFrom3 ? "closing" : "keeping");
        for (const int descriptor : {directory, notADirectory}) {
            const int out = memfd_create("stdout", MFD_CLOEXEC);
            char shell[] = "/bin/sh";
            char flag[] = "-c";
            char script[] = "pwd -P";
            char* const arguments[] = {shell, flag, script, nullptr};
            SpawnRequest request;
            request.program = shell;
            request.arguments = arguments;
            request.streams[1] = out;
            request.closeFrom3 = closeFrom3;
            request.workingDirectory = "/";
            request.workingDirectoryDescriptor = descriptor;
            errno = 0;
            const pid_t pid = spawnProgram(request);
            if (descriptor == notADirectory) {
                EXPECT_EQ(-1, pid);
                EXPECT_EQ(ENOTDIR, errno);
                EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
            } else {
                ASSERT_GT(pid, 0);
                int status = -1;
                ASSERT_EQ(pid, waitForChild(pid, &status, 0));
                EXPECT_EQ(0, status);
                EXPECT_EQ(expected, read_whole_descriptor(out));
            }
            close(out);
        }
    }
}

// A shell command as popen runs it: its output read, its input written, the
// shell's status as the wait gives it.
TEST(ShellPipe, RunsTheCommandThroughTheShell) {
    struct Case {
        const char* command;
        std::string out;
        int status;
    };
    for (const Case& c : {Case{"printf 'a\\nb'; exit 7", "a\nb", 7 << 8}, Case{"true", "", 0},
                          Case{"echo gone; kill -KILL $$", "gone\n", SIGKILL},
                          Case{"/nonexistent/program", "", 127 << 8}}) {
        SCOPED_TRACE(c.command);
        pid_t pid = -1;
        FILE* stream = openShellPipe(c.command, "r", &pid);
        ASSERT_NE(nullptr, stream);
        std::string out;
        int character;
        while ((character = fgetc(stream)) != EOF)
            out += static_cast<char>(character);
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.status, closeShellPipe(stream, pid));
    }

    // The shell's own output goes to a memory file the child inherits.
    const int written = memfd_create("written", 0);
    ASSERT_GE(written, 0);
    const std::string command = "cat >&" + std::to_string(written) + "; exit 4";
    pid_t pid = -1;
    FILE* stream = openShellPipe(command.c_str(), "w", &pid);
    ASSERT_NE(nullptr, stream);
    fputs("first\nsecond\n", stream);
    EXPECT_EQ(4 << 8, closeShellPipe(stream, pid));
    EXPECT_EQ("first\nsecond\n", read_whole_descriptor(written));
    close(written);
}

}  // namespace
