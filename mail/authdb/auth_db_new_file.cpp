// New files of the database's directory made in root's own work directory
// beside them, and the VFS through which SQLite works on such a file by its
// descriptor (auth_db_sqlite.h: NewFile, Connection::open_on). The spares
// are auth_db_spare.cpp's.

#include <fcntl.h>
#include <signal.h>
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
#include "mail/authdb/auth_db_sqlite.h"

namespace authdb {

namespace {

// The work directory's name inside the target's directory.
const char kWorkDirectory[] = "passwd.db.work";

// The length of the SQLite database in the file at descriptor, as its header
// gives it (the page size times the page count, where the count is valid),
// but no more than the file's size; else the file's size. Bytes past it are
// no part of the database: its owner may have made the file sparse or longer
// (any of its pages SQLite reads past it is zeros), and they are not copied.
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

}  // namespace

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

// ----------------------------------------------------- the descriptor VFS --

namespace {

const char kDescriptorVfsName[] = "halvo-new-file";

// The file the next main database opened through the VFS is.
NewFile *next_file = nullptr;

struct DescriptorFile {
    sqlite3_file base;
    int descriptor;
    NewFile *owner;
};

int descriptor_of(sqlite3_file *file)
{
    return reinterpret_cast<DescriptorFile *>(file)->descriptor;
}

NewFile &owner_of(sqlite3_file *file)
{
    return *reinterpret_cast<DescriptorFile *>(file)->owner;
}

// The descriptor is the NewFile's: it stays open.
int file_close(sqlite3_file *)
{
    return SQLITE_OK;
}

int file_read(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    const ssize_t got = halvo::pread_full(descriptor_of(file), data, static_cast<size_t>(amount), offset);
    if (got < 0)
        return SQLITE_IOERR_READ;
    if (got < amount) {
        memset(static_cast<char *>(data) + got, 0, static_cast<size_t>(amount - got));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int file_write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    count_write_for_kill_seam();
    if (halvo::pwrite_full(descriptor_of(file), data, static_cast<size_t>(amount), offset) != 0)
        return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    owner_of(file).note_write(offset, amount);
    return SQLITE_OK;
}

int file_truncate(sqlite3_file *file, sqlite3_int64 size)
{
    if (ftruncate(descriptor_of(file), size) != 0)
        return SQLITE_IOERR_TRUNCATE;
    owner_of(file).note_truncate(size);
    return SQLITE_OK;
}

// NewFile::prepare syncs the file once it is complete.
int file_sync(sqlite3_file *, int)
{
    return SQLITE_OK;
}

int file_size(sqlite3_file *file, sqlite3_int64 *size)
{
    struct stat status;
    if (fstat(descriptor_of(file), &status) != 0)
        return SQLITE_IOERR_FSTAT;
    *size = status.st_size;
    return SQLITE_OK;
}

// Nobody else has the file open: no lock is needed.
int file_lock(sqlite3_file *, int)
{
    return SQLITE_OK;
}

int file_check_reserved_lock(sqlite3_file *, int *reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}

int file_control(sqlite3_file *, int, void *)
{
    return SQLITE_NOTFOUND;
}

int file_sector_size(sqlite3_file *)
{
    return 4096;
}

int file_device_characteristics(sqlite3_file *)
{
    return 0;
}

// Version 1: no shared memory, no memory mapping.
sqlite3_io_methods make_descriptor_methods()
{
    sqlite3_io_methods methods = {};
    methods.iVersion = 1;
    methods.xClose = file_close;
    methods.xRead = file_read;
    methods.xWrite = file_write;
    methods.xTruncate = file_truncate;
    methods.xSync = file_sync;
    methods.xFileSize = file_size;
    methods.xLock = file_lock;
    methods.xUnlock = file_lock;
    methods.xCheckReservedLock = file_check_reserved_lock;
    methods.xFileControl = file_control;
    methods.xSectorSize = file_sector_size;
    methods.xDeviceCharacteristics = file_device_characteristics;
    return methods;
}

const sqlite3_io_methods descriptor_methods = make_descriptor_methods();

sqlite3_vfs descriptor_vfs;

sqlite3_vfs *real_vfs(sqlite3_vfs *vfs)
{
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

// The main database is the descriptor handed over; what else SQLite opens
// (a temporary file without a name) is the default VFS's.
int vfs_open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *out_flags)
{
    if ((flags & SQLITE_OPEN_MAIN_DB) == 0)
        return real_vfs(vfs)->xOpen(real_vfs(vfs), name, file, flags, out_flags);
    file->pMethods = nullptr;
    if (next_file == nullptr)
        return SQLITE_CANTOPEN;
    // The seam's variable is read again for every connection.
    writer_vfs();
    DescriptorFile *own = reinterpret_cast<DescriptorFile *>(file);
    own->descriptor = next_file->descriptor();
    own->owner = next_file;
    own->base.pMethods = &descriptor_methods;
    if (out_flags != nullptr)
        *out_flags = flags;
    return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs *vfs, const char *name, int sync_directory)
{
    return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_directory);
}

// No journal or other file beside the new one is ever looked at by name.
int vfs_access(sqlite3_vfs *, const char *, int, int *result)
{
    *result = 0;
    return SQLITE_OK;
}

int vfs_full_pathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return snprintf(out, static_cast<size_t>(size), "%s", name) < size ? SQLITE_OK : SQLITE_CANTOPEN;
}

bool register_descriptor_vfs()
{
    sqlite3_vfs *real = halvo::sqlite().sqlite3_vfs_find(nullptr);
    if (real == nullptr)
        return false;
    descriptor_vfs = *real;
    descriptor_vfs.zName = kDescriptorVfsName;
    descriptor_vfs.pAppData = real;
    if (descriptor_vfs.szOsFile < static_cast<int>(sizeof(DescriptorFile)))
        descriptor_vfs.szOsFile = sizeof(DescriptorFile);
    descriptor_vfs.xOpen = vfs_open;
    descriptor_vfs.xDelete = vfs_delete;
    descriptor_vfs.xAccess = vfs_access;
    descriptor_vfs.xFullPathname = vfs_full_pathname;
    return halvo::sqlite().sqlite3_vfs_register(&descriptor_vfs, 0) == SQLITE_OK;
}

}  // namespace

bool Connection::open_on(NewFile &file)
{
    close();
    if (halvo::sqlite_library() == nullptr) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", file.path().c_str(), halvo::sqlite_library_error());
        return false;
    }
    static const bool registered = register_descriptor_vfs();
    if (!registered) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", file.path().c_str(), "no VFS for new files");
        return false;
    }
    next_file = &file;
    const bool opened = halvo::sqlitedb::Connection::open_writer(file.path().c_str(), SQLITE_OPEN_CREATE,
                                                                kDescriptorVfsName);
    next_file = nullptr;
    // Nobody sees the file before it is published, and one left half-made
    // is dropped: the transaction needs no journal on disk and no wait for
    // the disk until the file is complete.
    return opened && exec("PRAGMA journal_mode=MEMORY") == SQLITE_OK && exec("PRAGMA synchronous=OFF") == SQLITE_OK;
}

}  // namespace authdb
