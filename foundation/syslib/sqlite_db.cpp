#include "foundation/syslib/sqlite_db.h"

#include <errno.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/sqlite_connection.h"

namespace {

// Creation gives up once the pause of the busy rule (sqlite_busy.h) would
// reach one second: 10 microseconds times the attempts made before.
constexpr unsigned kPauseStepMicroseconds = 10;
constexpr unsigned kPauseLimitMicroseconds = 1000000;
constexpr unsigned kAttemptLimit = kPauseLimitMicroseconds / kPauseStepMicroseconds + 1;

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
    halvo::sqlitedb::Connection database;
    if (!database.open_writer(db_path, SQLITE_OPEN_CREATE))
        return -1;
    const int status = database.exec(schema, kAttemptLimit);
    // Out of patience: -1 without a message of its own.
    if (status == halvo::sqlitedb::kWaitEnded)
        return -1;
    if (status != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to re-create %s database: %s", label, database.message());
        return -1;
    }
    return database.close() == SQLITE_OK ? 0 : -1;
}
