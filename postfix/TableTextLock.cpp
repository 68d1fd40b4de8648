#include "postfix/TableTextLock.h"

#include "foundation/files/FileLock.h"

namespace halvo {
namespace mail {
namespace postfix {

TableTextLock::TableTextLock(const std::string& textPath) : handle_(nullptr)
{
    locked_file* handle = nullptr;
    try {
        lock(handle, textPath, LOCK_IN_LOCK_DIR, LOCK_WAIT);
    } catch (...) {
        // lock() hands out its record even when it fails.
        if (handle != nullptr)
            unlockFile(handle);
        throw;
    }
    handle_ = handle;
}

TableTextLock::~TableTextLock()
{
    unlockFile(handle_);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
