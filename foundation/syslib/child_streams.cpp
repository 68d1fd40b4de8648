/*
 * Prepares descriptors for a child process and hands it data, through a pipe or a memory file.
 * anonymous_file_with chains creating, appending and rewinding; appending leaves the shared offset
 * at the end, so a child would read nothing without the rewind. Failures show in the return value
 * with the cause in errno, which SigpipeBlock therefore preserves.
 */
#include "foundation/syslib/child_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

int lift_standard_descriptor(int descriptor, int target)
{
    if (descriptor < 0 || descriptor > 2 || descriptor == target)
        return descriptor;
    // Close-on-exec: the copy only serves to place the stream and must not
    // reach the program.
    const int lifted = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    // A descriptor of -1 passes through above, so a failed copy needs a value of its own.
    return lifted < 0 ? LIFT_FAILED : lifted;
}

void close_descriptors_from_3(void)
{
    if (close_range(3, ~0U, 0) == 0)
        return;
    const int limit = getdtablesize();
    for (int descriptor = 3; descriptor < limit; ++descriptor)
        close(descriptor);
}

size_t write_to_child(int descriptor, const char *data, size_t length)
{
    halvo::SigpipeBlock no_sigpipe;
    size_t written = 0;
    while (written < length) {
        // A short write is no failure: if 4 of 10 bytes go, the next round offers the remaining 6.
        const ssize_t put = write(descriptor, data + written, length - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += static_cast<size_t>(put);
    }
    return written;
}

int anonymous_file(void)
{
    return memfd_create("halvo-child-stream", MFD_CLOEXEC);
}

int anonymous_file_append(int descriptor, const char *data, size_t length)
{
    size_t written = 0;
    while (written < length) {
        const ssize_t put = write(descriptor, data + written, length - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return -1;
        // A return of 0 sets no errno, so the caller is given a cause here.
        if (put == 0) {
            errno = EIO;
            return -1;
        }
        written += static_cast<size_t>(put);
    }
    return 0;
}

int anonymous_file_rewind(int descriptor)
{
    return lseek(descriptor, 0, SEEK_SET) == 0 ? 0 : -1;
}

int anonymous_file_with(const char *data, size_t length)
{
    const int descriptor = anonymous_file();
    if (descriptor < 0)
        return -1;
    if (anonymous_file_append(descriptor, data, length) != 0 || anonymous_file_rewind(descriptor) != 0) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

namespace halvo {

SigpipeBlock::SigpipeBlock()
{
    const int saved = errno;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Noted before any write, because a signal already pending belongs to the caller and must
    // outlive this scope.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &previous_);
    errno = saved;
}

SigpipeBlock::~SigpipeBlock()
{
    const int saved = errno;
    if (!was_pending_) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const struct timespec no_wait = {0, 0};
        // Drains while SIGPIPE is still blocked; restoring the mask first could deliver it and end
        // the process. The zero timeout makes this a poll that stops once none is pending.
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
}

}  // namespace halvo
