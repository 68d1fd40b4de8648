/*
 * Fetches one stored password per call: the arguments are checked, the database is opened for
 * reading, a query with two parameters is run and its first column is copied for the caller. One
 * deadline, taken after the open, covers both preparing and stepping, so their waits share one
 * bound. The value is handed over as stored.
 */
#include "sasl/auxprop/sqlite.h"

#include <string.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/sqlite_busy.h"
#include "foundation/syslib/sqlite_connection.h"
#include "sasl/busy_bound.h"
#include "sasl/auxprop/plugin_common.h"

namespace {

const char kPasswordProperty[] = "userPassword";
const char kPropertyQuery[] =
    "SELECT u.userPassword FROM domains d, users u WHERE u.dom_id=d.id   AND u.name=LOWER(?) AND "
    "d.name=LOWER(?)   AND u.status=0 AND d.status=0";

// Runs the query on an open database, waiting for it while busy until
// deadline; the result of the lookup.
int select_property(const sasl_utils_t *utils, const halvo::sqlitedb::Connection &database, const char *user,
                    const char *realm, char **value, const struct timespec &deadline)
{
    // Local to this function, so the statement is gone before the caller closes the connection.
    halvo::sqlitedb::Statement statement;
    if (!statement.prepare(database, kPropertyQuery, &deadline))
        return SASL_FAIL;
    if (!statement.bind_text(1, user)) {
        halvo_log(LOG_ERR, "Unable to bind parameter user name '%s' to SQL statement for query '%s': %s", user,
                  kPropertyQuery, database.message());
        return SASL_FAIL;
    }
    if (!statement.bind_text(2, realm)) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain name '%s' to SQL statement for query '%s': %s", realm,
                  kPropertyQuery, database.message());
        return SASL_FAIL;
    }
    const int step = statement.step(&deadline);
    if (step == SQLITE_ROW) {
        const char *text = statement.text(0);
        // SQLite owns the column's text and may drop it with the statement, hence the copy. A row
        // whose userPassword is NULL counts as no user.
        return text != nullptr ? _plug_strdup(utils, text, value, nullptr) : SASL_NOUSER;
    }
    // A disabled user or domain has no row.
    if (step == SQLITE_DONE)
        return SASL_NOUSER;
    halvo_log(LOG_ERR, "Unable to execute property selection query: %s", database.message());
    return SASL_FAIL;
}

}  // namespace

extern "C" {

int halvo_sqlite_get_property(const sasl_utils_t *utils, const char *path, const char *property,
                              const char *user, const char *realm, char **value)
{
    // Checked apart from the rest because the error report below goes through utils itself.
    if (utils == nullptr)
        return SASL_BADPARAM;
    if (path == nullptr || property == nullptr || user == nullptr || realm == nullptr || value == nullptr ||
        strcmp(property, kPasswordProperty) != 0) {
        utils->seterror(utils->conn, 0, "Parameter Error in sqlite near line %d", 22);
        return SASL_BADPARAM;
    }

    halvo::sqlitedb::Connection database;
    if (!database.open_reader(path))
        return SASL_FAIL;
    const struct timespec deadline = sqlite_busy_deadline_in(kPasswordCheckBusyMilliseconds);
    int result = select_property(utils, database, user, realm, value, deadline);
    if (database.close() != SQLITE_OK) {
        // Only an interrupted pause leaves the connection open here.
        if (result == SASL_OK)
            _plug_free_string(utils, value);
        // The value was taken back first, so a failure never comes with a text the caller would
        // have to free.
        result = SASL_FAIL;
    }
    return result;
}

}  // extern "C"
