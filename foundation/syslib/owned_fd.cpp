/*
 * Closes descriptors for OwnedFd, with the result dropped in reset and returned by close.
 */
#include "foundation/syslib/owned_fd.h"

#include <errno.h>
#include <unistd.h>

namespace halvo {

void OwnedFd::reset(int descriptor) noexcept
{
    if (descriptor_ >= 0) {
        const int saved = errno;
        ::close(descriptor_);
        errno = saved;
    }
    descriptor_ = descriptor;
}

int OwnedFd::close() noexcept
{
    // Released first, so the destructor cannot close the same number again.
    const int descriptor = release();
    if (descriptor < 0 || ::close(descriptor) == 0 || errno == EINTR)
        return 0;
    return -1;
}

}  // namespace halvo
