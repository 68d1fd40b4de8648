// New files of the database's directory made in root's own work directory
// beside them, and the VFS through which SQLite works on such a file by its
// descriptor (auth_db_sqlite.h: NewFile, Connection::open_on).

#include <fcntl.h>
#include <stdio.h>
#include <libgen.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mail/authdb/auth_db_sqlite.h"

namespace authdb {

namespace {

// The work directory's name inside the target's directory.
const char kWorkDirectory[] = "passwd.db.work";

// Whether the directory at descriptor is root's alone: owned by this
// process's user (root) and without any access for others, on the file
// system of the target's directory (so that the rename is one step).
bool is_own_directory(int descriptor, const struct stat &parent)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & 077) == 0 && status.st_dev == parent.st_dev;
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
    drop();
    published_ = false;
    std::string copy = target;
    const std::string directory = dirname(&copy[0]);
    copy = target;
    name_ = basename(&copy[0]);
    work_path_ = directory + "/" + kWorkDirectory;
    path_ = work_path_ + "/" + name_ + ".new";

    directory_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat parent;
    if (directory_ < 0 || fstat(directory_, &parent) != 0)
        return fail(directory);
    // Made with no access for others, and refused unless it is root's own:
    // another user who can write the target's directory may have put a
    // directory or a link of its own under the name.
    if (mkdirat(directory_, kWorkDirectory, 0700) != 0 && errno != EEXIST)
        return fail(work_path_);
    work_ = openat(directory_, kWorkDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (work_ < 0)
        return fail(work_path_);
    if (!is_own_directory(work_, parent)) {
        errno = EPERM;
        return fail(work_path_);
    }
    // Its mode is not the umask's.
    if (fchmod(work_, 0700) != 0)
        return fail(work_path_);
    // What a killed writer left goes first; the name is made anew.
    const std::string file_name = name_ + ".new";
    if (unlinkat(work_, file_name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(path_);
    file_ = openat(work_, file_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file_ < 0)
        return fail(path_);
    return true;
}

bool NewFile::fill_from(int source)
{
    struct stat status;
    if (fstat(source, &status) != 0)
        return fail(path_);
    // In the kernel where the file system allows it (no bytes through this
    // process), else read and written.
    off_t done = 0;
    bool in_kernel = true;
    while (done < status.st_size) {
        ssize_t moved;
        if (in_kernel) {
            moved = copy_file_range(source, nullptr, file_, nullptr, static_cast<size_t>(status.st_size - done), 0);
            if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
        } else {
            char buffer[65536];
            moved = pread(source, buffer, sizeof buffer, done);
            if (moved > 0 && pwrite(file_, buffer, static_cast<size_t>(moved), done) != moved)
                moved = -1;
        }
        if (moved < 0 && errno == EINTR)
            continue;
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

bool NewFile::publish()
{
    // The last point at which a kill leaves the target as it was.
    count_write_for_kill_seam();
    const std::string file_name = name_ + ".new";
    if (renameat(work_, file_name.c_str(), directory_, name_.c_str()) != 0)
        return fail(path_);
    published_ = true;
    // The new name lasts once the directory is on disk.
    fsync(directory_);
    return true;
}

void NewFile::drop()
{
    if (work_ >= 0 && file_ >= 0 && !published_)
        unlinkat(work_, (name_ + ".new").c_str(), 0);
    for (int *descriptor : {&file_, &work_, &directory_}) {
        if (*descriptor >= 0)
            close(*descriptor);
        *descriptor = -1;
    }
}

// ----------------------------------------------------- the descriptor VFS --

namespace {

const char kDescriptorVfsName[] = "halvo-new-file";

// The descriptor the next main database opened through the VFS is.
int next_descriptor = -1;

struct DescriptorFile {
    sqlite3_file base;
    int descriptor;
};

int descriptor_of(sqlite3_file *file)
{
    return reinterpret_cast<DescriptorFile *>(file)->descriptor;
}

// The descriptor is the NewFile's: it stays open.
int file_close(sqlite3_file *)
{
    return SQLITE_OK;
}

int file_read(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    char *out = static_cast<char *>(data);
    int done = 0;
    while (done < amount) {
        const ssize_t got = pread(descriptor_of(file), out + done, static_cast<size_t>(amount - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SQLITE_IOERR_READ;
        if (got == 0) {
            memset(out + done, 0, static_cast<size_t>(amount - done));
            return SQLITE_IOERR_SHORT_READ;
        }
        done += static_cast<int>(got);
    }
    return SQLITE_OK;
}

int file_write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    count_write_for_kill_seam();
    const char *in = static_cast<const char *>(data);
    int done = 0;
    while (done < amount) {
        const ssize_t put = pwrite(descriptor_of(file), in + done, static_cast<size_t>(amount - done), offset + done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        done += static_cast<int>(put);
    }
    return SQLITE_OK;
}

int file_truncate(sqlite3_file *file, sqlite3_int64 size)
{
    return ftruncate(descriptor_of(file), size) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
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
    if (next_descriptor < 0)
        return SQLITE_CANTOPEN;
    // The seam's variable is read again for every connection.
    writer_vfs();
    DescriptorFile *own = reinterpret_cast<DescriptorFile *>(file);
    own->descriptor = next_descriptor;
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

bool Connection::open_on(const NewFile &file)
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
    next_descriptor = file.descriptor();
    const bool opened = halvo::sqlitedb::Connection::open_writer(file.path().c_str(), SQLITE_OPEN_CREATE,
                                                                kDescriptorVfsName);
    next_descriptor = -1;
    // Nobody sees the file before it is published, and one left half-made
    // is dropped: the transaction needs no journal on disk and no wait for
    // the disk until the file is complete.
    return opened && exec("PRAGMA journal_mode=MEMORY") == SQLITE_OK && exec("PRAGMA synchronous=OFF") == SQLITE_OK;
}

}  // namespace authdb
