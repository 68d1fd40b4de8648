/*
 * Repeats pread and pwrite until the asked length is done, each turn starting where the last one
 * stopped, with retryEintr around each call. copy_range builds on both: it reads a piece, checks
 * that it is whole and only then writes it, so a failure leaves the earlier pieces in the target.
 */
#include "foundation/syslib/positional_io.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/process/RetryEintr.h"

namespace halvo {

ssize_t pread_full(int descriptor, void *data, size_t length, off_t offset)
{
    char *out = static_cast<char *>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = process::retryEintr(
            [&] { return pread(descriptor, out + done, length - done, offset + static_cast<off_t>(done)); });
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

int pwrite_full(int descriptor, const void *data, size_t length, off_t offset)
{
    const char *in = static_cast<const char *>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t put = process::retryEintr(
            [&] { return pwrite(descriptor, in + done, length - done, offset + static_cast<off_t>(done)); });
        // A pwrite that returns 0 sets no errno and would keep the loop turning without progress,
        // so it ends as an error too.
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return 0;
}

int copy_range(int source, int target, off_t offset, off_t length)
{
    char buffer[65536];
    while (length > 0) {
        // The last piece is shorter: a length of 100000 goes as 65536 and then 34464 bytes.
        const size_t wanted = static_cast<size_t>(std::min<off_t>(length, sizeof buffer));
        const ssize_t got = pread_full(source, buffer, wanted, offset);
        if (got < 0)
            return -1;
        // A file that ends early is not copied whole.
        if (static_cast<size_t>(got) < wanted) {
            errno = EIO;
            return -1;
        }
        if (pwrite_full(target, buffer, wanted, offset) != 0)
            return -1;
        offset += got;
        length -= got;
    }
    return 0;
}

}  // namespace halvo
