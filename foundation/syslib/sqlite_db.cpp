#include "foundation/syslib/sqlite_db.h"

#include <errno.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sqlite3.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/sqlite_busy.h"
#include "foundation/syslib/sqlite_library.h"

namespace {

constexpr int kBusyTimeoutMilliseconds = 50;
constexpr unsigned long long kPauseStepMicroseconds = 10;
constexpr unsigned long long kPauseLimitMicroseconds = 1000000;

// The pause of the busy rule (sqlite_busy.h), but creation gives up once the
// pause would reach one second. 0 after the pause, -1 when giving up or the
// sleep fails.
int busy_pause(unsigned attempt)
{
    const unsigned long long pause = static_cast<unsigned long long>(attempt) * kPauseStepMicroseconds;
    if (pause >= kPauseLimitMicroseconds)
        return -1;
    return sqlite_busy_pause(attempt);
}

// Closes the connection, again while it is busy. 0, or -1 when a pause could
// not be taken.
int close_database(sqlite3 *database)
{
    for (unsigned attempt = 0; halvo::sqlite().sqlite3_close(database) == SQLITE_BUSY; ++attempt)
        if (busy_pause(attempt) != 0)
            return -1;
    return 0;
}

}  // namespace

int db_create_parent_dirs(const char *db_path, const char *label)
{
    char *copy = strdup(db_path);
    if (copy == nullptr) {
        halvo_log(LOG_CRIT, "Memory allocation error");
        return -1;
    }
    // dirname gives "." for a bare file name, so nothing is made then.
    errno = 0;
    const char *directory = dirname(copy);
    if (directory == nullptr) {
        const int error = errno;
        halvo_log(LOG_CRIT, "Unable to get dirname for %s database (%s): %s (%d)", label, db_path,
                  strerror(error), error);
        free(copy);
        return -1;
    }
    int result = 0;
    if (!mkdir_p(directory)) {
        const int error = errno;
        halvo_log(LOG_CRIT, "Unable to create directories for %s database (%s): %s (%d)", label, directory,
                  strerror(error), error);
        result = -1;
    }
    free(copy);
    return result;
}

int sqlite_create_db(const char *db_path, const char *schema, const char *label)
{
    // The library is opened with the first database.
    if (halvo::sqlite_library() == nullptr) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", db_path, halvo::sqlite_library_error());
        return -1;
    }
    sqlite3 *database = nullptr;
    if (halvo::sqlite().sqlite3_open_v2(db_path, &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", db_path,
                  database != nullptr ? halvo::sqlite().sqlite3_errmsg(database) : "general DB errror");
        if (database != nullptr)
            close_database(database);
        return -1;
    }
    halvo::sqlite().sqlite3_busy_timeout(database, kBusyTimeoutMilliseconds);

    int result = 0;
    char *message = nullptr;
    int status;
    bool gave_up = false;
    for (unsigned attempt = 0; (status = halvo::sqlite().sqlite3_exec(database, schema, nullptr, nullptr, &message)) == SQLITE_BUSY;
         ++attempt) {
        halvo::sqlite().sqlite3_free(message);
        message = nullptr;
        // Out of patience: -1 without a message of its own.
        if (busy_pause(attempt) != 0) {
            gave_up = true;
            break;
        }
    }
    if (gave_up) {
        result = -1;
    } else if (status != SQLITE_OK) {
        if (message != nullptr)
            halvo_log(LOG_ERR, "Unable to re-create %s database: %s", label, message);
        else
            halvo_log(LOG_ERR, "Unable to re-create %s database", label);
        result = -1;
    }
    halvo::sqlite().sqlite3_free(message);
    if (close_database(database) != 0)
        result = -1;
    return result;
}
