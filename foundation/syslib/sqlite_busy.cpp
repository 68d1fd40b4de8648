#include "foundation/syslib/sqlite_busy.h"

#include "foundation/syslib/sqlite_library.h"

#include <time.h>

namespace {

constexpr long kPauseStepNanoseconds = 10 * 1000;
constexpr long long kNanosecondsPerSecond = 1000000000LL;

long long nanoseconds(const struct timespec &time)
{
    return static_cast<long long>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

struct timespec from_nanoseconds(long long total)
{
    struct timespec time;
    time.tv_sec = static_cast<time_t>(total / kNanosecondsPerSecond);
    time.tv_nsec = static_cast<long>(total % kNanosecondsPerSecond);
    return time;
}

// What comes after an attempt that found the database busy.
enum class Next { kRepeat, kExpired, kPauseFailed };

// The pause before the next attempt, cut to the time left before deadline
// (none: the whole pause).
Next pause_before_repeat(unsigned attempts, const struct timespec *deadline)
{
    if (deadline == nullptr)
        return sqlite_busy_pause(attempts) == 0 ? Next::kRepeat : Next::kPauseFailed;
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return Next::kPauseFailed;
    const long long left = nanoseconds(*deadline) - nanoseconds(now);
    if (left <= 0)
        return Next::kExpired;
    long long pause = static_cast<long long>(attempts) * kPauseStepNanoseconds;
    if (pause > left)
        pause = left;
    if (pause == 0)
        return Next::kRepeat;
    const struct timespec interval = from_nanoseconds(pause);
    return nanosleep(&interval, nullptr) == 0 ? Next::kRepeat : Next::kPauseFailed;
}

}  // namespace

int sqlite_busy_pause(unsigned attempts)
{
    if (attempts == 0)
        return 0;
    const struct timespec pause =
        from_nanoseconds(static_cast<long long>(attempts) * kPauseStepNanoseconds);
    return nanosleep(&pause, nullptr) == 0 ? 0 : -1;
}

struct timespec sqlite_busy_deadline_in(unsigned milliseconds)
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return from_nanoseconds(nanoseconds(now) + static_cast<long long>(milliseconds) * 1000000LL);
}

namespace {

// Runs attempt until it is not SQLITE_BUSY, calling clean_up after each busy
// result and pausing before the next try; SQLITE_BUSY once the deadline
// passed, -1 when a pause failed.
template <typename Attempt, typename CleanUp>
int repeat_while_busy(Attempt attempt, CleanUp clean_up, const struct timespec *deadline)
{
    int result;
    for (unsigned attempts = 0; (result = attempt()) == SQLITE_BUSY; ++attempts) {
        clean_up();
        switch (pause_before_repeat(attempts, deadline)) {
        case Next::kRepeat:
            break;
        case Next::kExpired:
            return SQLITE_BUSY;
        case Next::kPauseFailed:
            return -1;
        }
    }
    return result;
}

}  // namespace

int sqlite_busy_prepare_until(sqlite3 *database, const char *sql, sqlite3_stmt **statement,
                              const struct timespec *deadline)
{
    return repeat_while_busy(
        [&] { return halvo::sqlite().sqlite3_prepare_v2(database, sql, -1, statement, nullptr); },
        [&] {
            // A busy prepare leaves no statement behind.
            halvo::sqlite().sqlite3_finalize(*statement);
            *statement = nullptr;
        },
        deadline);
}

int sqlite_busy_step_until(sqlite3_stmt *statement, const struct timespec *deadline)
{
    return repeat_while_busy([&] { return halvo::sqlite().sqlite3_step(statement); },
                             [&] { halvo::sqlite().sqlite3_reset(statement); }, deadline);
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
