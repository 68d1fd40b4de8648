#include "mail/authdb/auth_db_sqlite.h"

#include <string.h>

#include "foundation/syslib/sqlite_busy.h"

namespace authdb {

namespace {

constexpr int kBusyTimeoutMilliseconds = 50;

const char kSelectDomain[] = "SELECT id FROM domains WHERE name=LOWER(?)";
// Another writer may add the same domain between the look-up and the insert:
// its row is then kept and looked up again.
const char kInsertDomain[] = "INSERT OR IGNORE INTO domains (name, status) VALUES(LOWER(?), ?)";

// sqlite_busy's routines give -1, which is no SQLite code, when a pause
// failed; the errno of the failed sleep is still set then.
constexpr int kPauseFailed = -1;

void log_pause_failure()
{
    halvo_log(LOG_ERR, "System error: %s", strerror(errno));
}

}  // namespace

int busy_pause(unsigned attempts_before)
{
    if (sqlite_busy_pause(attempts_before) != 0) {
        log_pause_failure();
        return -1;
    }
    return 0;
}

// ------------------------------------------------------------ Connection --

bool Connection::open_writer(const std::string &path)
{
    close();
    // The library is opened with the first database.
    if (halvo::sqlite_library() == nullptr) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", path.c_str(), halvo::sqlite_library_error());
        return false;
    }
    // The directory may be writable by another user (postfix owns the maps
    // directory): a link in place of the database is refused, so root never
    // makes or changes a file where it points.
    if (halvo::sqlite().sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        writer_vfs()) != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", path.c_str(), message());
        close();
        return false;
    }
    halvo::sqlite().sqlite3_busy_timeout(database_, kBusyTimeoutMilliseconds);
    return true;
}

bool Connection::open_new(const std::string &path)
{
    return open_writer(path);
}

bool Connection::open_reader(const std::string &path, bool may_borrow)
{
    close();
    if (may_borrow && change_open_on(path)) {
        database_ = change_connection().get();
        borrowed_ = true;
        return true;
    }
    if (halvo::sqlite_library() == nullptr) {
        halvo_log(LOG_ERR, "Unable to open database(readonly) %s: %s", path.c_str(),
                  halvo::sqlite_library_error());
        return false;
    }
    if (halvo::sqlite().sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to open database(readonly) %s: %s", path.c_str(), message());
        close();
        return false;
    }
    return true;
}

const char *Connection::message() const
{
    return database_ != nullptr ? halvo::sqlite().sqlite3_errmsg(database_) : "general DB errror";
}

sqlite3 *Connection::release()
{
    sqlite3 *database = database_;
    database_ = nullptr;
    return database;
}

void Connection::close()
{
    if (borrowed_) {
        database_ = nullptr;
        borrowed_ = false;
    }
    if (database_ == nullptr)
        return;
    // Busy only while a statement is left unfinalised, which the Statement
    // owners rule out; a pause that cannot be taken gives up.
    if (sqlite_busy_close(database_) == kPauseFailed)
        log_pause_failure();
    database_ = nullptr;
}

// ------------------------------------------------------------- Statement --

bool Statement::prepare(const Connection &connection, const char *query, const struct timespec *deadline)
{
    if (statement_ != nullptr)
        halvo::sqlite().sqlite3_finalize(statement_);
    statement_ = nullptr;
    database_ = connection.get();
    const int status = sqlite_busy_prepare_until(database_, query, &statement_, deadline);
    if (status == kPauseFailed)
        log_pause_failure();
    if (status != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to prepare SQL statement for query '%s': %s", query, halvo::sqlite().sqlite3_errmsg(database_));
        halvo::sqlite().sqlite3_finalize(statement_);
        statement_ = nullptr;
        return false;
    }
    return true;
}

int Statement::step(const struct timespec *deadline)
{
    const int status = sqlite_busy_step_until(statement_, deadline);
    if (status != kPauseFailed)
        return status;
    // The step was still busy when the wait ended.
    log_pause_failure();
    return SQLITE_BUSY;
}

