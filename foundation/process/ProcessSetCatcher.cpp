/*
 * Reaps the process's children in a SIGCHLD handler and lets an ordinary polling loop learn which
 * of them have ended. The handler stores the wait status of a registered child in the table and
 * writes a byte to a self-pipe; the loop polls the read end, drains it and then looks its children
 * up by pid. install comes first, then registerChild for each started child, with SIGCHLD blocked,
 * since the handler uses the same table. The handler finds its catcher through a static pointer,
 * so one catcher at a time can be installed.
 */
#include "foundation/process/ProcessSetCatcher.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/errors/SystemError.h"
#include "foundation/process/RetryEintr.h"
#include "foundation/syslib/error_log.h"

namespace halvo {
namespace process {

std::atomic<ProcessSetCatcher*> ProcessSetCatcher::installed(nullptr);

namespace {

void setNonBlocking(int descriptor) {
    int flags = retryEintr([&] { return ::fcntl(descriptor, F_GETFL); });
    if (flags < 0 || retryEintr([&] { return ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK); }) < 0)
        throw SystemError("control pipe fcntl", errno);
}

}  // namespace

ProcessSetCatcher::ProcessSetCatcher() : endedCount(0) {
    std::memset(&previousAction, 0, sizeof previousAction);
}

ProcessSetCatcher::~ProcessSetCatcher() noexcept {
    // A catcher that could not be uninstalled must not stay reachable from
    // the handler once it is gone; the handler then does nothing.
    struct Unreachable {
        ProcessSetCatcher* self;
        ~Unreachable() { installed.compare_exchange_strong(self, nullptr); }
    } unreachable = {this};
    // During unwinding, children may well be still running, so nothing is logged then.
    const bool report = std::uncaught_exceptions() == 0;
    int savedErrno = errno;
    try {
        if (report && installed.load() == this && static_cast<size_t>(endedCount) < childTable.size())
            halvo_log(LOG_ERR, "there're some child processes still running");
        uninstall(true);
    } catch (const std::exception& error) {
        if (report)
            halvo_log(LOG_ERR, "%s", error.what());
    }
    errno = savedErrno;
}

void ProcessSetCatcher::install() {
    if (installed.load() != nullptr)
        throw std::logic_error("ProcessSetCatcher instance has been installed already");

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &ProcessSetCatcher::onSigchld;
    action.sa_flags = SA_NOCLDSTOP | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // A null new set changes nothing: the call only reads the current mask, so the handler runs
    // with the signals blocked that were blocked at install.
    retryEintr([&] { return ::sigprocmask(SIG_BLOCK, nullptr, &action.sa_mask); });

    if (retryEintr([&] { return ::sigaction(SIGCHLD, &action, &previousAction); }) != 0)
        throw SystemError("sigaction", errno);

    selfPipe.open("process set catcher control pipe");
    setNonBlocking(selfPipe.readEnd.fd);
    setNonBlocking(selfPipe.writeEnd.fd);

    // Set last, so the handler never works with a catcher whose pipe is not open yet.
    installed.store(this);
}

// A child reaped before its entry exists would lose its status, so SIGCHLD must stay blocked from
// the start of the child until this returns.
void ProcessSetCatcher::registerChild(pid_t pid) {
    Entry& entry = childTable[pid];
    entry.ended = 0;
    entry.waitStatus = -1;
}

ProcessSetCatcher::ChildState ProcessSetCatcher::lookup(pid_t pid) const {
    std::map<pid_t, Entry>::const_iterator found = childTable.find(pid);
    if (found == childTable.end())
        throw std::out_of_range("no such pid");
    ChildState state;
    state.ended = found->second.ended;
    state.waitStatus = found->second.waitStatus;
    return state;
}

unsigned ProcessSetCatcher::drain() {
    int savedErrno = errno;
    unsigned count = 0;
    char byte;
    // The read end is non-blocking, so the loop stops once the pipe is empty: three children ended
    // since the last call give 3. Drain before lookup, so that a child ending in between leaves a
    // byte for the next poll.
    while (retryEintr([&] { return ::read(selfPipe.readEnd.fd, &byte, 1); }) > 0)
        ++count;
    errno = savedErrno;
    return count;
}

void ProcessSetCatcher::uninstall(bool force) {
    // A catcher refused by install ends here, leaving the installed one's handler in place.
    if (installed.load() != this)
        return;
    selfPipe.readEnd.closeQuietly();
    selfPipe.writeEnd.closeQuietly();
    if (!force && static_cast<size_t>(endedCount) < childTable.size())
        throw std::logic_error("there're some child processes still running");
    // The previous action comes back first: once it is in force the handler
    // no longer runs, so the table can be emptied safely.
    if (retryEintr([&] { return ::sigaction(SIGCHLD, &previousAction, nullptr); }) != 0)
        throw SystemError("restore sigaction", errno);
    installed.store(nullptr);
    childTable.clear();
    endedCount = 0;
}

void ProcessSetCatcher::onSigchld(int, siginfo_t*, void*) {
    ProcessSetCatcher* catcher = installed.load();
    if (catcher == nullptr)
        return;
    int savedErrno = errno;
    // Several ended children may raise a single SIGCHLD, so reap until waitpid has no more to
    // give.
    for (;;) {
        int status = 0;
        pid_t reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped < 0 && errno == EINTR)
            continue;
        if (reaped <= 0)
            break;
        std::map<pid_t, Entry>::iterator found = catcher->childTable.find(reaped);
        // A child nobody registered has been reaped all the same, and its status is dropped.
        if (found == catcher->childTable.end())
            continue;
        found->second.ended = 1;
        found->second.waitStatus = status;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            catcher->endedCount = catcher->endedCount + 1;
            const char wakeUp = 't';
            int descriptor = catcher->selfPipe.writeEnd.fd;
            // The entry is filled in before the byte is sent, so a woken loop finds the status
            // there.
            if (descriptor >= 0)
                retryEintr([&] { return ::write(descriptor, &wakeUp, 1); });
        }
    }
    errno = savedErrno;
}

}  // namespace process
}  // namespace halvo
