#ifndef HALVO_FOUNDATION_FILES_SCOPEDFILELOCK_H
#define HALVO_FOUNDATION_FILES_SCOPEDFILELOCK_H

// The exclusive lock of a file for the life of the object: the lock file
// under /var/lock/files named after the path exactly as given (FileLock.h),
// waited for while another process holds it, released when the object ends,
// also while an exception propagates. Failures raise what halvo::lock raises
// (a link or other file that is not root's regular one at the lock's name,
// and a lock directory open to another user's writes, among them).

#include <string>

#include "foundation/files/locked_file.h"

namespace halvo {

class ScopedFileLock {
public:
    explicit ScopedFileLock(const std::string& path);
    ~ScopedFileLock();

    ScopedFileLock(const ScopedFileLock&) = delete;
    ScopedFileLock& operator=(const ScopedFileLock&) = delete;

private:
    locked_file* handle_;
};

}  // namespace halvo

#endif
