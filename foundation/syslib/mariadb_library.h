#ifndef HALVO_FOUNDATION_SYSLIB_MARIADB_LIBRARY_H
#define HALVO_FOUNDATION_SYSLIB_MARIADB_LIBRARY_H

// The MariaDB client library ("libmariadb.so.3", which brings libssl and
// libcrypto along), opened on first use (see shared_library.h): a command
// that never queries the panel's database starts without it. The
// library's calls go through the table below, whose members have the names
// and the types of the functions in the client's own header.
//
// mariadb_library() opens the library on its first call and returns the
// table, or null when the library or one of the functions cannot be found;
// mariadb_library_error() then tells why. Code given a connection or a
// result may use the table without checking: they exist only because the
// library was loaded. Safe to call from several threads; nothing here logs.

#include <mysql.h>

#include "foundation/syslib/shared_library.h"

#if !defined(MARIADB_PACKAGE_VERSION_ID) || MARIADB_PACKAGE_VERSION_ID < 30000 || \
    MARIADB_PACKAGE_VERSION_ID >= 40000
#error "the library opens libmariadb.so.3: build against MariaDB Connector/C 3"
#endif

namespace halvo {

#define HALVO_MARIADB_CALLS(X)                                                                     \
    X(mysql_init)                                                                                  \
    X(mysql_real_connect)                                                                          \
    X(mysql_close)                                                                                 \
    X(mysql_errno)                                                                                 \
    X(mysql_error)                                                                                 \
    X(mysql_real_escape_string)                                                                    \
    X(mysql_query)                                                                                 \
    X(mysql_real_query)                                                                            \
    X(mysql_store_result)                                                                          \
    X(mysql_use_result)                                                                            \
    X(mysql_num_rows)                                                                              \
    X(mysql_data_seek)                                                                             \
    X(mysql_num_fields)                                                                            \
    X(mysql_fetch_fields)                                                                          \
    X(mysql_fetch_row)                                                                             \
    X(mysql_fetch_lengths)                                                                         \
    X(mysql_free_result)                                                                           \
    X(mysql_info)                                                                                  \
    X(mysql_affected_rows)

struct MariadbLibrary {
    HALVO_MARIADB_CALLS(HALVO_SHARED_LIBRARY_MEMBER)
};

const MariadbLibrary *mariadb_library();
// The loader's reason after mariadb_library() gave null; empty otherwise.
const char *mariadb_library_error();
// The table where a connection or a result exists (see above).
inline const MariadbLibrary &mariadb() { return *mariadb_library(); }

}  // namespace halvo

#endif
