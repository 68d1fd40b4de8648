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
// standard error made a copy of standard output when asked, every
// descriptor from 3 up closed when asked, the working directory changed,
// a new session, the signal mask set; then the exec, along PATH when asked
// (without the shell fallback of execvp for a file that is no executable:
// that start fails here and is made again by fork). Nothing here logs or
// throws.

#include <signal.h>
#include <sys/types.h>

namespace halvo {
namespace process {

struct SpawnRequest {
    // What a stream is given instead of a descriptor.
    static const int kInherit = -1;
    static const int kDevNull = -2;  // "/dev/null", opened for reading and writing

    const char* program = nullptr;
    char* const* arguments = nullptr;
    // Null: the caller's environment.
    char* const* environment = nullptr;
    bool searchPath = false;
    int streams[3] = {kInherit, kInherit, kInherit};
    bool stderrToStdout = false;
    bool closeFrom3 = false;
    // Null: the caller's.
    const char* workingDirectory = nullptr;
    bool newSession = false;
    // Null: the mask in force at the call.
    const sigset_t* mask = nullptr;
};

// The child's process id, or -1 with errno when the program was not started
// (no child is left behind then).
pid_t spawnProgram(const SpawnRequest& request);

}  // namespace process
}  // namespace halvo

#endif
