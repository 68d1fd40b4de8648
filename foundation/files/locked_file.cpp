#include "foundation/files/locked_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/files/Md5.h"
#include "foundation/syslib/error_log.h"

namespace {

const mode_t kLockFileMode = 0644;
const mode_t kLockDirectoryMode = 0700;

void digest_part(halvo::Md5 &digest, const char *part)
{
    if (part != nullptr)
        digest.update(part, strlen(part));
}

// Descriptor 0 means "held elsewhere" in a record, so a lock file that the
// kernel opened as descriptor 0 (stdin closed) is moved above it. Otherwise
// the record would hold the lock while claiming not to, and never release it.
int keep_above_zero(int fd)
{
    if (fd != 0)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return moved;
}

// The descriptors of the locks held by this process's records.
std::mutex held_mutex;
std::vector<int> &held_descriptors()
{
    // Never destroyed: a lock may be released while the process ends.
    static std::vector<int> *held = new std::vector<int>;
    return *held;
}

void note_held(int fd)
{
    const std::lock_guard<std::mutex> guard(held_mutex);
    held_descriptors().push_back(fd);
}

void note_released(int fd)
{
    const std::lock_guard<std::mutex> guard(held_mutex);
    std::vector<int> &held = held_descriptors();
    held.erase(std::remove(held.begin(), held.end(), fd), held.end());
}

// The directory part of a lock file's path and its last component.
struct LockPlace {
    explicit LockPlace(const std::string &path)
    {
        const std::string::size_type slash = path.rfind('/');
        directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }

    std::string directory;
    std::string name;
};

// The directory of a lock file, opened without following a link at its own
// name, as a descriptor, or -1 after the message. It must be root's and
// writable by nobody else ("Lock directory ... is owned or writable by
// another user."). The lock directory itself is root's alone: one left open
// to others (mode 0755, as it was once made) is closed to them before any
// lock file in it is opened.
int open_lock_directory(const LockPlace &place, const char *lock_path)
{
    const int directory = open(place.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) {
        emit_error_message(0, 0, "Unable to open file \"%s\": %s.", lock_path, strerror(errno));
        return -1;
    }
    struct stat info;
    if (fstat(directory, &info) != 0) {
        const int saved_errno = errno;
        close(directory);
        emit_error_message(0, 0, "Unable to open file \"%s\": %s.", lock_path, strerror(saved_errno));
        errno = saved_errno;
        return -1;
    }
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(directory);
        errno = 0;
        emit_error_message(0, 0, "Lock directory \"%s\" is owned or writable by another user.",
                           place.directory.c_str());
        errno = EPERM;
        return -1;
    }
    if (place.directory == LOCK_FILES_DIR && (info.st_mode & 07777) != kLockDirectoryMode &&
        fchmod(directory, kLockDirectoryMode) != 0) {
        const int saved_errno = errno;
        close(directory);
        emit_error_message(0, 0, "Unable to open file \"%s\": %s.", lock_path, strerror(saved_errno));
        errno = saved_errno;
        return -1;
    }
    return directory;
}

// A lock file is opened for the lock alone: never truncated, so that no
// file is cut short whatever the name turns out to be.
locked_file *open_default_lock(const char *name, int use_lock_dir, int operation)
{
    return open_locked_file(name, O_RDWR | O_CREAT, operation, use_lock_dir);
}

}  // namespace

