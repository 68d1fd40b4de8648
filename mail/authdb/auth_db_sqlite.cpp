/*
 * Opens reading and writing connections to the password database, turns a domain name into its row
 * id, and stamps files so that a changed or replaced one can be told. Statements run on the
 * connection passed in, so a domain row is made within the caller's own change. Database failures
 * are logged where they occur and come back as false or -2; a failed stamp is not logged and comes
 * back not valid.
 */
#include "mail/authdb/auth_db_sqlite.h"

#include <string.h>
#include <sys/stat.h>

#include "foundation/syslib/sqlite_busy.h"
#include "foundation/syslib/sqlite_shim.h"

namespace authdb {

namespace {

// Both queries fold the name with LOWER, so "Example.COM" is stored and looked up as
// "example.com"; without it in one of them the two would disagree.
const char kSelectDomain[] = "SELECT id FROM domains WHERE name=LOWER(?)";
// Another writer may add the same domain between the look-up and the insert:
// its row is then kept and looked up again.
const char kInsertDomain[] = "INSERT OR IGNORE INTO domains (name, status) VALUES(LOWER(?), ?)";

// Reads errno, so it has to run right after the failed pause, before another call can overwrite
// the reason.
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

void Connection::log_pause_failure()
{
    // The qualifier is needed: unqualified, the name would find this member first and call itself
    // without end.
    authdb::log_pause_failure();
}

bool Connection::open_writer(const std::string &path)
{
    halvo::sqlite_shim_install();
    // The directory may be writable by another user (postfix owns the maps
    // directory): a link in place of the database is refused, so root never
    // makes or changes a file where it points.
    return halvo::sqlitedb::Connection::open_writer(path.c_str(), SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                                    writer_vfs());
}

bool Connection::open_reader(const std::string &path, bool may_borrow)
{
    close();
    if (may_borrow && change_open_on(path)) {
        borrow(change_connection().get());
        return true;
    }
    halvo::sqlite_shim_install();
    return halvo::sqlitedb::Connection::open_reader(path.c_str());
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
    // A failed look-up (-2) leaves here too, so it is never followed by an insert. A row that
    // exists keeps its status, as mode counts only for a new one.
    if (found != -1 || (mode & kLookUpOnly) != 0)
        return found;

    const int status = mode != 0 ? 1 : 0;
    {
        // The block finalises the insert before the look-up below runs on the same connection.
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
        // An ignored duplicate ends in SQLITE_DONE as well, so success here does not prove that a
        // row was added; the second look-up serves both cases.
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

// Two failed stamps are both all zeros and would compare equal without the valid tests. The change
// time is compared beside the modification time because the latter can be set back after a write,
// which would hide a rewrite of equal size.
bool same_file(const FileStamp &left, const FileStamp &right)
{
    return left.valid && right.valid && left.device == right.device && left.inode == right.inode &&
           left.size == right.size && same_time(left.modified, right.modified) &&
           same_time(left.changed, right.changed);
}

// A null part counts as empty, since a std::string must not be built from null: null and
// "example.com" give "@example.com".
std::string address_of(const char *mailname, const char *domain)
{
    return std::string(mailname != nullptr ? mailname : "") + "@" + (domain != nullptr ? domain : "");
}

}  // namespace authdb
