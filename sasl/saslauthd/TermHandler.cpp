/*
 * Carries a signal out of handler context through a non-blocking pipe: onSignal writes the signal
 * number, a poll on readEnd() wakes, and drain() empties what was written. The static handler has
 * no object to work on, so it depends on two file-level variables that the constructor fills and
 * restore() resets. Construction therefore has to come before any wait on the pipe, and another
 * instance can be built only after restore() has run.
 */
#include "sasl/saslauthd/TermHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>

#include "foundation/errors/SystemError.h"
#include "foundation/process/RetryEintr.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace auth {

using halvo::process::retryEintr;

namespace {

// The installed handler; the signal handler reaches the pipe through it.
TermHandler *volatile installed = nullptr;
volatile int installedWriteEnd = -1;

void closeEnd(int &descriptor)
{
    if (descriptor >= 0) {
        // Linux releases the descriptor even when close() reports EINTR, so
        // a second close could only hit another descriptor.
        close(descriptor);
        // The -1 makes a repeated call harmless, so the destructor can close both ends again after
        // restore() has done so.
        descriptor = -1;
    }
}

void setNonBlocking(int descriptor)
{
    if (retryEintr([&] { return fcntl(descriptor, F_SETFL, O_NONBLOCK); }) == -1)
        throw halvo::SystemError("control pipe fcntl", errno);
}

}  // namespace

TermHandler::TermHandler()
{
    if (installed != nullptr)
        throw std::logic_error("TermHandler instance has been installed already");
    int ends[2];
    if (retryEintr([&] { return pipe(ends); }) == -1)
        throw halvo::SystemError("process set catcher control pipe", errno);
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    try {
        setNonBlocking(readEnd_);
        setNonBlocking(writeEnd_);
        struct sigaction action = {};
        action.sa_sigaction = &TermHandler::onSignal;
        action.sa_flags = SA_SIGINFO;
        // With a null new set this changes nothing and only reads the current mask, so signals
        // blocked now stay blocked while the handler runs.
        sigprocmask(SIG_SETMASK, nullptr, &action.sa_mask);
        installedWriteEnd = writeEnd_;
        if (retryEintr([&] { return sigaction(SIGTERM, &action, &savedTerm_); }) == -1)
            throw halvo::SystemError("sigaction", errno);
        if (retryEintr([&] { return sigaction(SIGINT, &action, &savedInt_); }) == -1) {
            // Undoing the SIGTERM action may overwrite errno, so the cause is kept first.
            const int error = errno;
            sigaction(SIGTERM, &savedTerm_, nullptr);
            throw halvo::SystemError("sigaction", error);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the pipe is closed here.
        installedWriteEnd = -1;
        closeEnd(readEnd_);
        closeEnd(writeEnd_);
        throw;
    }
    installed = this;
}

TermHandler::~TermHandler()
{
    if (std::uncaught_exceptions() > 0) {
        try {
            restore();
        } catch (...) {
        }
    } else {
        restore();
    }
    closeEnd(readEnd_);
    closeEnd(writeEnd_);
}

void TermHandler::onSignal(int signalNumber, siginfo_t *, void *)
{
    const int descriptor = installedWriteEnd;
    if (installed == nullptr || descriptor < 0)
        return;
    const int saved = errno;
    // A full pipe makes the write fail at once instead of blocking the handler; the loop still
    // wakes, since unread bytes are waiting.
    retryEintr([&] { return write(descriptor, &signalNumber, sizeof signalNumber); });
    errno = saved;
}

void TermHandler::drain()
{
    const int saved = errno;
    char byte;
    while (readEnd_ >= 0) {
        const ssize_t result = read(readEnd_, &byte, 1);
        // The read end is non-blocking, so an emptied pipe ends the loop with EAGAIN. One signal
        // with a four-byte int takes four reads, and the fifth stops.
        if (result == 0 || (result == -1 && errno != EINTR))
            break;
    }
    errno = saved;
}

void TermHandler::restore()
{
    // A second call, such as the destructor's after an explicit restore(), ends here.
    if (installed != this)
        return;
    // The handler must stop writing before the pipe goes.
    installedWriteEnd = -1;
    closeEnd(readEnd_);
    closeEnd(writeEnd_);
    installed = nullptr;
    if (retryEintr([&] { return sigaction(SIGTERM, &savedTerm_, nullptr); }) == -1)
        throw halvo::SystemError("restore sigaction(SIGTERM)", errno);
    if (retryEintr([&] { return sigaction(SIGINT, &savedInt_, nullptr); }) == -1)
        throw halvo::SystemError("restore sigaction(SIGINT)", errno);
}

}  // namespace auth
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
