// The kill seam of the writers (auth_db_sqlite.h: writer_vfs), a mode of the
// SQLite shim (foundation/syslib/sqlite_shim.h).

#include <stdlib.h>

#include "foundation/syslib/sqlite_shim.h"
#include "mail/authdb/auth_db_sqlite.h"

namespace authdb {

namespace {

const char kKillVariable[] = "HALVO_AUTHDB_KILL_AT_WRITE";

}  // namespace

// Looked at for every connection: a child forked by a test sets the
// variable after its parent opened databases without it.
const char *writer_vfs()
{
    const char *value = getenv(kKillVariable);
    const unsigned long write = value != nullptr && *value != '\0' ? strtoul(value, nullptr, 10) : 0;
    halvo::sqlite_shim_kill_at_write(write);
    return write != 0 ? halvo::sqlite_shim_vfs() : nullptr;
}

void count_write_for_kill_seam()
{
    halvo::sqlite_shim_count_write();
}

}  // namespace authdb
