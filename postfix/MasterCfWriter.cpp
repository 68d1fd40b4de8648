#include "postfix/MasterCfWriter.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <iterator>
#include <ostream>

#include "foundation/errors/FSError.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/ScopedFileLock.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

const size_t kBufferSize = 4096;

int createExclusive(std::string& nameTemplate)
{
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600: a name that exists,
    // a planted link included, is never opened.
    const int fd = ::mkstemp(&nameTemplate[0]);
    if (fd < 0)
        throwSystemError("mkstemp() failed: ", errno);
    return fd;
}

// The new content of a file, written into "<target>XXXXXX" beside it, which
// is removed unless replace() has put it in the target's place.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& target)
        : target_(target),
          path_(target + "XXXXXX"),
          buffer_(createExclusive(path_), std::ios::out, kBufferSize),
          stream_(&buffer_)
    {
        stream_.exceptions(std::ios::badbit | std::ios::failbit);
    }

    ~ReplacementFile()
    {
        if (!replaced_)
            ::unlink(path_.c_str());
    }

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    std::ostream& stream() { return stream_; }

    // Gives the file its mode, puts its data on disk and renames it onto the
    // target.
    void replace(mode_t mode)
    {
        stream_.flush();
        if (::fchmod(buffer_.fd(), mode) != 0)
            throw FSError("chmod", path_, errno);
        if (::fsync(buffer_.fd()) != 0)
            throw FSError("fsync", path_, errno);
        errno = 0;
        if (buffer_.close() == nullptr)
            throw FSError("close", path_, errno);
        if (::rename(path_.c_str(), target_.c_str()) != 0)
            throw FSError("rename", path_, target_, errno);
        replaced_ = true;
    }

private:
    const std::string target_;
    std::string path_;
    __gnu_cxx::stdio_filebuf<char> buffer_;
    std::ostream stream_;
    bool replaced_ = false;
};

}  // namespace

void writeMasterCfText(std::ostream& out, const MasterCfContent& content)
{
    // The output ends after the last element that is not empty, or after all
    // of them when every one is empty.
    auto end = content.lines.end();
    while (end != content.lines.begin() && std::prev(end)->empty())
        --end;
    if (end == content.lines.begin())
        end = content.lines.end();

    for (auto line = content.lines.begin(); line != end; ++line) {
        out.write(line->data(), static_cast<std::streamsize>(line->size()));
        out.put('\n');
        out.flush();
    }
}

void writeMasterCfHoldingLock(const std::string& path, const MasterCfContent& content)
{
    ReplacementFile file(path);
    writeMasterCfText(file.stream(), content);
    file.replace(0644);
}

void writeMasterCf(const std::string& path, const MasterCfContent& content)
{
    const ScopedFileLock lock(path);
    writeMasterCfHoldingLock(path, content);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
