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

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target)
    : target_(target),
      path_(target + "XXXXXX"),
      buffer_(createExclusive(path_), std::ios::out, kBufferSize),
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
    if (::fchmod(buffer_.fd(), mode) != 0)
        throw mail::FSError("chmod", path_, errno);
    if (::fsync(buffer_.fd()) != 0)
        throw mail::FSError("fsync", path_, errno);
    errno = 0;
    if (buffer_.close() == nullptr)
        throw mail::FSError("close", path_, errno);
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        throw mail::FSError("rename", path_, target_, errno);
    replaced_ = true;
}

}  // namespace halvo
