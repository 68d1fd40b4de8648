#include "foundation/files/FileWriteBuffer.h"

#include <errno.h>
#include <unistd.h>

#include "foundation/errors/FSError.h"

namespace halvo {

FileWriteBuffer::FileWriteBuffer(int descriptor, const std::string& path, size_t size)
    : descriptor_(descriptor), path_(path), buffer_(size > 0 ? size : 1)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileWriteBuffer::~FileWriteBuffer()
{
    if (descriptor_ >= 0) {
        const int savedErrno = errno;
        ::close(descriptor_);
        errno = savedErrno;
    }
}

void FileWriteBuffer::drain()
{
    const char* const begin = pbase();
    const char* const end = pptr();
    // The buffer is empty again whatever the write's outcome: what did not
    // reach the file is dropped when it fails, and the stream is bad from
    // there on, its file abandoned.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    writeAll(begin, end);
}

void FileWriteBuffer::writeAll(const char* next, const char* end)
{
    while (next < end) {
        const ssize_t written = ::write(descriptor_, next, static_cast<size_t>(end - next));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A regular file that takes no byte has no room for it.
            const int error = written < 0 ? errno : ENOSPC;
            throw mail::FSError("write", path_, error);
        }
        next += written;
    }
}

std::streamsize FileWriteBuffer::xsputn(const char* data, std::streamsize count)
{
    if (descriptor_ < 0 || count < static_cast<std::streamsize>(buffer_.size()))
        return std::streambuf::xsputn(data, count);
    drain();
    writeAll(data, data + count);
    return count;
}

FileWriteBuffer::int_type FileWriteBuffer::overflow(int_type character)
{
    if (descriptor_ < 0)
        return traits_type::eof();
    drain();
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(character);
        pbump(1);
    }
    return traits_type::not_eof(character);
}

int FileWriteBuffer::sync()
{
    if (descriptor_ < 0)
        return -1;
    drain();
    return 0;
}

void FileWriteBuffer::close()
{
    if (descriptor_ < 0)
        return;
    drain();
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0)
        throw mail::FSError("close", path_, errno);
}

}  // namespace halvo
