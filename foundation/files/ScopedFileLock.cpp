#include "foundation/files/ScopedFileLock.h"

#include "foundation/files/FileLock.h"

namespace halvo {

ScopedFileLock::ScopedFileLock(const std::string& path) : handle_(nullptr)
{
    locked_file* handle = nullptr;
    try {
        lock(handle, path, LOCK_IN_LOCK_DIR, LOCK_WAIT);
    } catch (...) {
        // lock() hands out its record even when it fails.
        if (handle != nullptr)
            unlockFile(handle);
        throw;
    }
    handle_ = handle;
}

ScopedFileLock::~ScopedFileLock()
{
    unlockFile(handle_);
}

}  // namespace halvo
