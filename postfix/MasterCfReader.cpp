#include "postfix/MasterCfReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/syslib/owned_fd.h"
#include "postfix/MasterCfParser.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// The whole file of an open descriptor mapped read-only; the descriptor stays
// the caller's. A failure leaves no mapping (data null).
class MappedFile {
public:
    explicit MappedFile(int fd)
    {
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            void* mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) {
                data_ = static_cast<const char*>(mapped);
                size_ = static_cast<size_t>(info.st_size);
            }
        }
    }

    ~MappedFile()
    {
        if (data_ != nullptr)
            ::munmap(const_cast<char*>(data_), size_);
    }

    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

void parseMasterCf(const std::string& path, MasterCfContent& content)
{
    const OwnedFd file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!file.ok())
        throw PostfixConfigurationError("unable to open " + path);
    parseMasterCf(file.get(), path, content);
}

void parseMasterCf(int fd, const std::string& path, MasterCfContent& content)
{
    const MappedFile file(fd);
    if (file.data() == nullptr)
        throw PostfixConfigurationError("unable to open " + path);

    const MasterCfParser grammar(content);
    const char* first = file.data();
    const char* last = first + file.size();
    const boost::spirit::classic::parse_info<const char*> result =
        boost::spirit::classic::parse(first, last, grammar);
    if (!result.full) {
        // The match stops where the first line of no known form starts (or,
        // within an entry, where its words end): that line is named.
        const long line = 1 + std::count(first, result.stop, '\n');
        throw PostfixConfigurationError("unable to parse " + path + ": line " + std::to_string(line));
    }
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
