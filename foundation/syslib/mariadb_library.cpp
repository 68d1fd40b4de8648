#include "foundation/syslib/mariadb_library.h"

#include "foundation/syslib/shared_library.h"

namespace halvo {

namespace {

#define HALVO_MARIADB_NAME(name) #name,
const char *const kNames[] = {HALVO_MARIADB_CALLS(HALVO_MARIADB_NAME)};
#undef HALVO_MARIADB_NAME

void fill(MariadbLibrary &table, void *const slots[])
{
    size_t i = 0;
#define HALVO_MARIADB_FILL(name) table.name = reinterpret_cast<decltype(table.name)>(slots[i++]);
    HALVO_MARIADB_CALLS(HALVO_MARIADB_FILL)
#undef HALVO_MARIADB_FILL
}

// Opened once, on the first call, whichever thread makes it.
const SharedLibrary<MariadbLibrary> &library()
{
    static const SharedLibrary<MariadbLibrary> loaded("libmariadb.so.3", kNames,
                                                     sizeof kNames / sizeof kNames[0], fill);
    return loaded;
}

}  // namespace

const MariadbLibrary *mariadb_library()
{
    return library().table();
}

const char *mariadb_library_error()
{
    return library().error();
}

}  // namespace halvo
