#include "sasl/auxprop/sqlite.h"

#include <string.h>

#include <sqlite3.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/sqlite_busy.h"
#include "sasl/busy_bound.h"
#include "sasl/auxprop/plugin_common.h"

namespace {

const char kPasswordProperty[] = "userPassword";
const char kPropertyQuery[] =
    "SELECT u.userPassword FROM domains d, users u WHERE u.dom_id=d.id   AND u.name=LOWER(?) AND "
    "d.name=LOWER(?)   AND u.status=0 AND d.status=0";

// Runs the query on an open database, waiting for it while busy until
// deadline; the result of the lookup.
int select_property(const sasl_utils_t *utils, sqlite3 *database, const char *user, const char *realm,
                    char **value, const struct timespec &deadline)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite_busy_prepare_until(database, kPropertyQuery, &statement, &deadline) != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to prepare SQL statement for query '%s': %s", kPropertyQuery,
                  sqlite3_errmsg(database));
        sqlite3_finalize(statement);
        return SASL_FAIL;
    }
    int result = SASL_FAIL;
    if (sqlite3_bind_text(statement, 1, user, -1, SQLITE_STATIC) != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to bind parameter user name '%s' to SQL statement for query '%s': %s", user,
                  kPropertyQuery, sqlite3_errmsg(database));
    } else if (sqlite3_bind_text(statement, 2, realm, -1, SQLITE_STATIC) != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain name '%s' to SQL statement for query '%s': %s", realm,
                  kPropertyQuery, sqlite3_errmsg(database));
    } else {
        const int step = sqlite_busy_step_until(statement, &deadline);
        if (step == SQLITE_ROW) {
            const unsigned char *text = sqlite3_column_text(statement, 0);
            result = text != nullptr ? _plug_strdup(utils, reinterpret_cast<const char *>(text), value, nullptr)
                                     : SASL_NOUSER;
        } else if (step == SQLITE_DONE) {
            // A disabled user or domain has no row.
            result = SASL_NOUSER;
        } else {
            halvo_log(LOG_ERR, "Unable to execute property selection query: %s", sqlite3_errmsg(database));
        }
    }
    sqlite3_finalize(statement);
    return result;
}

}  // namespace

extern "C" {

int halvo_sqlite_get_property(const sasl_utils_t *utils, const char *path, const char *property,
                              const char *user, const char *realm, char **value)
{
    if (utils == nullptr)
        return SASL_BADPARAM;
    if (path == nullptr || property == nullptr || user == nullptr || realm == nullptr || value == nullptr ||
        strcmp(property, kPasswordProperty) != 0) {
        utils->seterror(utils->conn, 0, "Parameter Error in sqlite near line %d", 22);
        return SASL_BADPARAM;
    }

    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(path, &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to open database(readonly) %s: %s", path,
                  database != nullptr ? sqlite3_errmsg(database) : "general DB errror");
        sqlite3_close(database);
        return SASL_FAIL;
    }
    const struct timespec deadline = sqlite_busy_deadline_in(kPasswordCheckBusyMilliseconds);
    int result = select_property(utils, database, user, realm, value, deadline);
    if (sqlite_busy_close(database) != SQLITE_OK) {
        // Only an interrupted pause leaves the connection open here.
        if (result == SASL_OK)
            _plug_free_string(utils, value);
        result = SASL_FAIL;
    }
    return result;
}

}  // extern "C"
