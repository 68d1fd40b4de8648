#ifndef HALVO_MAIL_AUTHDB_AUTH_DB_SQLITE_H
#define HALVO_MAIL_AUTHDB_AUTH_DB_SQLITE_H

// The SQLite side of passwd.db shared by the functions of auth_db.h: the
// busy rule, connections and statements that release themselves, the domain
// id of the writers, and the guard that turns an allocation failure into a
// logged result. Internal to this folder.

#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>

#include <new>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/sqlite_connection.h"

namespace authdb {

// The current database and key file paths.
const std::string &database_path();
const std::string &key_file_path();

// The pause of the busy rule (foundation/syslib/sqlite_busy.h), for the
// loops that rule has no routine for: 0, or -1 after logging "System error:
// %s" when the sleep fails. Connection and Statement below keep the same rule
// through sqlite_busy's routines and log the same text.
int busy_pause(unsigned attempts_before);

// The VFS of the writers' connections: null (the default one) but for the
// tests' kill seam, the kill mode of the SQLite shim
// (foundation/syslib/sqlite_shim.h). With HALVO_AUTHDB_KILL_AT_WRITE=N in the
// environment the process ends by SIGKILL in place of its Nth write to a
// database file (the whole copy of a change or the spare brought up to date,
// and the rename of a new file, count as one write each), as a writer killed
// half-way through its change.
const char *writer_vfs();
// A write of the writers that the seam counts beside SQLite's own (the
// copy, the rename of a new file): kills the process when it is the seam's
// Nth.
void count_write_for_kill_seam();

class NewFile;

// A connection of the shared SQLite layer (sqlite_connection.h) that logs
// "System error: %s" when a pause of the busy rule fails.
class Connection : public halvo::sqlitedb::Connection {
public:
    Connection() { set_pause_report(log_pause_failure); }
    ~Connection() { close(); }

    // Read-write, refusing a link in place of the file, with a busy timeout
    // of 50 ms ("Unable to open database %s: %s"), or read-only without one
    // ("Unable to open database(readonly) %s: %s"). false after logging.
    // While this process has a change of the database at path open, the
    // reader borrows the change's connection (it sees what the change made
    // so far), unless may_borrow is false.
    bool open_writer(const std::string &path);
    bool open_reader(const std::string &path, bool may_borrow = true);
    // Read-write on a new file (see NewFile) through its descriptor: SQLite
    // never opens it by name, and keeps its journal in memory (nobody sees
    // the file before it is published, and one left half-made is dropped).
    // The file notes each write and truncation SQLite makes. false after
    // logging "Unable to open database %s: %s".
    bool open_on(NewFile &file);
    // Closes the connection; a borrowed one is only let go.
    void close() { halvo::sqlitedb::Connection::close(); }

private:
    static void log_pause_failure();
};

// What tells the file at a path from another one, and from itself after a
// write: device, inode, size, and the times of the last write and change.
// Its holder keeps the file open (SQLite its connection), so that the inode
// cannot go to a new file meanwhile.
struct FileStamp {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
};
// The stamp of the file at path (a link followed, as SQLite and the key
// reader follow it) or of an open descriptor; not valid when it cannot be
// had.
FileStamp stamp_of_path(const std::string &path);
FileStamp stamp_of_descriptor(int descriptor);
// Both valid and of one file in one state.
bool same_file(const FileStamp &left, const FileStamp &right);

// -------------------------------------------------------------- new files --
// The length of an SQLite database file's header.
constexpr size_t kDatabaseHeaderBytes = 100;
// The length of the SQLite database in the file at descriptor, whose size is
// size, as its header gives it (the page size times the page count, where
// the count is valid), but no more than size; else size. Bytes past it are no
// part of the database: its owner may have made the file sparse or longer
// (any of its pages SQLite reads past it is zeros), and NewFile::fill_from
// does not copy them.
off_t database_length(int descriptor, off_t size);
// The suffix of a new file's name in the work directory.
constexpr char kNewSuffix[] = ".new";
// The most changes a spare's record keeps (16 bytes each): a change that
// wrote more runs of the file than this is followed by a copy.
constexpr size_t kMostChanges = 65536;

// A file that replaces a name of the database's directory (passwd.db, its
// key) is made beside it in the work directory "passwd.db.work", a directory
// of root's alone (mode 0700) inside the target's directory, as "<name>.new";
// it is written, given its owner and mode and synced through the descriptor
// made here, and renamed from the work directory over the target, on one
// file system, in one step. The target's directory may be another user's
// (postfix owns the spool's): no name that user can replace, link or plant is
// ever opened, chowned or renamed, and nothing there can make root wait.
// Failures set errno and give false without logging; failed_path() names
// the file or directory of the failure for the caller's message.
//
// A change of the database need not copy the whole database into its new
// file: the file it replaces is kept in the work directory as the spare
// ("<name>.spare"), a hard link made through the descriptor the change holds
// (so it is that file and no other), with a record ("<name>.spare-record")
// of the file published over it and of what the change wrote. The next
// change brings the spare up to the database by writing those same bytes
// into it, and makes it its new file. The spare is taken only while it is
// exactly what the record says, the database is exactly the file the record
// says was published, the spare is root's own 0600 (so that no other user can
// open it again), and no process has the spare open any more (a reader that
// opened it while it was the database could otherwise see it change): a
// write lease is granted then, and kept until the file is published, and the
// spare has no other link. A spare that is as it was left but still open
// (the SASL daemon keeps the file of its last check open until the next one)
// is kept as the held spare ("<name>.spare-held", with its record
// "<name>.spare-held-record", which grows by each change's writes), and the
// change takes the held spare kept before instead, so that changes back to
// back after one check need no whole copy. Anything else, and a spare or
// record that a killed writer left, gives a whole copy instead.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Opens the target's directory and the work directory (made when
    // missing; refused unless root's own without access for others, EPERM)
    // and makes the file there anew, mode 0600: what a killed writer left
    // under its name goes first.
    bool create(const std::string &target);
    // create's two steps: the directories (the work directory made only
    // with make), then the file.
    bool open_directories(const std::string &target, bool make = true);
    bool create_file();
    // After open_directories: holds the lock of the target's writers, a
    // lock of the work directory, which no other user can open, until drop.
    bool lock_writers();
    // After open_directories: makes the target's spare the new file, brought
    // up to current (a descriptor of the target); false, leaving no spare
    // behind, when it cannot be taken (see above; not an error).
    bool adopt_spare(int current);
    // Copies the SQLite database in the file at source (a descriptor) into
    // the new file: the file's bytes up to the database's length as its
    // header gives it (bytes that its owner put past it are not copied).
    bool fill_from(int source);
    // Gives the new file its owner, group and mode, and syncs it.
    bool prepare(uid_t owner, gid_t group, mode_t mode);
    // Renames the new file over the target, after checking that the name in
    // the work directory is still the file made here (ESTALE otherwise),
    // and syncs the directory. A spare of the target goes first; with
    // replaced (a descriptor of the file at the target, whose bytes the new
    // file had before its writes) that file becomes the spare, root's own
    // with mode 0600, with its record, unless it was written since it was
    // copied or held more than its database.
    bool publish(int replaced = -1);
    // Removes the new file unless it was published; closes the descriptors.
    void drop();

