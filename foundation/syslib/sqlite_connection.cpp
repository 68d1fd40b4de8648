/*
 * Carries out SQLite's open, prepare, step, script, backup and close calls for a Connection and
 * the Statements prepared on it, repeating those that stay busy. Open or borrow fills a
 * Connection, and its ownership flag decides whether close really closes the handle. A Statement
 * keeps a pointer to the Connection it was prepared on, so that a pause failing in a later step
 * reaches that connection's report. The Connection must therefore stay in place for as long as its
 * statements are stepped.
 */
#include "foundation/syslib/sqlite_connection.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/sqlite_busy.h"

namespace halvo {
namespace sqlitedb {

namespace {

constexpr int kBusyTimeoutMilliseconds = 50;
const char kNoConnectionText[] = "general DB errror";

// sqlite_busy's routines give -1, which is no SQLite code, when a pause
// failed; the errno of the failed sleep is still set then.
constexpr int kPauseFailed = -1;
static_assert(kPauseFailed == kWaitEnded, "the busy routines' result is passed on");

}  // namespace

// ------------------------------------------------------------ Connection --

bool Connection::open(const char *path, int flags, const char *vfs, const char *format)
{
    close();
    if (sqlite_library() == nullptr) {
        halvo_log(LOG_ERR, format, path, sqlite_library_error());
        return false;
    }
    if (sqlite().sqlite3_open_v2(path, &database_, flags, vfs) != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails. It is owned from here so
        // that message() can read the reason from it and close() then frees it, in that order.
        owned_ = true;
        halvo_log(LOG_ERR, format, path, message());
        close();
        return false;
    }
    owned_ = true;
    return true;
}

bool Connection::open_reader(const char *path)
{
    return open(path, SQLITE_OPEN_READONLY, nullptr, "Unable to open database(readonly) %s: %s");
}

bool Connection::open_writer(const char *path, int extra_flags, const char *vfs)
{
    if (!open(path, SQLITE_OPEN_READWRITE | extra_flags, vfs, "Unable to open database %s: %s"))
        return false;
    // SQLite itself now waits up to this long inside a call before it answers SQLITE_BUSY, so the
    // pauses of the busy loops come on top.
    sqlite().sqlite3_busy_timeout(database_, kBusyTimeoutMilliseconds);
    return true;
}

void Connection::borrow(sqlite3 *database)
{
    close();
    database_ = database;
    owned_ = false;
}

int Connection::close()
{
    sqlite3 *database = database_;
    const bool owned = owned_;
    // Cleared before the close is tried, so a second close or the destructor finds nothing to do
    // whatever the result.
    database_ = nullptr;
    owned_ = false;
    if (!owned || database == nullptr)
        return SQLITE_OK;
    // Busy only while a statement is left unfinalised, which the Statement
    // owners rule out; a pause that cannot be taken gives up.
    const int status = sqlite_busy_close(database);
    if (status == kPauseFailed)
        report_pause_failure();
    return status;
}

sqlite3 *Connection::release()
{
    sqlite3 *database = database_;
    database_ = nullptr;
    owned_ = false;
    return database;
}

const char *Connection::message() const
{
    if (database_ == nullptr)
        return kNoConnectionText;
    const char *text = sqlite().sqlite3_errmsg(database_);
    // The low byte is the primary code, so extended codes of a full disk match too.
    if (full_disk_path_ == nullptr || (sqlite().sqlite3_errcode(database_) & 0xff) != SQLITE_FULL)
        return text;
    // SQLite's message names neither the file nor the system's cause.
    const char *file = sqlite().sqlite3_db_filename(database_, "main");
    // The text lives in this object: the next such message overwrites it, and a long one is cut to
    // the buffer.
    snprintf(full_disk_message_, sizeof full_disk_message_, "%s (%s: %s)", text,
             file != nullptr && file[0] != '\0' ? file : full_disk_path_, strerror(ENOSPC));
    return full_disk_message_;
}

int Connection::error_code() const
{
    return database_ != nullptr ? sqlite().sqlite3_errcode(database_) : SQLITE_MISUSE;
}

bool Connection::in_transaction() const
{
    return database_ != nullptr && sqlite().sqlite3_get_autocommit(database_) == 0;
}

void Connection::report_pause_failure() const
{
    if (pause_report_ != nullptr)
        pause_report_();
}

int Connection::exec(const char *script, unsigned attempt_limit) const
{
    // A busy COMMIT leaves the caller's transaction open, to be tried again.
    const bool transaction_before = in_transaction();
    int status;
    // Each attempt runs the script from its first statement, so work committed before the busy one
    // is done again.
    for (unsigned attempt = 0; (status = sqlite().sqlite3_exec(database_, script, nullptr, nullptr, nullptr)) == SQLITE_BUSY;
         ++attempt) {
        // A script stopped after its own BEGIN leaves that transaction open;
        // roll it back so that the next attempt can begin it again.
        if (!transaction_before && in_transaction())
            sqlite().sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
        // Tested after the rollback and before the pause: with a limit of 3, the third busy
        // attempt returns at once, after pauses of 0 and 10 microseconds.
        if (attempt_limit != 0 && attempt + 1 >= attempt_limit)
            return kWaitEnded;
        if (sqlite_busy_pause(attempt) != 0) {
            report_pause_failure();
            return kWaitEnded;
        }
    }
    return status;
}

bool Connection::copy_from(const Connection &source) const
{
    sqlite3_backup *backup = sqlite().sqlite3_backup_init(database_, "main", source.get(), "main");
    if (backup == nullptr)
        return false;
    int status;
    // A page count of -1 copies all remaining pages in one step; a repeat goes on with the same
    // backup.
    for (unsigned attempt = 0; (status = sqlite().sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || status == SQLITE_LOCKED;
         ++attempt)
        if (sqlite_busy_pause(attempt) != 0) {
            report_pause_failure();
            break;
        }
    // Finish comes first because it must run on every path to free the backup. It does not report
    // a busy or locked step as an error, so status must also show that the copy was completed.
    return sqlite().sqlite3_backup_finish(backup) == SQLITE_OK && status == SQLITE_DONE;
}

// ------------------------------------------------------------- Statement --

int Statement::try_prepare(const Connection &connection, const char *sql, const struct timespec *deadline)
{
    finalize();
    connection_ = &connection;
    int status = sqlite_busy_prepare_until(connection.get(), sql, &statement_, deadline);
    if (status == kPauseFailed)
        connection.report_pause_failure();
    // A text without a statement prepares to nothing that could be run.
    if (status == SQLITE_OK && statement_ == nullptr)
        status = SQLITE_MISUSE;
    if (status != SQLITE_OK) {
        sqlite().sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
    return status;
}

bool Statement::prepare(const Connection &connection, const char *sql, const struct timespec *deadline)
{
    if (try_prepare(connection, sql, deadline) == SQLITE_OK)
        return true;
    halvo_log(LOG_ERR, "Unable to prepare SQL statement for query '%s': %s", sql, connection.message());
    return false;
}

bool Statement::bind_text(int index, const char *value, int length)
{
    // Parameters are counted from 1, while the columns read by text() and integer() start at 0.
    return sqlite().sqlite3_bind_text(statement_, index, value, length, SQLITE_STATIC) == SQLITE_OK;
}

bool Statement::bind_int(int index, long long value)
{
    return sqlite().sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
}

int Statement::step(const struct timespec *deadline)
{
    const int status = sqlite_busy_step_until(statement_, deadline);
    if (status != kPauseFailed)
        return status;
    // The step was still busy when the wait ended.
    if (connection_ != nullptr)
        connection_->report_pause_failure();
    // Unlike try_prepare, which passes kWaitEnded on, this gives a failed pause the same result as
    // a passed deadline; only the failed pause is reported.
    return SQLITE_BUSY;
}

const char *Statement::text(int column) const
{
    // The pointer holds only until the next step, reset or finalize of this statement.
    return reinterpret_cast<const char *>(sqlite().sqlite3_column_text(statement_, column));
}

long long Statement::integer(int column) const
{
    return sqlite().sqlite3_column_int64(statement_, column);
}

void Statement::reset()
{
    if (statement_ == nullptr)
        return;
    sqlite().sqlite3_reset(statement_);
    sqlite().sqlite3_clear_bindings(statement_);
}

void Statement::finalize()
{
    // The check also keeps a Statement that was never prepared from loading the library when it is
    // destroyed.
    if (statement_ != nullptr)
        sqlite().sqlite3_finalize(statement_);
    statement_ = nullptr;
}

sqlite3_stmt *Statement::release()
{
    sqlite3_stmt *statement = statement_;
    statement_ = nullptr;
    return statement;
}

}  // namespace sqlitedb
}  // namespace halvo
