#include "postfix/MasterCfWriter.h"

#include <iterator>
#include <optional>
#include <ostream>

#include "foundation/errors/SystemError.h"
#include "foundation/files/ReplacementFile.h"
#include "foundation/files/ScopedFileLock.h"

namespace halvo {
namespace mail {
namespace postfix {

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
    // A new file that cannot be made reads as this writer names it:
    // "mkstemp() failed: " and then the system's text, so two colons in a
    // row. A private directory that is not the one made is refused as such.
    // What writers of this file killed while they wrote left beside it goes
    // first: the caller holds the lock every writer of it takes.
    std::optional<ReplacementFile> file;
    try {
        file.emplace(path, ReplacementFile::kNewFile, PrivateDirectory::kRemoveStale);
    } catch (const SystemError& e) {
        throwSystemError("mkstemp() failed: ", e.errorNumber());
    }
    writeMasterCfText(file->stream(), content);
    file->replace(0644);
}

void writeMasterCf(const std::string& path, const MasterCfContent& content)
{
    const ScopedFileLock lock(path);
    writeMasterCfHoldingLock(path, content);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
