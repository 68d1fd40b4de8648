// The kill seam of the writers (auth_db_sqlite.h: writer_vfs).

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "mail/authdb/auth_db_sqlite.h"

namespace authdb {

namespace {

const char kKillVariable[] = "HALVO_AUTHDB_KILL_AT_WRITE";
const char kKillVfsName[] = "halvo-kill-at-write";

// The process's writes to database files so far, and the one that is not made.
unsigned long writes_made = 0;
unsigned long fatal_write = 0;

// The io methods of a database file opened through the seam: those of the
// default VFS with the write replaced. The file itself is the default VFS's,
// so every other method is the default one.
struct KillingMethods {
    sqlite3_io_methods methods;
    const sqlite3_io_methods *real;
};
KillingMethods killing_methods[4];

int killing_write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    count_write_for_kill_seam();
    const KillingMethods *methods = reinterpret_cast<const KillingMethods *>(file->pMethods);
    return methods->real->xWrite(file, data, amount, offset);
}

const sqlite3_io_methods *killing(const sqlite3_io_methods *real)
{
    for (KillingMethods &slot : killing_methods) {
        if (slot.real == real)
            return &slot.methods;
        if (slot.real == nullptr) {
            slot.methods = *real;
            slot.methods.xWrite = killing_write;
            slot.real = real;
            return &slot.methods;
        }
    }
    return real;
}

sqlite3_vfs killing_vfs;

int killing_open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *out_flags)
{
    sqlite3_vfs *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    const int status = real->xOpen(real, name, file, flags, out_flags);
    if (status == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0 && file->pMethods != nullptr)
        file->pMethods = killing(file->pMethods);
    return status;
}

bool register_vfs()
{
    sqlite3_vfs *real = halvo::sqlite().sqlite3_vfs_find(nullptr);
    if (real == nullptr)
        return false;
    killing_vfs = *real;
    killing_vfs.zName = kKillVfsName;
    killing_vfs.pAppData = real;
    killing_vfs.xOpen = killing_open;
    return halvo::sqlite().sqlite3_vfs_register(&killing_vfs, 0) == SQLITE_OK;
}

}  // namespace

// Looked at for every connection: a child forked by a test sets the
// variable after its parent opened databases without it.
const char *writer_vfs()
{
    const char *value = getenv(kKillVariable);
    if (value == nullptr || *value == '\0') {
        fatal_write = 0;
        return nullptr;
    }
    fatal_write = strtoul(value, nullptr, 10);
    static const bool registered = register_vfs();
    return fatal_write != 0 && registered ? kKillVfsName : nullptr;
}

void count_write_for_kill_seam()
{
    if (fatal_write != 0 && ++writes_made == fatal_write)
        kill(getpid(), SIGKILL);
}

}  // namespace authdb
