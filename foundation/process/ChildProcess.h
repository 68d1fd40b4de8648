#ifndef HALVO_FOUNDATION_PROCESS_CHILDPROCESS_H
#define HALVO_FOUNDATION_PROCESS_CHILDPROCESS_H

#include <memory>
#include <vector>
#include <signal.h>
#include <sys/types.h>

#include "foundation/process/CommandSpec.h"
#include "foundation/process/FdHolder.h"

namespace halvo {
namespace process {

// One started command. The constructor starts the child, which connects its
// streams, changes directory, closes descriptors, runs the pre-exec hook and
// executes the program. A child without a pre-exec hook is started by
// posix_spawn (Spawn.h); it has no control pipe, and readChildError has
// nothing to wait for. When that start fails, or a hook is to run, the child
// is forked, as below. Any failure before the exec travels back through the
// child error channel (`controlPipe`) as records "ET: <type>", "EM: <message>"
// and, for a halvo::SystemError, "EC: <errno>", each ended by a NUL byte;
// the child then ends at once with _exit (67 after a halvo::SystemError, 66
// after another std::exception, 65 after anything else), so that none of the
// caller's atexit handlers, destructors or buffered output runs in it.
// readChildError raises that failure in the caller.
//
// The record neither signals nor waits for the child when it ends.
class ChildProcess {
public:
    // Stream modes are those of StreamMode, STREAM_DEFAULT excluded (the
    // callers pass STREAM_INHERIT for it); a bad mode raises
    // std::invalid_argument "invalid FD for stdin" (stdout, stderr) before
    // the fork. `execMask`, when given, is the signal mask the program starts
    // with; otherwise it keeps the mask in force at the fork. The program
    // keeps `keptDescriptors` (those from 3 up) at their numbers, without
    // close-on-exec, also with closeDescriptors. It changes to
    // workingDirectory, then to the directory of workingDirectoryDescriptor
    // (a descriptor of the caller's; -1 for none).
    ChildProcess(char* const arguments[], const char* program, const char* workingDirectory,
                 const char* const* environment, bool closeDescriptors, bool searchPath,
                 bool newSession, const PreExecHook& preExec, StreamMode stdinMode,
                 StreamMode stdoutMode, StreamMode stderrMode, const sigset_t* execMask = nullptr,
                 const std::vector<int>& keptDescriptors = std::vector<int>(),
                 int workingDirectoryDescriptor = -1);
    // Closes the control pipe, then stderrEnd, stdoutEnd and stdinEnd; a
    // failure is logged, never thrown (FdHolder).
    ~ChildProcess() = default;

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // waitpid for the child; failure raises halvo::SystemError "unable to wait
    // for child process exit". The pipeline run reaps through its catcher.
    int wait();

    pid_t pid;
    // The caller's ends of the STREAM_PIPE streams (close-on-exec).
    FdHolder stdinEnd;
    FdHolder stdoutEnd;
    FdHolder stderrEnd;
    PipeEnds controlPipe;
};

// Starts one resolved command: `program`, or else its first argument, with
// a search of PATH when the name begins with neither "." nor "/" and no
// environment is set; standard error STREAM_DEFAULT counts as inherited; the
// command's inheritedDescriptors are kept.
std::unique_ptr<ChildProcess> startCommand(const CommandSpec& command, StreamMode stdinMode,
                                           StreamMode stdoutMode,
                                           const sigset_t* execMask = nullptr);

// Waits until the child has executed its program or ended (a child started
// by posix_spawn runs its program already: nothing to wait for), and raises
// the failure it reported: halvo::SystemError (message and errno from the
// child), std::runtime_error, std::exception, or std::bad_exception for an
// unknown type. Returns when the program runs.
void readChildError(ChildProcess& child);

// In the child: writes the records ET and EM to `controlDescriptor` (nothing
// when it is negative); failures are ignored.
void writeChildError(int controlDescriptor, const char* type, const char* message) noexcept;

}  // namespace process
}  // namespace halvo

#endif
