#include "foundation/files/ReplacementFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/errors/FSError.h"
#include "foundation/errors/SystemError.h"

namespace halvo {

namespace {

const size_t kBufferSize = 4096;

int createExclusive(std::string& nameTemplate)
{
    const int fd = ::mkostemp(&nameTemplate[0], O_CLOEXEC);
    if (fd < 0)
        throwSystemError("mkstemp() failed", errno);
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

ReplacementFile::ReplacementFile(const std::string& target, Kind kind)
    : target_(target),
      original_(openOriginal(target, kind, originalStatus_)),
      path_(target + "XXXXXX"),
      buffer_(createExclusive(path_), path_, kBufferSize),
      stream_(&buffer_)
{
    stream_.exceptions(std::ios::badbit | std::ios::failbit);
}

ReplacementFile::~ReplacementFile()
{
    if (!replaced_)
        ::unlink(path_.c_str());
}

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
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        throw mail::FSError("rename", path_, target_, errno);
    replaced_ = true;
}

}  // namespace halvo
