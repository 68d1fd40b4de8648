#ifndef HALVO_FOUNDATION_SYSLIB_SQLITE_BUSY_H
#define HALVO_FOUNDATION_SYSLIB_SQLITE_BUSY_H

// The busy rule of the panel's SQLite databases (passwd.db, handlers.db),
// which other processes read and write at the same time: every prepare, step
// and close is tried again for as long as SQLite answers SQLITE_BUSY, with no
// limit on the attempts. Before each repeat the routine pauses 10
// microseconds times the number of attempts made before the one that just
// failed (none after the first attempt, 10 microseconds after the second,
// ...). A pause that fails (a signal, say) ends the wait: the routine then
// gives -1, which is no SQLite result code. Nothing here logs.
//
// The bounded form is for readers that answer a waiting client (the SASL
// daemon and plug-in): the same repeats and pauses, but none after the
// deadline, and no pause reaches past it. The writers keep the unbounded rule.
//
// A connection must have every statement finalized before it is closed:
// SQLite answers the close of a connection with open statements with
// SQLITE_BUSY, and the close would be tried forever.

#include <sqlite3.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// The pause before the next attempt when attempts attempts were made before
// the failed one: 0 after pausing (or for 0), -1 when nanosleep fails.
int sqlite_busy_pause(unsigned attempts);

// The moment `milliseconds` from now on CLOCK_MONOTONIC, the clock of the
// deadlines below.
struct timespec sqlite_busy_deadline_in(unsigned milliseconds);

// sqlite3_prepare_v2 of the whole text, and sqlite3_step (reset between
// attempts, the bindings kept), repeated while busy. The SQLite result, or
// -1 when a pause failed. No attempt is started after deadline
// (CLOCK_MONOTONIC): when it has passed and SQLite still answers
// SQLITE_BUSY, that is the result (a prepare then leaves no statement). The
// first attempt is always made. A null deadline waits as long as SQLite is
// busy.
int sqlite_busy_prepare_until(sqlite3 *database, const char *sql, sqlite3_stmt **statement,
                              const struct timespec *deadline);
int sqlite_busy_step_until(sqlite3_stmt *statement, const struct timespec *deadline);

// sqlite3_close, repeated while busy. The SQLite result, or -1 when a pause
// failed. A null connection gives SQLITE_OK.
int sqlite_busy_close(sqlite3 *database);

#ifdef __cplusplus
}
#endif

#endif
