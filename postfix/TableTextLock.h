#ifndef HALVO_POSTFIX_TABLETEXTLOCK_H
#define HALVO_POSTFIX_TABLETEXTLOCK_H

#include <string>

#include "foundation/files/locked_file.h"

namespace halvo {
namespace mail {
namespace postfix {

// The exclusive lock under which whole and filtered rewrites of a table write
// its text source: the lock file under /var/lock/files named after the text
// path (tableTextPath), waited for while another process holds it, released
// when the object ends. Failures of the lock raise what halvo::lock raises.
class TableTextLock {
public:
    explicit TableTextLock(const std::string& textPath);
    ~TableTextLock();

    TableTextLock(const TableTextLock&) = delete;
    TableTextLock& operator=(const TableTextLock&) = delete;

private:
    locked_file* handle_;
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
