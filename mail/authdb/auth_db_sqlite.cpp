#include "mail/authdb/auth_db_sqlite.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/syslib/sqlite_busy.h"

namespace authdb {

namespace {

const char kSelectDomain[] = "SELECT id FROM domains WHERE name=LOWER(?)";
// Another writer may add the same domain between the look-up and the insert:
// its row is then kept and looked up again.
const char kInsertDomain[] = "INSERT OR IGNORE INTO domains (name, status) VALUES(LOWER(?), ?)";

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
    authdb::log_pause_failure();
}

namespace {

// The open(2) of SQLite's default VFS for every file it opens by name (the
// database, its journal, its directory): without waiting, and refused unless
// the file is a regular one or a directory (or the random device SQLite
// reads). The database's directory may be writable by another user, who
// could put a FIFO under the database's name or its journal's, whose open or
// read would hold the process for good.
//
// A regular file whose open would wait is one with a lease of another
// process (the database's owner may take one): SQLite would take that for
// a file it may only read, and open the database read-only, without a write
// lock. The file is opened again through a descriptor that names it without
// opening it (O_PATH, which no lease or FIFO holds), and once it is seen to
// be a regular file, opened through /proc and waited for: the lease's
// holder is told to give it up, and the kernel ends a lease not given up
// after its lease-break-time.
int open_past_lease(const char *path, int flags)
{
    const int named = open(path, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
    struct stat status;
    if (named < 0 || fstat(named, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (named >= 0)
            close(named);
        errno = EWOULDBLOCK;
        return -1;
    }
    const std::string own = "/proc/self/fd/" + std::to_string(named);
    const int descriptor = open(own.c_str(), flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_TRUNC));
    const int error = errno;
    close(named);
    errno = error;
    return descriptor;
}

int open_without_waiting(const char *path, int flags, int mode)
{
    int descriptor = open(path, flags | O_NONBLOCK, mode);
    if (descriptor < 0 && errno == EWOULDBLOCK)
        descriptor = open_past_lease(path, flags);
    if (descriptor < 0)
        return descriptor;
    struct stat status;
    const bool usable = fstat(descriptor, &status) == 0 &&
                        (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) ||
                         (S_ISCHR(status.st_mode) && strcmp(path, "/dev/urandom") == 0));
    const int status_flags = usable ? fcntl(descriptor, F_GETFL) : -1;
    if (!usable || status_flags < 0 ||
        ((flags & O_NONBLOCK) == 0 && fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0)) {
        // The reason, before close can change errno.
        const int error = usable ? errno : EPERM;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// Puts open_without_waiting into the default VFS once the library is there,
// in a process of root's: another user's process (the SASL plug-in in
// smtpd, whose SQLite is its host's) is left as it is, since only that user
// could plant what would hold it.
void open_without_waiting_in_sqlite()
{
    static bool done = false;
    if (done || geteuid() != 0 || halvo::sqlite_library() == nullptr)
        return;
    sqlite3_vfs *vfs = halvo::sqlite().sqlite3_vfs_find(nullptr);
    if (vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr)
        vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(open_without_waiting));
    done = true;
}

}  // namespace

bool Connection::open_writer(const std::string &path)
{
    open_without_waiting_in_sqlite();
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
    open_without_waiting_in_sqlite();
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
