// Changes of passwd.db made on a copy and renamed into place (see
// auth_db_sqlite.h), and the commands' scope of one change (auth_db.h).

#include <fcntl.h>
#include <libgen.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"

namespace authdb {

namespace {

// The change this process has open.
struct OpenChange {
    unsigned depth = 0;
    // The database could not be locked for a reason other than another
    // connection (it is no database, for one): the writers work on it
    // directly, and fail as they did on it before there were copies.
    bool direct = false;
    std::string path;
    std::string copy_path;
    std::string directory;
    // The database's owner, group and mode, which the copy takes on.
    struct stat original = {};
    // On the database: its reserved lock, held for the whole change.
    Connection lock;
    // On the copy, in its transaction.
    Connection work;
};

OpenChange &open_change()
{
    static OpenChange change;
    return change;
}

// Runs a statement without rows, again while the database is busy; false
// after logging.
bool run(const Connection &connection, const char *statement)
{
    if (connection.exec(statement) != SQLITE_OK) {
        halvo_log(LOG_ERR, "Unable to execute '%s' on the mail authentication DB: %s", statement,
                  connection.message());
        return false;
    }
    return true;
}

bool same_inode(const struct stat &left, const struct stat &right)
{
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

// Takes the database's reserved lock on change.lock, on the file that is at
// the path once the lock is held: a writer that waited for the lock of a
// file another writer has replaced meanwhile opens the new one. A database
// that cannot be locked but for being busy gives a direct change.
bool lock_database(OpenChange &change)
{
    for (unsigned attempt = 0;; ++attempt) {
        struct stat before;
        const bool existed = stat(change.path.c_str(), &before) == 0;
        if (!change.lock.open_writer(change.path))
            return false;
        const int status = change.lock.exec("BEGIN IMMEDIATE");
        if (status != SQLITE_OK) {
            change.lock.close();
            // Still busy when the wait ended.
            if (status == SQLITE_BUSY || status == halvo::sqlitedb::kWaitEnded)
                return false;
            change.direct = true;
            return change.work.open_writer(change.path);
        }
        if (stat(change.path.c_str(), &change.original) != 0) {
            halvo_log(LOG_ERR, "Unable to stat %s: %s", change.path.c_str(), strerror(errno));
            change.lock.close();
            return false;
        }
        if (!existed || same_inode(before, change.original))
            return true;
        change.lock.close();
        if (busy_pause(attempt) != 0)
            return false;
    }
}

bool remove_copy(const OpenChange &change)
{
    if (unlink(change.copy_path.c_str()) == 0 || errno == ENOENT)
        return true;
    halvo_log(LOG_ERR, "Unable to remove %s: %s", change.copy_path.c_str(), strerror(errno));
    return false;
}

// Makes the copy anew (what a writer killed before left there goes first)
// and fills it with the database's pages.
bool make_copy(OpenChange &change)
{
    if (!remove_copy(change))
        return false;
    // Made anew: a name that is there again is refused rather than written
    // through (the directory may be writable by another user).
    const int descriptor =
        open(change.copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0 || close(descriptor) != 0) {
        halvo_log(LOG_ERR, "Unable to create %s: %s", change.copy_path.c_str(), strerror(errno));
        return false;
    }
    Connection source;
    // Nobody else sees the copy before it is renamed, and a copy that a kill
    // or a failure leaves half-made is dropped: its transaction needs no
    // journal on disk and no wait for the disk until it is complete.
    if (!source.open_reader(change.path) || !change.work.open_writer(change.copy_path) ||
        !run(change.work, "PRAGMA journal_mode=MEMORY") || !run(change.work, "PRAGMA synchronous=OFF"))
        return false;
    if (!change.work.copy_from(source)) {
        halvo_log(LOG_ERR, "Unable to copy %s: %s", change.path.c_str(), change.work.message());
        return false;
    }
    return run(change.work, "BEGIN");
}

// Gives the committed copy the database's owner, group and mode, and
// renames it over the database.
bool publish(const OpenChange &change)
{
    const char *copy = change.copy_path.c_str();
    const int descriptor = open(copy, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ready = descriptor >= 0 && fchown(descriptor, change.original.st_uid, change.original.st_gid) == 0 &&
                 fchmod(descriptor, change.original.st_mode & 07777) == 0 && fsync(descriptor) == 0;
    const int error = errno;
    if (descriptor >= 0)
        close(descriptor);
    if (!ready) {
        halvo_log(LOG_ERR, "Unable to prepare %s: %s", copy, strerror(error));
        return false;
    }
    if (rename(copy, change.path.c_str()) != 0) {
        halvo_log(LOG_ERR, "Unable to rename %s to %s: %s", copy, change.path.c_str(), strerror(errno));
        return false;
    }
    // The new name lasts once the directory is on disk.
    const int directory = open(change.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return true;
}

// Ends the change: the copy committed and published when keep, else
// dropped (as it is when that fails); the lock let go either way.
bool finish(OpenChange &change, bool keep)
{
    if (change.direct) {
        change.work.close();
        change.direct = false;
        return true;
    }
    bool published = false;
    if (keep) {
        // A statement whose trigger rolled the transaction back leaves none
        // to commit: that change is not whole.
        if (!change.work.in_transaction())
            halvo_log(LOG_ERR, "The change of %s was rolled back", change.path.c_str());
        else
            published = run(change.work, "COMMIT");
        change.work.close();
        published = published && publish(change);
    }
    change.work.close();
    if (!published)
        remove_copy(change);
    if (change.lock.get() != nullptr)
        run(change.lock, "ROLLBACK");
    change.lock.close();
    return published;
}

bool begin(OpenChange &change)
{
    change.path = database_path();
    change.copy_path = change.path + ".new";
    std::string directory = change.path;
    change.directory = dirname(&directory[0]);
    change.direct = false;
    if (!lock_database(change))
        return false;
    if (!change.direct && !make_copy(change)) {
        finish(change, false);
        return false;
    }
    return true;
}

}  // namespace

bool begin_change()
{
    OpenChange &change = open_change();
    if (change.depth > 0) {
        ++change.depth;
        return true;
    }
    if (!begin(change))
        return false;
    change.depth = 1;
    return true;
}

bool end_change()
{
    OpenChange &change = open_change();
    if (change.depth == 0)
        return false;
    if (--change.depth > 0)
        return true;
    return finish(change, true);
}

const Connection &change_connection()
{
    return open_change().work;
}

bool change_open_on(const std::string &path)
{
    const OpenChange &change = open_change();
    return change.depth > 0 && change.path == path;
}

}  // namespace authdb

extern "C" {

int auth_db_begin_change(void)
{
    return authdb::guarded(-1, [] { return authdb::begin_change() ? 0 : -1; });
}

int auth_db_end_change(void)
{
    return authdb::end_change() ? 0 : -1;
}

}  // extern "C"
