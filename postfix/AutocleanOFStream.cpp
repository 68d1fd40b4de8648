/*
 * Ties a file's life to its stream, also when an exception unwinds the scope.
 */
#include "postfix/AutocleanOFStream.h"

#include <errno.h>
#include <unistd.h>

namespace halvo {

AutocleanOFStream::AutocleanOFStream(const std::string& path)
    : std::ofstream(path, std::ios::out | std::ios::trunc), path(path)
{
    exceptions(std::ios::failbit | std::ios::badbit);
}

AutocleanOFStream::~AutocleanOFStream()
{
    // unlink sets errno when it fails, which would hide the error a caller is about to report.
    const int savedErrno = errno;
    ::unlink(path.c_str());
    errno = savedErrno;
}

}  // namespace halvo
