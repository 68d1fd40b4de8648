/*
 * Opens a file read-only and returns its descriptor only once a single fstat has passed the tests
 * on type, owner, link count and write bits. A missing file is an ordinary result, while other
 * failures throw with the path.
 */
#include "foundation/files/RootOwnedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/errors/FSError.h"

namespace halvo {

OwnedFd openRootOwnedFile(const std::string& path)
{
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.ok()) {
        if (errno == ENOENT)
            return OwnedFd();
        if (errno == ELOOP)
            throw mail::FSError("untrusted file: a symbolic link", path, ELOOP);
        throw mail::FSError("open", path, errno);
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
        throw mail::FSError("fstat", path, errno);
    // The first test that fails names the reason, so a directory with mode 0777 is reported as not
    // a regular file.
    const char* refusal = nullptr;
    if (!S_ISREG(info.st_mode))
        refusal = "untrusted file: not a regular file";
    else if (info.st_uid != 0)
        refusal = "untrusted file: not owned by root";
    else if (info.st_nlink != 1)
        refusal = "untrusted file: more than one link";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "untrusted file: writable by group or others";
    if (refusal != nullptr)
        throw mail::FSError(refusal, path, EPERM);
    // Reads of a regular file never wait, but the flag is not what the
    // caller asked for.
    const int flags = ::fcntl(file.get(), F_GETFL);
    // F_SETFL replaces the status flags as a set, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw mail::FSError("fcntl", path, errno);
    return file;
}

}  // namespace halvo
