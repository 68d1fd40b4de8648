/*
 * Turns failures of the procedural file locks into exceptions, and lists the descriptors of held
 * locks.
 */
#include "foundation/files/FileLock.h"

#include <errno.h>

#include "foundation/errors/Error.h"
#include "foundation/errors/SystemError.h"

namespace halvo {

void lock(locked_file*& handle, std::string name, int place, int mode)
{
    // Cleared so that the number thrown below cannot be left over from an earlier call.
    errno = 0;
    const int use_lock_dir = place == LOCK_NAMED_FILE ? 0 : 1;
    if (mode == LOCK_NO_WAIT)
        handle = try_lock_file(name.c_str(), use_lock_dir);
    else
        handle = lock_file(name.c_str(), use_lock_dir);

    // Null is tested first because the later checks read the record.
    if (handle == nullptr)
        throwSystemError("lock() failed", errno);
    if (handle->fd < 0)
        throwSystemError("lock() failed", errno);
    // Without waiting, descriptor 0 in the record means that the lock is taken.
    if (mode == LOCK_NO_WAIT && handle->fd == 0)
        throw halvo::Error("lock(" + name + ") failed: file is already locked");
}

int unlockFile(locked_file* handle)
{
    return close_locked_file(handle);
}

std::vector<int> heldLockDescriptors()
{
    std::vector<int> descriptors(8);
    for (;;) {
        const int count = held_lock_descriptors(descriptors.data(), static_cast<int>(descriptors.size()));
        if (count <= static_cast<int>(descriptors.size())) {
            descriptors.resize(count);
            return descriptors;
        }
        // The count exceeded the room, so grow and ask again: with 11 held, the first call has
        // room for 8 and the second for 11.
        descriptors.resize(count);
    }
}

}  // namespace halvo