extern "C" {

char *md5_hex(const char *prefix, const char *text, char output[33])
{
    static const char kHexDigits[] = "0123456789abcdef";
    unsigned char digest[halvo::Md5::kDigestLength];
    halvo::Md5 md5;
    digest_part(md5, prefix);
    digest_part(md5, text);
    md5.finish(digest);

    for (unsigned int i = 0; i < halvo::Md5::kDigestLength; ++i) {
        output[2 * i] = kHexDigits[digest[i] >> 4];
        output[2 * i + 1] = kHexDigits[digest[i] & 0x0f];
    }
    output[32] = '\0';
    return output;
}

char *lock_file_path(const char *name)
{
    char hex[33];
    if (md5_hex(nullptr, name, hex) == nullptr)
        return nullptr;
    char *path = nullptr;
    if (asprintf(&path, "%s/%s", LOCK_FILES_DIR, hex) < 0)
        return nullptr;
    return path;
}

locked_file *open_locked_file(const char *name, int flags, int operation, int use_lock_dir)
{
    locked_file *record = static_cast<locked_file *>(malloc(sizeof(locked_file)));
    if (record == nullptr)
        return nullptr;
    record->fd = 0;
    record->path = use_lock_dir ? lock_file_path(name) : strdup(name);

    if (record->path == nullptr) {
        errno = ENOMEM;
        emit_error_message(0, 0, "Unable to open file \"%s\": %s.", name, strerror(errno));
        record->fd = -1;
        return record;
    }

    // The lock file is opened through a descriptor of its directory, checked
    // first: a directory that another user owns or can write lets that user
    // put a file of its own at the lock's name, and one that others can
    // search lets them open the lock file and hold its lock.
    const LockPlace place(record->path);
    const int directory = open_lock_directory(place, record->path);
    if (directory < 0) {
        record->fd = -1;
        return record;
    }

    // Close-on-exec: a child started while the lock is held (a service
    // restarted under it, for one) must not keep the lock after we release it.
    // A child that writes under the lock is handed it on purpose
    // (held_lock_descriptors).
    // A link at the lock's name is never followed (root would create or lock
    // whatever it points at), and opening a device or a FIFO planted there
    // must neither block nor make it our terminal; only a regular file is
    // kept.
    record->fd = keep_above_zero(openat(directory, place.name.c_str(),
                                        flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kLockFileMode));
    const int open_errno = errno;
    close(directory);
    errno = open_errno;
    if (record->fd < 0) {
        emit_error_message(0, 0, "Unable to open file \"%s\": %s.", record->path, strerror(errno));
        record->fd = -1;
        return record;
    }
    struct stat info;
    if (fstat(record->fd, &info) != 0) {
        const int saved_errno = errno;
        close(record->fd);
        emit_error_message(0, 0, "Unable to open file \"%s\": %s.", record->path, strerror(saved_errno));
        errno = saved_errno;
        record->fd = -1;
        return record;
    }
    // Another owner's file, or a second name of some other file, is no lock
    // of ours: its owner could hold it, or root would lock what it names.
    const char *refusal = nullptr;  // what the lock file is not
    int reason = 0;
    if (!S_ISREG(info.st_mode)) {
        refusal = "a regular file";
        reason = EINVAL;
    } else if (info.st_uid != 0 || info.st_nlink != 1) {
        refusal = "root's own file with one link";
        reason = EPERM;
    }
    if (refusal != nullptr) {
        close(record->fd);
        errno = 0;
        emit_error_message(0, 0, "Lock file \"%s\" is not %s.", record->path, refusal);
        errno = reason;
        record->fd = -1;
        return record;
    }

    if (flock(record->fd, operation) != 0) {
        const int saved_errno = errno;
        close(record->fd);
        errno = saved_errno;
        record->fd = saved_errno == EWOULDBLOCK ? 0 : -1;
        return record;
    }
    note_held(record->fd);
    return record;
}

locked_file *lock_file(const char *name, int use_lock_dir)
{
    return open_default_lock(name, use_lock_dir, LOCK_EX);
}

locked_file *try_lock_file(const char *name, int use_lock_dir)
{
    return open_default_lock(name, use_lock_dir, LOCK_EX | LOCK_NB);
}

int lock_held(const locked_file *record)
{
    return record != nullptr && record->fd > 0;
}

int lock_busy(const locked_file *record)
{
    return record == nullptr || record->fd == 0;
}

int held_lock_descriptors(int *descriptors, int capacity)
{
    const std::lock_guard<std::mutex> guard(held_mutex);
    const std::vector<int> &held = held_descriptors();
    const int count = static_cast<int>(held.size());
    for (int i = 0; i < count && i < capacity; ++i)
        descriptors[i] = held[i];
    return count;
}

int close_locked_file(locked_file *record)
{
    if (record == nullptr)
        return -1;
    int result = 0;
    if (record->fd > 0)
        note_released(record->fd);
    if (record->fd > 0 && close(record->fd) != 0) {
        emit_error_message(0, 0, "An error occured during closing '%s' file: %s\n",
                           record->path != nullptr ? record->path : "", strerror(errno));
        result = -1;
    }
    free(record->path);
    free(record);
    return result;
}

}  // extern "C"
