#ifndef HALVO_FOUNDATION_SYSLIB_SQLITE_CONNECTION_H
#define HALVO_FOUNDATION_SYSLIB_SQLITE_CONNECTION_H

// The one way this system talks to its SQLite databases (passwd.db,
// handlers.db, and their creation): a connection and a prepared statement
// that release themselves, with the busy rule of sqlite_busy.h on every
// prepare, step, script and close. The library is opened with the first
// connection (sqlite_library.h).
//
// Read-only opens stay read-only: a reader never takes a busy timeout and
// never writes the database or its journal, so that a process without write
// access (the SASL daemon and plug-in as user postfix) reads what the last
// committed change left.
//
// Failures are logged through halvo_log at LOG_ERR where this says so; the
// rest is the caller's to report with message(). A pause of the busy rule
// that cannot be taken (a signal) ends the wait; the connection's pause
// report, when one is set, is called then (before the message of the
// failure). Nothing here throws or allocates beyond SQLite itself.

#include <sqlite3.h>
#include <stddef.h>
#include <time.h>

#include "foundation/syslib/sqlite_library.h"

namespace halvo {
namespace sqlitedb {

// What the busy loops give, beside SQLite's results, when the wait ended
// before SQLite stopped answering SQLITE_BUSY (a pause failed, or the
// attempts ran out).
constexpr int kWaitEnded = -1;

// Called when a pause of the busy rule failed; errno is that of the sleep.
using PauseReport = void (*)();

class Connection {
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { close(); }

    // Opens path read-only, without a busy timeout. false after logging
    // "Unable to open database(readonly) %s: %s".
    bool open_reader(const char *path);
    // Opens path read-write (with extra_flags such as SQLITE_OPEN_CREATE or
    // SQLITE_OPEN_NOFOLLOW, through vfs when one is named) with a busy
    // timeout of 50 ms. false after logging "Unable to open database %s: %s".
    bool open_writer(const char *path, int extra_flags = 0, const char *vfs = nullptr);
    // Uses a connection that its owner opened and closes; close() only lets
    // it go.
    void borrow(sqlite3 *database);

    // Closes an own connection, again while busy: SQLITE_OK (also for none
    // or a borrowed one), SQLite's result, or kWaitEnded. The
    // connection is let go in every case.
    int close();
    // Hands an own connection over; this object no longer closes it.
    sqlite3 *release();

    sqlite3 *get() const { return database_; }
    // SQLite's message for the last failure ("general DB errror" without a
    // connection). With a full-disk note, a full disk also names the
    // database's file (or the noted path) and the system's cause.
    const char *message() const;
    int error_code() const;
    // Whether a transaction is open on the connection.
    bool in_transaction() const;

    // Runs a script (several statements allowed) without rows, again while
    // busy; a script stopped inside a transaction it began itself is rolled
    // back before it is run again (one open before is left alone).
    // attempt_limit, when not 0, gives up after that many busy attempts.
    // SQLite's result, or kWaitEnded. Nothing is logged but a failed pause
    // (see above).
    int exec(const char *script, unsigned attempt_limit = 0) const;
    // Copies the whole database of source into this one, again while either
    // is busy or locked. false when it failed (the reason in message()).
    bool copy_from(const Connection &source) const;

    void set_pause_report(PauseReport report) { pause_report_ = report; }
    PauseReport pause_report() const { return pause_report_; }
    // See message(); fallback_path names the file when SQLite cannot.
    void set_full_disk_note(const char *fallback_path) { full_disk_path_ = fallback_path; }

    // Calls the pause report; for the caller's own loops of the busy rule.
    void report_pause_failure() const;

private:
    bool open(const char *path, int flags, const char *vfs, const char *format);

    sqlite3 *database_ = nullptr;
    bool owned_ = false;
    PauseReport pause_report_ = nullptr;
    const char *full_disk_path_ = nullptr;
    mutable char full_disk_message_[1024] = "";
};

// A prepared statement, finalized when it goes; declare it after its
// connection so that it goes first (a connection with open statements
// cannot be closed).
class Statement {
public:
    Statement() = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { finalize(); }

    // Prepares sql on connection, again while busy (until deadline, when one
    // is given: sqlite_busy.h). false after logging "Unable to prepare SQL
    // statement for query '%s': %s"; try_prepare logs nothing and gives
    // SQLite's result (kWaitEnded when a pause failed; SQLITE_MISUSE for a
    // text without a statement).
    bool prepare(const Connection &connection, const char *sql, const struct timespec *deadline = nullptr);
    int try_prepare(const Connection &connection, const char *sql, const struct timespec *deadline = nullptr);

    // Binds the text at value without copying it (it must outlive the
    // steps): up to its terminating zero, or its first length bytes. false
    // when SQLite refused (the reason in the connection's message()).
    bool bind_text(int index, const char *value, int length = -1);
    bool bind_int(int index, long long value);

    // One step, again (after a reset) while busy, until deadline when one is
    // given: SQLite's result (SQLITE_ROW, SQLITE_DONE or an error), and
    // SQLITE_BUSY when the wait ended.
    int step(const struct timespec *deadline = nullptr);

    // The text of a column, null for NULL; the integer of a column.
    const char *text(int column) const;
    long long integer(int column) const;

    // Ends the current step (and its read lock) and drops the bindings, so
    // that the statement can be used again.
    void reset();
    void finalize();
    sqlite3_stmt *get() const { return statement_; }
    // Hands the statement over; this object no longer finalizes it.
    sqlite3_stmt *release();

private:
    sqlite3_stmt *statement_ = nullptr;
    const Connection *connection_ = nullptr;
};

}  // namespace sqlitedb
}  // namespace halvo

#endif
