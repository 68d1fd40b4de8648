#include "foundation/process/FdHolder.h"

#include <exception>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/errors/SystemError.h"
#include "foundation/process/RetryEintr.h"
#include "foundation/syslib/error_log.h"

namespace halvo {
namespace process {

namespace {

// Linux releases the descriptor even when close() reports EINTR, so a retry
// could only fail with EBADF (or hit a descriptor opened meanwhile): EINTR
// counts as closed.
int closeDescriptor(int descriptor) {
    if (::close(descriptor) == 0 || errno == EINTR)
        return 0;
    return -1;
}

}  // namespace

FdHolder::~FdHolder() noexcept {
    if (ownedFd == -1)
        return;
    if (std::uncaught_exceptions() > 0) {
        closeQuietly();
        return;
    }
    int savedErrno = errno;
    int descriptor = ownedFd;
    fd = ownedFd = -1;
    if (closeDescriptor(descriptor) != 0)
        halvo_log(LOG_ERR, "%s", SystemError("close", errno).what());
    errno = savedErrno;
}

void FdHolder::close() {
    if (ownedFd == -1)
        return;
    int descriptor = ownedFd;
    fd = ownedFd = -1;
    if (closeDescriptor(descriptor) != 0)
        throw SystemError("close", errno);
}

void FdHolder::closeQuietly() noexcept {
    if (ownedFd == -1)
        return;
    int savedErrno = errno;
    closeDescriptor(ownedFd);
    fd = ownedFd = -1;
    errno = savedErrno;
}

void PipeEnds::open(const char* failureMessage) {
    int ends[2];
    if (retryEintr([&] { return ::pipe2(ends, O_CLOEXEC); }) != 0)
        throw SystemError(failureMessage, errno);
    readEnd.own(ends[0]);
    writeEnd.own(ends[1]);
}

}  // namespace process
}  // namespace halvo
