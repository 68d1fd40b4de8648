#include "foundation/files/PrivateDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "foundation/errors/FSError.h"
#include "foundation/errors/SystemError.h"

namespace halvo {

namespace {

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

PathParts::PathParts(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

PrivateDirectory::PrivateDirectory(const std::string& prefix, const char* failureText) : path_(prefix + "XXXXXX")
{
    parent_.reset(::open(PathParts(path_).directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_.ok())
        throwSystemError(failureText, errno);
    if (::mkdtemp(&path_[0]) == nullptr)
        throwSystemError(failureText, errno);
    const std::string name = PathParts(path_).name;
    directory_.reset(::openat(parent_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory_.ok()) {
        const int error = errno;
        throw mail::FSError("open", path_, error);
    }
    struct stat made;
    if (::fstat(directory_.get(), &made) != 0) {
        const int error = errno;
        directory_.reset();
        throw mail::FSError("fstat", path_, error);
    }
    // mkdtemp made it the process's, mode 0700: anything else was put at
    // its name by someone else, and is not ours to use or remove.
    if (!S_ISDIR(made.st_mode) || made.st_uid != ::geteuid() || (made.st_mode & 077) != 0) {
        directory_.reset();
        throw mail::FSError("untrusted directory: not the one made", path_, EPERM);
    }
}

PrivateDirectory::~PrivateDirectory()
{
    if (!directory_.ok())
        return;
    const int savedErrno = errno;
    std::vector<std::string> left;
    names(left);
    for (const std::string& name : left)
        ::unlinkat(directory_.get(), name.c_str(), 0);
    struct stat ours, named;
    const std::string name = PathParts(path_).name;
    if (::fstat(directory_.get(), &ours) == 0 &&
        ::fstatat(parent_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(ours, named))
        ::unlinkat(parent_.get(), name.c_str(), AT_REMOVEDIR);
    errno = savedErrno;
}

bool PrivateDirectory::names(std::vector<std::string>& names) const
{
    const int copy = ::fcntl(directory_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* const listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    return true;
}

}  // namespace halvo
