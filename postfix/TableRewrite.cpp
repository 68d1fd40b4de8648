#include "postfix/TableRewrite.h"

#include "foundation/process/Pipe.h"
#include "postfix/AutocleanOFStream.h"
#include "postfix/PostmapRun.h"
#include "postfix/TableText.h"
#include "postfix/TableTextLock.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace detail {

void rewriteWith(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                 const std::function<void (std::ostream&)>& writeText)
{
    const std::string textPath = tableTextPath(tableSpec);
    const TableTextLock lock(tableSpec);
    // Ends before the lock: the text file is gone before another rewrite can
    // start writing it.
    AutocleanOFStream text(textPath);
    writeText(text);
    text.close();

    process::Pipe pipe(repeatedKeys == LAST_OCCURRENCE_WINS ? process::CommandSpec(kPostmapPath, "-r", tableSpec)
                                                            : process::CommandSpec(kPostmapPath, tableSpec));
    runRequiringSuccess(pipe);
}

}  // namespace detail
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
