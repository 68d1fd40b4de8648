#include "foundation/files/TmpFile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>

#include "foundation/errors/SystemError.h"

namespace halvo {

namespace {

const size_t kBufferSize = 2048;

// Completes the template in place and returns the new file's descriptor.
int create_unique(std::string& name_template)
{
    const int fd = mkstemp(&name_template[0]);
    if (fd < 0)
        throwSystemError("mkstemp() failed: ", errno);
    return fd;
}

}  // namespace

TmpFileBase::TmpFileBase(const std::string& prefix)
    : path_(prefix + "XXXXXX"), buffer_(create_unique(path_), std::ios::out, kBufferSize)
{
}

TmpFileBase::~TmpFileBase() = default;

TmpFile::TmpFile(const std::string& prefix, bool autoclean)
    : TmpFileBase(prefix), std::ostream(&buffer_), autoclean_(autoclean)
{
}

// The file is removed, or a kept one flushed to the disk, before the base's
// buffer closes it.
TmpFile::~TmpFile()
{
    if (!autoclean_) {
        errno = 0;
        if (buffer_.pubsync() == 0 && fsync(buffer_.fd()) == 0)
            return;
        const char* reason = strerror(errno);
        std::cerr << "TmpFile sync failed: " << reason << std::endl;
        unlink(path_.c_str());
        return;
    }
    if (unlink(path_.c_str()) == 0 || errno == ENOENT)
        return;
    const char* reason = strerror(errno);
    std::cerr << "TmpFile autoclean failed: " << reason << std::endl;
}

}  // namespace halvo
