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

// Whether status is that of a private directory: a directory of the
// process's user that no group or other user can enter.
bool isPrivateDirectory(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Every name in the open directory but "." and ".."; false when it cannot
// be read.
bool listNames(int directory, std::vector<std::string>& names)
{
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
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

// Removes the files in the open directory, then the directory itself when
// its name in parent still names it.
void removeDirectory(int parent, const std::string& name, int directory)
{
    std::vector<std::string> left;
    listNames(directory, left);
    for (const std::string& entry : left)
        ::unlinkat(directory, entry.c_str(), 0);
    struct stat ours, named;
    if (::fstat(directory, &ours) == 0 && ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(ours, named))
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Whether name is the stem followed by six letters or digits, as mkdtemp
// fills "XXXXXX".
bool ofKind(const std::string& name, const std::string& stem)
{
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0)
        return false;
    for (std::string::size_type i = stem.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes the directories of the stem's kind in the open directory parent
// that killed writers left; the caller holds the target's lock.
void removeStaleIn(int parent, const std::string& stem)
{
    const int savedErrno = errno;
    std::vector<std::string> names;
    listNames(parent, names);
    for (const std::string& name : names) {
        if (!ofKind(name, stem))
            continue;
        const OwnedFd directory(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat made;
        if (directory.ok() && ::fstat(directory.get(), &made) == 0 && isPrivateDirectory(made))
            removeDirectory(parent, name, directory.get());
    }
    errno = savedErrno;
}

}  // namespace

int openKeptPrivateDirectory(int parent, const char* name, bool make)
{
    struct stat outer;
    if (::fstat(parent, &outer) != 0)
        return -1;
    if (make && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return -1;
    OwnedFd directory(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!directory.ok() || ::fstat(directory.get(), &status) != 0)
        return -1;
    // Another user who can write the parent may have put a directory of its
    // own under the name.
    if (!isPrivateDirectory(status) || status.st_dev != outer.st_dev) {
        errno = EPERM;
        return -1;
    }
    if (::fchmod(directory.get(), 0700) != 0)
        return -1;
    return directory.release();
}

PathParts::PathParts(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

PrivateDirectory::PrivateDirectory(const std::string& prefix, const char* failureText, Stale stale)
    : path_(prefix + "XXXXXX")
{
    parent_.reset(::open(PathParts(path_).directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_.ok())
        throwSystemError(failureText, errno);
    if (stale == kRemoveStale)
        removeStaleIn(parent_.get(), PathParts(prefix).name);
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
    if (!isPrivateDirectory(made)) {
        directory_.reset();
        throw mail::FSError("untrusted directory: not the one made", path_, EPERM);
    }
}

PrivateDirectory::~PrivateDirectory()
{
    if (!directory_.ok())
        return;
    const int savedErrno = errno;
    removeDirectory(parent_.get(), PathParts(path_).name, directory_.get());
    errno = savedErrno;
}

bool PrivateDirectory::names(std::vector<std::string>& names) const
{
    return listNames(directory_.get(), names);
}

}  // namespace halvo
