#ifndef HALVO_FOUNDATION_PROCESS_PROCESSSETCATCHER_H
#define HALVO_FOUNDATION_PROCESS_PROCESSSETCATCHER_H

#include <atomic>
#include <map>
#include <signal.h>
#include <sys/types.h>

#include "foundation/process/FdHolder.h"

namespace halvo {
namespace process {

// For the time of one pipeline run, a SIGCHLD handler that reaps every ended
// child of the process without blocking, records the wait status of the
// children registered here and writes one byte per ended registered child
// into a non-blocking self-pipe, which the run watches beside the children's
// output. Statuses of children that are not registered are lost to whoever
// started them. At most one catcher is installed in a process at a time, so
// pipeline runs do not nest.
class ProcessSetCatcher {
public:
    struct ChildState {
        int ended;       // 1 once reaped after an exit or a signal
        int waitStatus;  // -1 until reaped
    };

    ProcessSetCatcher();
    // uninstall(true): the catcher is never left installed. Unless an
    // exception is in flight, what uninstall(false) would have raised (a
    // child still running) and a failure to restore the action are logged
    // through halvo_log (LOG_ERR, the exception's text); nothing is thrown.
    ~ProcessSetCatcher() noexcept;

    ProcessSetCatcher(const ProcessSetCatcher&) = delete;
    ProcessSetCatcher& operator=(const ProcessSetCatcher&) = delete;

    // Installs the handler (its mask: the mask of the calling thread, which
    // is expected to hold SIGCHLD) and creates the self-pipe. A catcher
    // already installed: std::logic_error "ProcessSetCatcher instance has been
    // installed already", before anything is changed. System-call failures:
    // halvo::SystemError "sigaction", "process set catcher control pipe",
    // "control pipe fcntl".
    void install();

    // Registers a started child (ended 0, status -1; an old entry is reset).
    // Only while SIGCHLD is blocked: the handler never sees the table change.
    void registerChild(pid_t pid);

    // The state of a registered child; std::out_of_range "no such pid" for
    // any other.
    ChildState lookup(pid_t pid) const;

    // Reads the self-pipe empty; returns the number of bytes read. errno is
    // kept.
    unsigned drain();

    // When this catcher is installed: closes the self-pipe; then, when
    // `force` is set or every registered child has ended, forgets the
    // children, restores the previous SIGCHLD action (failure:
    // halvo::SystemError "restore sigaction") and leaves no catcher
    // installed; otherwise std::logic_error "there're some child processes
    // still running", and the catcher stays installed.
    void uninstall(bool force = false);

    // The self-pipe's read end, for the run's wait.
    int selfPipeReadEnd() const { return selfPipe.readEnd.fd; }

    static void onSigchld(int signal, siginfo_t* info, void* context);

private:
    struct Entry {
        volatile sig_atomic_t ended;
        volatile sig_atomic_t waitStatus;
    };

    std::map<pid_t, Entry> childTable;
    volatile sig_atomic_t endedCount;
    struct sigaction previousAction;
    PipeEnds selfPipe;

    // The handler's only way to the installed catcher.
    static std::atomic<ProcessSetCatcher*> installed;
};

}  // namespace process
}  // namespace halvo

#endif
