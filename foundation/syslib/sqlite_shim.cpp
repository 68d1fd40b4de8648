#include "foundation/syslib/sqlite_shim.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <sqlite3.h>

#include "foundation/syslib/positional_io.h"
#include "foundation/syslib/sqlite_library.h"

namespace halvo {

namespace {

// ------------------------------------------------------ opens by name --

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


// ------------------------------------------------ the kill mode's count --

// The process's writes to database files so far, and the one that is not made.
unsigned long writes_made = 0;
unsigned long fatal_write = 0;

// The io methods of a main database opened by name in the kill mode: those
// of the default VFS with the write replaced. The file itself is the default
// VFS's, so every other method is the default one.
struct KillingMethods {
    sqlite3_io_methods methods;
    const sqlite3_io_methods *real;
};
KillingMethods killing_methods[4];

int killing_write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    sqlite_shim_count_write();
    const KillingMethods *methods = reinterpret_cast<const KillingMethods *>(file->pMethods);
    return methods->real->xWrite(file, data, amount, offset);
}

const sqlite3_io_methods *killing(const sqlite3_io_methods *real)
{
    for (KillingMethods &slot : killing_methods) {
        if (slot.real == real)
            return &slot.methods;
        if (slot.real == nullptr) {
            slot.methods = *real;
            slot.methods.xWrite = killing_write;
            slot.real = real;
            return &slot.methods;
        }
    }
    return real;
}

// ------------------------------------------- main databases on descriptors --

struct DescriptorFile {
    sqlite3_file base;
    int descriptor;
    SqliteFileHandler handler;
};

int descriptor_of(sqlite3_file *file)
{
    return reinterpret_cast<DescriptorFile *>(file)->descriptor;
}

const SqliteFileHandler &handler_of(sqlite3_file *file)
{
    return reinterpret_cast<DescriptorFile *>(file)->handler;
}

// The descriptor is its owner's: it stays open.
int file_close(sqlite3_file *)
{
    return SQLITE_OK;
}

int file_read(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    const ssize_t got = pread_full(descriptor_of(file), data, static_cast<size_t>(amount), offset);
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
    sqlite_shim_count_write();
    if (pwrite_full(descriptor_of(file), data, static_cast<size_t>(amount), offset) != 0)
        return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    const SqliteFileHandler &handler = handler_of(file);
    handler.wrote(handler.context, offset, amount);
    return SQLITE_OK;
}

int file_truncate(sqlite3_file *file, sqlite3_int64 size)
{
    if (ftruncate(descriptor_of(file), size) != 0)
        return SQLITE_IOERR_TRUNCATE;
    const SqliteFileHandler &handler = handler_of(file);
    handler.truncated(handler.context, size);
    return SQLITE_OK;
}

// Its owner syncs the file once it is complete.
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

// The descriptor the next main database opened through the VFS is.
int next_descriptor = -1;
SqliteFileHandler next_handler = {};

const char kShimVfsName[] = "halvo-shim";
sqlite3_vfs shim_vfs;

sqlite3_vfs *real_vfs(sqlite3_vfs *vfs)
{
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

// The main database is the descriptor handed over, when one is; else it,
// and whatever else SQLite opens (a temporary file without a name), is the
// default VFS's, with the kill mode's write where the mode is on.
int vfs_open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *out_flags)
{
    if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || next_descriptor < 0) {
        const int status = real_vfs(vfs)->xOpen(real_vfs(vfs), name, file, flags, out_flags);
        if (status == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0 && fatal_write != 0 &&
            file->pMethods != nullptr)
            file->pMethods = killing(file->pMethods);
        return status;
    }
    DescriptorFile *own = reinterpret_cast<DescriptorFile *>(file);
    own->descriptor = next_descriptor;
    own->handler = next_handler;
    own->base.pMethods = &descriptor_methods;
    next_descriptor = -1;
    if (out_flags != nullptr)
        *out_flags = flags;
    return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs *vfs, const char *name, int sync_directory)
{
    return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_directory);
}

// No journal or other file beside a database of the VFS is ever looked at
// by name: another user may have put one there.
int vfs_access(sqlite3_vfs *, const char *, int, int *result)
{
    *result = 0;
    return SQLITE_OK;
}

int vfs_full_pathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return snprintf(out, static_cast<size_t>(size), "%s", name) < size ? SQLITE_OK : SQLITE_CANTOPEN;
}

bool register_vfs()
{
    if (sqlite_library() == nullptr)
        return false;
    sqlite3_vfs *real = sqlite().sqlite3_vfs_find(nullptr);
    if (real == nullptr)
        return false;
    shim_vfs = *real;
    shim_vfs.zName = kShimVfsName;
    shim_vfs.pAppData = real;
    if (shim_vfs.szOsFile < static_cast<int>(sizeof(DescriptorFile)))
        shim_vfs.szOsFile = sizeof(DescriptorFile);
    shim_vfs.xOpen = vfs_open;
    shim_vfs.xDelete = vfs_delete;
    shim_vfs.xAccess = vfs_access;
    shim_vfs.xFullPathname = vfs_full_pathname;
    return sqlite().sqlite3_vfs_register(&shim_vfs, 0) == SQLITE_OK;
}

}  // namespace

void sqlite_shim_install()
{
    static bool done = false;
    if (done || geteuid() != 0 || sqlite_library() == nullptr)
        return;
    sqlite3_vfs *vfs = sqlite().sqlite3_vfs_find(nullptr);
    if (vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr)
        vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(open_without_waiting));
    done = true;
}

const char *sqlite_shim_vfs()
{
    static const bool registered = register_vfs();
    return registered ? kShimVfsName : nullptr;
}

void sqlite_shim_open_next_on(int descriptor, const SqliteFileHandler &handler)
{
    next_descriptor = descriptor;
    next_handler = handler;
}

void sqlite_shim_kill_at_write(unsigned long write)
{
    fatal_write = write;
}

void sqlite_shim_count_write()
{
    if (fatal_write != 0 && ++writes_made == fatal_write)
        kill(getpid(), SIGKILL);
}

}  // namespace halvo
