// New files of the database's directory made in root's own work directory
// beside them, and the connection through which SQLite works on such a file
// by its descriptor (auth_db_sqlite.h: NewFile, Connection::open_on; the
// SQLite shim's VFS, foundation/syslib/sqlite_shim.h). The spares are
// auth_db_spare.cpp's.

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <libgen.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/files/PrivateDirectory.h"
#include "foundation/syslib/positional_io.h"
#include "foundation/syslib/sqlite_shim.h"
#include "mail/authdb/auth_db_sqlite.h"

namespace authdb {

namespace {

// The work directory's name inside the target's directory.
const char kWorkDirectory[] = "passwd.db.work";

}  // namespace

off_t database_length(int descriptor, off_t size)
{
    unsigned char header[kDatabaseHeaderBytes];
    if (size < static_cast<off_t>(kDatabaseHeaderBytes) || pread(descriptor, header, sizeof header, 0) != sizeof header)
        return size;
    const auto word = [&header](size_t at) {
        return static_cast<uint32_t>(header[at]) << 24 | static_cast<uint32_t>(header[at + 1]) << 16 |
               static_cast<uint32_t>(header[at + 2]) << 8 | header[at + 3];
    };
    const uint32_t page_size = header[16] == 0 && header[17] == 1 ? 65536 : header[16] << 8 | header[17];
    const uint32_t pages = word(28);
    const bool valid = page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0 &&
                       pages != 0 && word(24) == word(92);
    return valid ? std::min<off_t>(size, static_cast<off_t>(page_size) * pages) : size;
}

// ---------------------------------------------------------------- NewFile --

NewFile::~NewFile()
{
    drop();
}

bool NewFile::fail(const std::string &path)
{
    error_ = errno;
    failed_ = path;
    errno = error_;
    return false;
}

bool NewFile::create(const std::string &target)
{
    return open_directories(target) && create_file();
}

bool NewFile::open_directories(const std::string &target, bool make)
{
    drop();
    published_ = false;
    held_spare_ = false;
    changes_.clear();
    too_many_changes_ = false;
    std::string copy = target;
    const std::string directory = dirname(&copy[0]);
    copy = target;
    name_ = basename(&copy[0]);
    work_path_ = directory + "/" + kWorkDirectory;
    path_ = work_path_ + "/" + name_ + kNewSuffix;

    directory_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0)
        return fail(directory);
    // Root's own: another user may write the target's directory.
    work_ = halvo::openKeptPrivateDirectory(directory_, kWorkDirectory, make);
    return work_ >= 0 || fail(work_path_);
}

bool NewFile::create_file()
{
    // What a killed writer left goes first; the name is made anew.
    const std::string file_name = name_ + kNewSuffix;
    if (unlinkat(work_, file_name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(path_);
    file_ = openat(work_, file_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file_ < 0)
        return fail(path_);
    return true;
}

bool NewFile::lock_writers()
{
    return flock(work_, LOCK_EX) == 0 || fail(work_path_);
}

bool NewFile::fill_from(int source)
{
    copied_ = stamp_of_descriptor(source);
    if (!copied_.valid)
        return fail(path_);
    const off_t length = database_length(source, copied_.size);
    copied_length_ = length;
    // In the kernel where the file system allows it (no bytes through this
    // process), else read and written.
    off_t done = 0;
    while (done < length) {
        const ssize_t moved = copy_file_range(source, nullptr, file_, nullptr, static_cast<size_t>(length - done), 0);
        if (moved < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINTR))
            return halvo::copy_range(source, file_, done, length - done) == 0 || fail(path_);
        if (moved < 0)
            return fail(path_);
        if (moved == 0)
            break;
        done += moved;
    }
    return true;
}

bool NewFile::prepare(uid_t owner, gid_t group, mode_t mode)
{
    if (fchown(file_, owner, group) != 0 || fchmod(file_, mode & 07777) != 0 || fsync(file_) != 0)
        return fail(path_);
    return true;
}

bool NewFile::publish(int replaced)
{
    const std::string file_name = name_ + kNewSuffix;
    // What is renamed is the file made here: its name in the work directory
    // is checked to be that file.
    struct stat made;
    struct stat named;
    if (fstat(file_, &made) != 0 || fstatat(work_, file_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(path_);
    if (made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
        errno = ESTALE;
        return fail(path_);
    }
    const bool kept = keep_spares(replaced);
    // The last point at which a kill leaves the target as it was.
    count_write_for_kill_seam();
    if (renameat(work_, file_name.c_str(), directory_, name_.c_str()) != 0) {
        fail(path_);
        drop_spares();
        errno = error_;
        return false;
    }
    published_ = true;
    release_lease();
    // The new name lasts once the directory is on disk.
    fsync(directory_);
    record_spares(replaced, kept);
    return true;
}

void NewFile::drop()
{
    if (work_ >= 0 && file_ >= 0 && !published_)
        unlinkat(work_, (name_ + kNewSuffix).c_str(), 0);
    release_lease();
    copied_ = FileStamp();
    for (int *descriptor : {&file_, &work_, &directory_}) {
        if (*descriptor >= 0)
            close(*descriptor);
        *descriptor = -1;
    }
}

void NewFile::note_write(off_t offset, off_t length)
{
    if (!changes_.empty()) {
        Change &last = changes_.back();
        // SQLite writes a run of pages one at a time: one change.
        if (last.length >= 0 && offset >= last.offset && offset <= last.offset + last.length) {
            last.length = std::max(last.length, offset + length - last.offset);
            return;
        }
    }
    if (changes_.size() >= kMostChanges) {
        too_many_changes_ = true;
        return;
    }
    changes_.push_back({offset, length});
}

void NewFile::note_truncate(off_t size)
{
    if (changes_.size() >= kMostChanges) {
        too_many_changes_ = true;
        return;
    }
    changes_.push_back({size, -1});
}

namespace {

void note_write(void *file, off_t offset, off_t length)
{
    static_cast<NewFile *>(file)->note_write(offset, length);
}

void note_truncate(void *file, off_t size)
{
    static_cast<NewFile *>(file)->note_truncate(size);
}

}  // namespace

bool Connection::open_on(NewFile &file)
{
    close();
    if (halvo::sqlite_library() == nullptr) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", file.path().c_str(), halvo::sqlite_library_error());
        return false;
    }
    const char *vfs = halvo::sqlite_shim_vfs();
    if (vfs == nullptr) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", file.path().c_str(), "no VFS for new files");
        return false;
    }
    // The seam's variable is read again for every connection.
    writer_vfs();
    halvo::sqlite_shim_open_next_on(file.descriptor(), {note_write, note_truncate, &file});
    const bool opened = halvo::sqlitedb::Connection::open_writer(file.path().c_str(), SQLITE_OPEN_CREATE, vfs);
    halvo::sqlite_shim_open_next_on(-1, {});
    // Nobody sees the file before it is published, and one left half-made
    // is dropped: the transaction needs no journal on disk and no wait for
    // the disk until the file is complete.
    return opened && exec("PRAGMA journal_mode=MEMORY") == SQLITE_OK && exec("PRAGMA synchronous=OFF") == SQLITE_OK;
}

}  // namespace authdb
