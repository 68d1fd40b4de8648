// The domain id by name. It converts the name to its ASCII form, so it lives
// in a file of its own: only a program that asks for it needs the IDN
// library (halvo_idn) linked.

#include <stdlib.h>

#include "foundation/syslib/idn_proc.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/panel_db_internal.h"

using halvo::paneldb::ConnectionScope;
using halvo::paneldb::Text;
using halvo::paneldb::kBufferSize;

extern "C" const char *get_dom_id(const char *name, int missing_allowed, MYSQL *connection)
{
    static char value[kBufferSize];
    Text ascii(idn_toascii(name));
    if (!ascii) {
        halvo::paneldb::report_failure(1, "idn_toascii() failed: %s", idn_error_text(idn_last_error));
        return nullptr;
    }
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return nullptr;
    switch (halvo::paneldb::escaped_first_value(handle, value, "SELECT id FROM domains WHERE name='%s'",
                                                ascii.get())) {
    case halvo::paneldb::VALUE_UNBUILT:
        return nullptr;
    case halvo::paneldb::VALUE_FAILED:
        halvo::paneldb::report_failure(1, "Unable to query domain ID: %s\n", halvo::mariadb().mysql_error(handle));
        return nullptr;
    case halvo::paneldb::VALUE_NONE:
        if (!missing_allowed)
            halvo::paneldb::report_failure(1, "get_dom_id(): domains record not found in DB for '%s'\n",
                               name);
        return nullptr;
    default:
        return value;
    }
}

extern "C" const char *get_dom_id_required(const char *name, MYSQL *connection)
{
    return get_dom_id(name, 0, connection);
}
