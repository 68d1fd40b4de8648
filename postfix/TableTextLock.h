#ifndef HALVO_POSTFIX_TABLETEXTLOCK_H
#define HALVO_POSTFIX_TABLETEXTLOCK_H

// The lock of a lookup table, the one every writer of the table takes: the
// exclusive lock file under /var/lock/files named after the table's text
// path (tableTextPath), held for the life of the object. Whole and filtered
// rewrites hold it from before they read or write anything until the
// rebuilt database is in place, so a change made beside them is never
// rebuilt away. Incremental additions and key removals hold it while their
// postmap runs: not shared among themselves, because postmap's own locking
// does not keep concurrent "-i" and "-d" runs on one hash table from losing
// an addition or undoing a removal. A thread that holds a table's lock
// already and takes it again shares its hold: the lock is released when the
// last of its objects ends. So a caller can hold the locks of the tables it
// is going to replace over its whole read-change-write (the restore, from
// before its panel read to after its flush), and the writers it calls take
// them as ever. Another thread, or a forked child, waits for the lock like
// any other process. Failures raise what halvo::lock raises (FileLock.h).

#include <string>

#include "foundation/files/ScopedFileLock.h"

namespace halvo {
namespace mail {
namespace postfix {

class TableTextLock {
public:
    explicit TableTextLock(const std::string& tableSpec);
    ~TableTextLock();

    TableTextLock(const TableTextLock&) = delete;
    TableTextLock& operator=(const TableTextLock&) = delete;

private:
    const std::string path_;
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
