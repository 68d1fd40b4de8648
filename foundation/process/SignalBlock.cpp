#include "foundation/process/SignalBlock.h"

#include <cerrno>
#include <exception>

#include "foundation/errors/SystemError.h"
#include "foundation/process/RetryEintr.h"

namespace halvo {
namespace process {

SignalBlock::~SignalBlock() noexcept(false) {
    if (!saved)
        return;
    if (std::uncaught_exceptions() > 0) {
        int savedErrno = errno;
        retryEintr([&] { return ::sigprocmask(SIG_SETMASK, &previousMask, nullptr); });
        saved = false;
        errno = savedErrno;
        return;
    }
    restore();
}

void SignalBlock::block(int signal) {
    sigset_t mask;
    if (retryEintr([&] { return ::sigprocmask(SIG_BLOCK, nullptr, &mask); }) != 0)
        throw SystemError("get sigprocmask", errno);
    if (sigaddset(&mask, signal) != 0)
        throw SystemError("sigaddset", errno);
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