    // What SQLite did to the file through its descriptor, in order (the
    // spare is brought up to date with the same).
    void note_write(off_t offset, off_t length);
    void note_truncate(off_t size);
    // A write (offset, length), or a truncation to offset (length -1).
    struct Change {
        off_t offset;
        off_t length;
    };

    int descriptor() const { return file_; }
    // The target's directory, opened by create.
    int directory() const { return directory_; }
    // The target's name in its directory.
    const std::string &name() const { return name_; }
    // The new file's path, for messages.
    const std::string &path() const { return path_; }
    const std::string &failed_path() const { return failed_; }

private:
    bool fail(const std::string &path);
    // Gives back the write lease of a spare taken as the new file.
    void release_lease();
    // Before the rename: drops the spares but the held one (moved under its
    // name), and links replaced as the last spare where it can be kept
    // (whether it was). After it: records the spares, or drops them.
    bool keep_spares(int replaced);
    void record_spares(int replaced, bool kept);
    // Removes a spare of the target and its record, or both spares.
    void drop_spare(int slot);
    void drop_spares();

    std::string name_;
    std::string work_path_;
    std::string path_;
    int directory_ = -1;
    int work_ = -1;
    int file_ = -1;
    bool published_ = false;
    std::string failed_;
    int error_ = 0;
    std::vector<Change> changes_;
    // More changes than a record takes: no spare is kept.
    bool too_many_changes_ = false;
    // The new file is a spare whose write lease is held.
    bool leased_ = false;
    // A spare not taken by adopt_spare but as it was left (a reader has it
    // open), and the slot it is in: kept as the held spare.
    bool held_spare_ = false;
    int held_slot_ = 0;
    // The file copied (or the database the spare was brought up to), as it
    // was then, and the length of its database.
    FileStamp copied_;
    off_t copied_length_ = 0;
};

// ---------------------------------------------------------------- changes --
// A change of passwd.db is made on a copy (a NewFile, see above) in one
// transaction, and the committed copy, with the database's owner, group and
// mode, is renamed over the database. A reader therefore never meets a part
// of a change, nor the hot journal of a writer
// killed in its commit, which a reader that may not write the database (the
// SASL daemon and plug-in as user postfix) could not roll back. For the
// whole change the database is held with a reserved lock: writers take
// turns, readers go on reading it. What a killed writer left of its copy is
// removed by the next change.
//
// begin_change opens the change, or joins the one this process has open
// (false after logging). end_change leaves it; the outermost end publishes
// what the writers within made (a writer's failed statement made nothing):
// false when that fails, and the change is dropped whole.
bool begin_change();
bool end_change();
// The connection of the open change, on the copy.
const Connection &change_connection();
// Whether this process has a change of the database at path open.
bool change_open_on(const std::string &path);

// Runs body(connection) as a part of a change (the process's open one, or
// one of its own): body's result, -1 when the change cannot be opened or
// published.
template <class Body>
int in_change(Body body)
{
    struct Part {
        bool open = begin_change();
        ~Part()
        {
            if (open)
                end_change();
        }
    } part;
    if (!part.open)
        return -1;
    const int result = body(change_connection());
    part.open = false;
    return end_change() ? result : -1;
}

// A prepared statement of the shared SQLite layer; declare it after its
// connection so that it goes first.
using Statement = halvo::sqlitedb::Statement;

// Mode bit of domain_id: look the domain up only.
constexpr int kLookUpOnly = 8;
// The id of the domain's row; without kLookUpOnly a missing row is made
// (status 1 when any other mode bit is set, else 0), or the row that another
// writer made meanwhile is taken. -1 for a missing row looked up only (or
// one that another writer removed right after it was made), -2 after
// logging a failure.
long long domain_id(const Connection &connection, const char *domain, int mode);

// "mailname@domain".
std::string address_of(const char *mailname, const char *domain);

// Runs body; an allocation failure there logs LOG_CRIT "Memory allocation
// error" (errno ENOMEM) and gives failure instead.
template <class Result, class Body>
Result guarded(Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        halvo_log(LOG_CRIT, "Memory allocation error");
        return failure;
    }
}

}  // namespace authdb

#endif
