#ifndef HALVO_FOUNDATION_SYSLIB_SQLITE_LIBRARY_H
#define HALVO_FOUNDATION_SYSLIB_SQLITE_LIBRARY_H

// SQLite ("libsqlite3.so.0", which brings libm along), opened on first use
// (see shared_library.h): a command that never opens passwd.db or
// handlers.db starts without it. The library's calls go through the table
// below, whose members have the names and the types of the functions in
// SQLite's own header.
//
// sqlite_library() opens the library on its first call and returns the
// table, or null when the library or one of the functions cannot be found;
// sqlite_library_error() then tells why. Code given a connection or a
// statement may use the table without checking (sqlite()): they exist only
// because the library was loaded. Safe to call from several threads;
// nothing here logs.

#include <sqlite3.h>

#include "foundation/syslib/shared_library.h"

namespace halvo {

#define HALVO_SQLITE_CALLS(X)                                                                      \
    X(sqlite3_open_v2)                                                                             \
    X(sqlite3_close)                                                                               \
    X(sqlite3_busy_timeout)                                                                        \
    X(sqlite3_errmsg)                                                                              \
    X(sqlite3_errcode)                                                                             \
    X(sqlite3_db_filename)                                                                         \
    X(sqlite3_db_readonly)                                                                         \
    X(sqlite3_exec)                                                                                \
    X(sqlite3_file_control)                                                                        \
    X(sqlite3_free)                                                                                \
    X(sqlite3_get_autocommit)                                                                      \
    X(sqlite3_last_insert_rowid)                                                                   \
    X(sqlite3_prepare_v2)                                                                          \
    X(sqlite3_bind_text)                                                                           \
    X(sqlite3_bind_int)                                                                            \
    X(sqlite3_bind_int64)                                                                          \
    X(sqlite3_step)                                                                                \
    X(sqlite3_reset)                                                                               \
    X(sqlite3_clear_bindings)                                                                      \
    X(sqlite3_column_text)                                                                         \
    X(sqlite3_column_int)                                                                          \
    X(sqlite3_column_int64)                                                                        \
    X(sqlite3_finalize)                                                                            \
    X(sqlite3_backup_init)                                                                         \
    X(sqlite3_backup_step)                                                                         \
    X(sqlite3_backup_finish)                                                                       \
    X(sqlite3_vfs_find)                                                                            \
    X(sqlite3_vfs_register)

struct SqliteLibrary {
    HALVO_SQLITE_CALLS(HALVO_SHARED_LIBRARY_MEMBER)
};

const SqliteLibrary *sqlite_library();
// The loader's reason after sqlite_library() gave null; empty otherwise.
const char *sqlite_library_error();
// The table where a connection or a statement exists (see above).
inline const SqliteLibrary &sqlite() { return *sqlite_library(); }

}  // namespace halvo

#endif
