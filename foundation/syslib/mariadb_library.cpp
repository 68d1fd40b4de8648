/*
 * Instantiates the shared-library macro for the calls in HALVO_MARIADB_CALLS.
 */
#include "foundation/syslib/mariadb_library.h"

#include "foundation/syslib/shared_library.h"

namespace halvo {

HALVO_SHARED_LIBRARY(MariadbLibrary, HALVO_MARIADB_CALLS, "libmariadb.so.3", mariadb_library)

}  // namespace halvo
