#include "foundation/syslib/sqlite_busy.h"

#include "foundation/syslib/sqlite_library.h"

#include <time.h>

namespace {

constexpr long kPauseStepNanoseconds = 10 * 1000;

}  // namespace

int sqlite_busy_pause(unsigned attempts)
{
    if (attempts == 0)
        return 0;
    const unsigned long long total = static_cast<unsigned long long>(attempts) * kPauseStepNanoseconds;
    struct timespec pause;
    pause.tv_sec = static_cast<time_t>(total / 1000000000ULL);
    pause.tv_nsec = static_cast<long>(total % 1000000000ULL);
    return nanosleep(&pause, nullptr) == 0 ? 0 : -1;
}

int sqlite_busy_prepare(sqlite3 *database, const char *sql, sqlite3_stmt **statement)
{
    int result;
    for (unsigned attempts = 0; (result = halvo::sqlite().sqlite3_prepare_v2(database, sql, -1, statement, nullptr)) == SQLITE_BUSY;
         ++attempts) {
        // A busy prepare leaves no statement behind.
        halvo::sqlite().sqlite3_finalize(*statement);
        *statement = nullptr;
        if (sqlite_busy_pause(attempts) != 0)
            return -1;
    }
    return result;
}

int sqlite_busy_step(sqlite3_stmt *statement)
{
    int result;
    for (unsigned attempts = 0; (result = halvo::sqlite().sqlite3_step(statement)) == SQLITE_BUSY; ++attempts) {
        halvo::sqlite().sqlite3_reset(statement);
        if (sqlite_busy_pause(attempts) != 0)
            return -1;
    }
    return result;
}

int sqlite_busy_close(sqlite3 *database)
{
    // Nothing to close needs no library either.
    if (database == nullptr)
        return SQLITE_OK;
    int result;
    for (unsigned attempts = 0; (result = halvo::sqlite().sqlite3_close(database)) == SQLITE_BUSY; ++attempts)
        if (sqlite_busy_pause(attempts) != 0)
            return -1;
    return result;
}
