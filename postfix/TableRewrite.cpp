#include "postfix/TableRewrite.h"

#include <errno.h>
#include <unistd.h>

#include "foundation/files/ReplacementFile.h"
#include "foundation/process/Pipe.h"
#include "postfix/PostmapRun.h"
#include "postfix/TableText.h"
#include "postfix/TableTextLock.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace detail {

namespace {

// Removes the text file once the rebuild is over, whatever its outcome: only
// the database stays. A name that another user put in its place meanwhile
// is removed as it is, never followed.
class TextFileRemover {
public:
    explicit TextFileRemover(const std::string& path) : path_(path) {}
    ~TextFileRemover()
    {
        const int savedErrno = errno;
        ::unlink(path_.c_str());
        errno = savedErrno;
    }

    TextFileRemover(const TextFileRemover&) = delete;
    TextFileRemover& operator=(const TextFileRemover&) = delete;

private:
    const std::string path_;
};

// The text file's mode once complete: postmap gives a database that it
// creates the mode of its text file.
const mode_t kTextFileMode = 0644;

// The rewrite itself, under the table's lock held by the caller.
void rewriteHoldingLock(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                        const std::function<void (std::ostream&)>& writeText)
{
    const std::string textPath = tableTextPath(tableSpec);
    {
        ReplacementFile text(textPath);
        writeText(text.stream());
        text.replace(kTextFileMode);
    }
    // Ends before the lock: the text file is gone before another rewrite can
    // start.
    const TextFileRemover remover(textPath);

    process::Pipe pipe(repeatedKeys == LAST_OCCURRENCE_WINS ? process::CommandSpec(kPostmapPath, "-r", tableSpec)
                                                            : process::CommandSpec(kPostmapPath, tableSpec));
    runRequiringSuccess(pipe);
}

}  // namespace

void rewriteWith(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                 const std::function<void (std::ostream&)>& writeText)
{
    const TableTextLock lock(tableSpec);
    rewriteHoldingLock(tableSpec, repeatedKeys, writeText);
}

bool rewriteEmptyIfMissing(const std::string& tableSpec)
{
    const TableTextLock lock(tableSpec);
    if (!tableDatabaseMissing(tableSpec))
        return false;
    rewriteHoldingLock(tableSpec, LAST_OCCURRENCE_WINS, [](std::ostream&) {});
    return true;
}

}  // namespace detail
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
