#ifndef HALVO_POSTFIX_TABLETEXTLOCK_H
#define HALVO_POSTFIX_TABLETEXTLOCK_H

#include "foundation/files/FileLock.h"

namespace halvo {
namespace mail {
namespace postfix {

// The exclusive lock under which whole and filtered rewrites of a table write
// its text source: the lock file under /var/lock/files named after the text
// path (tableTextPath), waited for while another process holds it, released
// when the object ends. Failures of the lock raise what halvo::lock raises.
class TableTextLock : public ExclusiveFileLock {
public:
    explicit TableTextLock(const std::string& textPath) : ExclusiveFileLock(textPath) {}
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
