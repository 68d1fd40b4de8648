#ifndef HALVO_FOUNDATION_PROCESS_SPAWN_H
#define HALVO_FOUNDATION_PROCESS_SPAWN_H

// Starting a program with posix_spawn, for the children whose set-up needs
// none of our own code between the fork and the exec. A forked child first
// copies the page tables of the whole caller; posix_spawn shares the
// caller's memory until the exec (glibc's clone with CLONE_VFORK), which
// makes a short command's start markedly cheaper. The starters of
// ForkExec.h and ChildProcess.h use it and keep fork for the children that
// switch users or run a pre-exec hook, and for the report of a failed
// start: when spawnProgram fails they start the child once more by fork,
// whose child tells exactly which step failed, as it always did.
//
// The child gets, in this order: the three standard streams placed (a
// source that is another stream's number is first copied above 2 in the
// caller, so that placing one stream never overwrites the source of the
// next; a descriptor placed on its own number loses close-on-exec),
// standard error made a copy of standard output when asked, the working
// directory changed (by path, then by descriptor), every descriptor from 3
// up closed when asked but the kept ones, which lose close-on-exec,
// a new session, the signal mask set; then the exec, along PATH when asked
// (without the shell fallback of execvp for a file that is no executable:
// that start fails here and is made again by fork). Nothing here logs or
// throws.
//
// spawnOrFork is the one way every starter of ours makes a child that runs
// a program: by spawnProgram, and by fork where that start fails or where
// the child needs code of ours before the exec (a user switch, a pre-exec
// hook). openShellPipe starts a shell command by spawnProgram, as popen
// would.
// A child that runs code of ours and no program is made by runInChild. The
// starters of the procedural library (foundation/syslib/exec.h) use them as
// well; for that this file is built into halvo_syslib.
//
// spawnProgram may be called from several threads at once: each start has
// its own attributes and file actions, and every descriptor it makes is
// closed on exec. The fork of spawnOrFork and runInChild copies only the
// calling thread; its child must not wait on a lock another thread held.

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include "foundation/errors/FatalExit.h"

namespace halvo {
namespace process {

struct SpawnRequest {
    // What a stream is given instead of a descriptor.
    static const int kInherit = -1;
    static const int kDevNull = -2;  // "/dev/null", opened for reading and writing
    static const int kClosed = -3;   // no descriptor at that number

    const char* program = nullptr;
    char* const* arguments = nullptr;
    // Null: the caller's environment.
    char* const* environment = nullptr;
    bool searchPath = false;
    int streams[3] = {kInherit, kInherit, kInherit};
    bool stderrToStdout = false;
    bool closeFrom3 = false;
    // Descriptors (3 and up; others are ignored) the program keeps at their
    // numbers, without close-on-exec, also with closeFrom3.
    const int* keptDescriptors = nullptr;
    int keptCount = 0;
    // Null: the caller's.
    const char* workingDirectory = nullptr;
    // A directory to change to after workingDirectory, by descriptor; -1
    // for none.
    int workingDirectoryDescriptor = -1;
    bool newSession = false;
    // Null: the mask in force at the call.
    const sigset_t* mask = nullptr;
};

// The child's process id, or -1 with errno when the program was not started
// (no child is left behind then).
pid_t spawnProgram(const SpawnRequest& request);

// Starts the child by spawnProgram(*request) when a request is given; when
// none is (the child needs code of ours before its exec) or that start
// fails, by fork, whose child runs forkedChild. forkedChild never returns:
// it makes the set-up step by step, tells which step failed as its starter
// always did, and ends with _exit; this is also how a failed start is
// reported, so that the caller sees the same child either way. The child's
// process id; -1 with fork's errno when no child was made. errno is kept
// when the child was started.
template <typename ForkedChild>
pid_t spawnOrFork(const SpawnRequest* request, ForkedChild&& forkedChild) {
    const int savedErrno = errno;
    if (request != nullptr) {
        const pid_t spawned = spawnProgram(*request);
        errno = savedErrno;
        if (spawned > 0)
            return spawned;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            forkedChild();
        } catch (const FatalExit& fatal) {
            endForkedChild(fatal);
        }
        ::_exit(255);
    }
    if (pid > 0)
        errno = savedErrno;
    return pid;
}

// Runs body in a forked child and ends that child with _exit and body's
// result as its status; whatever body throws ends the child there as well
// (with a fatal error's own status, 1 for any other exception), so that no
// exception unwinds into the caller's code in the child, nor do the caller's exit handlers run there. What the caller's
// standard streams buffer is written before the fork, what the child
// buffered before it ends. The child's process id, for the caller to wait
// for; -1 with fork's errno when no child was made.
pid_t runInChild(const std::function<int()>& body);

// Runs command through "/bin/sh -c", as popen does, with a pipe as its
// standard output (mode "r": the stream reads it) or its standard input
// (mode "w": the stream writes it); its other streams are the caller's.
// Null with errno when the pipe or the child could not be made (the shell
// could not be run); otherwise *pid is the child, for closeShellPipe.
FILE* openShellPipe(const char* command, const char* mode, pid_t* pid);

// Closes the stream and waits for the shell: its raw wait status, as pclose
// gives it; -1 when the wait failed.
int closeShellPipe(FILE* stream, pid_t pid);

// Waits for the child pid with waitpid's options, repeating a wait that a
// signal interrupts; the raw status goes to *status. waitpid's result: the
// pid, 0 (WNOHANG, still running), or -1 with errno.
pid_t waitForChild(pid_t pid, int* status, int options);

}  // namespace process
}  // namespace halvo

#endif