bool Statement::bind_text(int index, const char *value)
{
    return bind_text(index, value, -1);
}

bool Statement::bind_text(int index, const char *value, int length)
{
    return halvo::sqlite().sqlite3_bind_text(statement_, index, value, length, SQLITE_STATIC) == SQLITE_OK;
}

bool Statement::bind_int(int index, long long value)
{
    return halvo::sqlite().sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
}

void Statement::reset()
{
    if (statement_ == nullptr)
        return;
    halvo::sqlite().sqlite3_reset(statement_);
    halvo::sqlite().sqlite3_clear_bindings(statement_);
}

void Statement::finalize()
{
    if (statement_ != nullptr)
        halvo::sqlite().sqlite3_finalize(statement_);
    statement_ = nullptr;
    database_ = nullptr;
}

sqlite3_stmt *Statement::release()
{
    sqlite3_stmt *statement = statement_;
    statement_ = nullptr;
    return statement;
}

const char *Statement::text(int column) const
{
    return reinterpret_cast<const char *>(halvo::sqlite().sqlite3_column_text(statement_, column));
}

// ------------------------------------------------------------- domain id --

namespace {

// The id of the domain's row: -1 when there is none, -2 after logging a
// failure.
long long select_domain_id(const Connection &connection, const char *domain)
{
    Statement select;
    if (!select.prepare(connection, kSelectDomain))
        return -2;
    if (!select.bind_text(1, domain)) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain name '%s' to  SQL statement for query '%s': %s", domain,
                  kSelectDomain, connection.message());
        return -2;
    }
    const int status = select.step();
    if (status == SQLITE_ROW)
        return select.integer(0);
    if (status != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to execute the domain selection query: %s", connection.message());
        return -2;
    }
    return -1;
}

}  // namespace

long long domain_id(const Connection &connection, const char *domain, int mode)
{
    const long long found = select_domain_id(connection, domain);
    if (found != -1 || (mode & kLookUpOnly) != 0)
        return found;

    const int status = mode != 0 ? 1 : 0;
    {
        Statement insert;
        if (!insert.prepare(connection, kInsertDomain))
            return -2;
        if (!insert.bind_text(1, domain)) {
            halvo_log(LOG_ERR, "Unable to bind parameter domain name '%s' to  SQL statement for query '%s': %s",
                      domain, kInsertDomain, connection.message());
            return -2;
        }
        if (!insert.bind_int(2, status)) {
            halvo_log(LOG_ERR, "Unable to bind parameter status %d to  SQL statement for query '%s': %s", status,
                      kInsertDomain, connection.message());
            return -2;
        }
        if (insert.step() != SQLITE_DONE) {
            halvo_log(LOG_ERR, "Unable to execute the mail domain authentication registration query: %s",
                      connection.message());
            return -2;
        }
    }
    // The row inserted here or by another writer meanwhile.
    return select_domain_id(connection, domain);
}

// ------------------------------------------------------------ file stamps --

namespace {

FileStamp stamp_of(const struct stat &status)
{
    FileStamp stamp;
    stamp.valid = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

bool same_time(const struct timespec &left, const struct timespec &right)
{
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

}  // namespace

FileStamp stamp_of_path(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? stamp_of(status) : FileStamp();
}

FileStamp stamp_of_descriptor(int descriptor)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 ? stamp_of(status) : FileStamp();
}

bool same_file(const FileStamp &left, const FileStamp &right)
{
    return left.valid && right.valid && left.device == right.device && left.inode == right.inode &&
           left.size == right.size && same_time(left.modified, right.modified) &&
           same_time(left.changed, right.changed);
}

std::string address_of(const char *mailname, const char *domain)
{
    return std::string(mailname != nullptr ? mailname : "") + "@" + (domain != nullptr ? domain : "");
}

}  // namespace authdb
