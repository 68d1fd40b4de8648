/*
 * Adds signals to the caller's blocked mask and puts back the mask in force before the first
 * block(). The saved flag links the steps: block() sets it once the new mask holds, and restore()
 * and the destructor clear it before their attempt, so after a restore() that throws the
 * destructor does not try again.
 */
#include "foundation/process/SignalBlock.h"

#include <cerrno>
#include <exception>

#include "foundation/errors/SystemError.h"
#include "foundation/process/RetryEintr.h"
#include "foundation/syslib/error_log.h"

namespace halvo {
namespace process {

SignalBlock::~SignalBlock() noexcept {
    if (!saved)
        return;
    int savedErrno = errno;
    saved = false;
    if (retryEintr([&] { return ::sigprocmask(SIG_SETMASK, &previousMask, nullptr); }) != 0 &&
        std::uncaught_exceptions() == 0)
        halvo_log(LOG_ERR, "%s", SystemError("restore sigprocmask", errno).what());
    errno = savedErrno;
}

void SignalBlock::block(int signal) {
    sigset_t mask;
    if (retryEintr([&] { return ::sigprocmask(SIG_BLOCK, nullptr, &mask); }) != 0)
        throw SystemError("get sigprocmask", errno);
    if (sigaddset(&mask, signal) != 0)
        throw SystemError("sigaddset", errno);
    // A second block() passes null here, so the first saved mask is not overwritten.
    if (retryEintr([&] { return ::sigprocmask(SIG_SETMASK, &mask, saved ? nullptr : &previousMask); }) != 0)
        throw SystemError("set sigprocmask", errno);
    saved = true;
}

void SignalBlock::restore() {
    if (!saved)
        return;
    saved = false;
    if (retryEintr([&] { return ::sigprocmask(SIG_SETMASK, &previousMask, nullptr); }) != 0)
        throw SystemError("restore sigprocmask", errno);
}

}  // namespace process
}  // namespace halvo
