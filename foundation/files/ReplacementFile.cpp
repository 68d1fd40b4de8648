#include "foundation/files/ReplacementFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/errors/FSError.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/PrivateDirectory.h"

namespace halvo {

namespace {

const size_t kBufferSize = 4096;

// The new file, made in the private directory under the target's own name
// (exclusively, following no link, mode 0600 while it is written).
int createExclusive(const PrivateDirectory& staging, const std::string& name, const std::string& path)
{
    const int fd = ::openat(staging.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0)
        throw mail::FSError("open", path, errno);
    return fd;
}

// The target open for reading, its status in status; -1 when there is none.
int openOriginal(const std::string& target, ReplacementFile::Kind kind, struct stat& status)
{
    if (kind != ReplacementFile::kKeepOwnerAndMode)
        return -1;
    OwnedFd original(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!original.ok()) {
        if (errno == ENOENT)
            return -1;
        throwSystemError("open() failed", errno);
    }
    if (::fstat(original.get(), &status) != 0)
        throwSystemError("fstat() failed", errno);
    return original.release();
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, Kind kind, PrivateDirectory::Stale stale)
    : target_(target),
      name_(PathParts(target).name),
      original_(openOriginal(target, kind, originalStatus_)),
      staging_(target, "mkstemp() failed", stale),
      path_(staging_.path() + "/" + name_),
      buffer_(createExclusive(staging_, name_, path_), path_, kBufferSize),
      stream_(&buffer_)
{
    stream_.exceptions(std::ios::badbit | std::ios::failbit);
}

// The private directory removes the new file with itself when it was not
// renamed out.
ReplacementFile::~ReplacementFile() = default;

void ReplacementFile::replace(mode_t mode)
{
    stream_.flush();
    if (original_.ok()) {
        // chown clears the set-id bits, so the mode comes after it.
        if (::fchown(buffer_.fd(), originalStatus_.st_uid, originalStatus_.st_gid) != 0)
            throw mail::FSError("chown", path_, errno);
        mode = originalStatus_.st_mode & 07777;
    }
    if (::fchmod(buffer_.fd(), mode) != 0)
        throw mail::FSError("chmod", path_, errno);
    if (::fsync(buffer_.fd()) != 0)
        throw mail::FSError("fsync", path_, errno);
    buffer_.close();
    // Out of the private directory by its descriptor: the file renamed is
    // the one made and written, whatever another user did to the names in
    // the target's directory meanwhile.
    if (::renameat(staging_.descriptor(), name_.c_str(), staging_.parentDescriptor(), name_.c_str()) != 0)
        throw mail::FSError("rename", path_, target_, errno);
}

}  // namespace halvo
