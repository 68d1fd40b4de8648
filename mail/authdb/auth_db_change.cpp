// Changes of passwd.db made on a copy and renamed into place, the copy being
// the file the change before replaced where it can be taken (see
// auth_db_sqlite.h: NewFile and the changes), and the commands' scope of one
// change (auth_db.h).

#include <fcntl.h>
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
    // The database's owner, group and mode, which the copy takes on.
    struct stat original = {};
    // On the database: its reserved lock, held for the whole change.
    Connection lock;
    // The database opened for its copy: closed only after the lock is let
    // go, since closing any descriptor of a file drops every POSIX lock this
    // process holds on it (SQLite's among them).
    int source = -1;
    // The copy, and the connection on it in its transaction (declared after
    // the copy, so that it is closed first).
    NewFile copy;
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

// Whether the file that connection holds is no longer the one at its path,
// as SQLite tells it; unknown (false in *known) where its VFS cannot tell.
bool has_moved(const Connection &connection, bool *known)
{
    int moved = 0;
    *known = halvo::sqlite().sqlite3_file_control(connection.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
             SQLITE_OK;
    return moved != 0;
}

// Takes the database's reserved lock on change.lock, on the file that is at
// the path once the lock is held: a writer that waited for the lock of a
// file another writer has replaced meanwhile opens the new one. The locked
// file itself is compared with the one at the path, since a file replaced
// may come back there (the spare of a change is the database's next file).
// A database that cannot be locked but for being busy gives a direct change.
bool lock_database(OpenChange &change)
{
    for (unsigned attempt = 0;; ++attempt) {
        struct stat before;
        const bool existed = stat(change.path.c_str(), &before) == 0;
        if (!change.lock.open_writer(change.path))
            return false;
        // A connection SQLite could open only read-only takes no write lock:
        // the database is busy, and is waited for as for a lock.
        if (halvo::sqlite().sqlite3_db_readonly(change.lock.get(), "main") == 1) {
            change.lock.close();
            if (busy_pause(attempt) != 0)
                return false;
            continue;
        }
        const int status = change.lock.exec("BEGIN IMMEDIATE");
        if (status != SQLITE_OK) {
            change.lock.close();
            // Still busy when the wait ended.
            if (status == SQLITE_BUSY || status == halvo::sqlitedb::kWaitEnded)
                return false;
            change.direct = true;
            return change.work.open_writer(change.path);
        }
        // Once the locked file is the one at the path, no other writer can
        // replace it: the path's file stays the locked one.
        bool known = false;
        const bool moved = has_moved(change.lock, &known);
        if (stat(change.path.c_str(), &change.original) != 0) {
            halvo_log(LOG_ERR, "Unable to stat %s: %s", change.path.c_str(), strerror(errno));
            change.lock.close();
            return false;
        }
        if (known ? !moved : (!existed || same_inode(before, change.original)))
            return true;
        change.lock.close();
        if (busy_pause(attempt) != 0)
            return false;
    }
}

// Makes the copy in root's work directory with the database's bytes: the
// file that the lock holds, opened without following a link and without
// waiting (another user may have put a FIFO or a file of its own under the
// name meanwhile: that is refused, never read). The copy is the database's
// spare brought up to date where it can be taken, else a whole copy. The
// lock keeps every other writer out, so the bytes are the last committed
// state.
bool make_copy(OpenChange &change)
{
    // Writers exclude each other by a lock that only root can take, beside
    // the database's lock, which its owner may undo (a read lease of its
    // own makes SQLite open the database read-only, without a write lock).
    if (!change.copy.open_directories(change.path) || !change.copy.lock_writers()) {
        halvo_log(LOG_ERR, "Unable to create %s: %s", change.copy.failed_path().c_str(), strerror(errno));
        return false;
    }
    change.source = openat(change.copy.directory(), change.copy.name().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status;
    bool opened = change.source >= 0 && fstat(change.source, &status) == 0;
    if (opened && (!S_ISREG(status.st_mode) || !same_inode(status, change.original))) {
        errno = ESTALE;
        opened = false;
    }
    if (!opened) {
        halvo_log(LOG_ERR, "Unable to copy %s: %s", change.path.c_str(), strerror(errno));
        return false;
    }
    if (!change.copy.adopt_spare(change.source)) {
        if (!change.copy.create_file()) {
            halvo_log(LOG_ERR, "Unable to create %s: %s", change.copy.failed_path().c_str(), strerror(errno));
            return false;
        }
        if (!change.copy.fill_from(change.source)) {
            halvo_log(LOG_ERR, "Unable to copy %s: %s", change.path.c_str(), strerror(errno));
            return false;
        }
    }
    // The copy is one write of the seam's.
    count_write_for_kill_seam();
    return change.work.open_on(change.copy) && run(change.work, "BEGIN");
}

// Gives the committed copy the database's owner, group and mode, and
// renames it over the database.
bool publish(OpenChange &change)
{
    if (!change.copy.prepare(change.original.st_uid, change.original.st_gid, change.original.st_mode)) {
        halvo_log(LOG_ERR, "Unable to prepare %s: %s", change.copy.path().c_str(), strerror(errno));
        return false;
    }
    // The database it replaces is kept as the next change's copy.
    if (!change.copy.publish(change.source)) {
        halvo_log(LOG_ERR, "Unable to rename %s to %s: %s", change.copy.path().c_str(), change.path.c_str(),
                  strerror(errno));
        return false;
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
    change.copy.drop();
    if (change.lock.get() != nullptr)
        run(change.lock, "ROLLBACK");
    change.lock.close();
    if (change.source >= 0)
        close(change.source);
    change.source = -1;
    return published;
}

bool begin(OpenChange &change)
{
    change.path = database_path();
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
