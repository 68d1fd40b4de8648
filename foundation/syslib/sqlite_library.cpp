/*
 * Ties the SQLite call table to its library name and accessor.
 */
#include "foundation/syslib/sqlite_library.h"

#include "foundation/syslib/shared_library.h"

namespace halvo {

HALVO_SHARED_LIBRARY(SqliteLibrary, HALVO_SQLITE_CALLS, "libsqlite3.so.0", sqlite_library)

}  // namespace halvo
