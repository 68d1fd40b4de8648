#include "foundation/files/file_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/locked_file.h"
#include "foundation/syslib/error_log.h"

namespace {

const size_t kCopyBlock = 4096;

bool is_stdout(const char *target)
{
    return strcmp(target, "-") == 0;
}

// Closes the descriptors of a failed copy; errno stays as the failure left it.
void close_quietly(int source_fd, int target_fd, bool target_is_stdout)
{
    const int saved_errno = errno;
    if (target_fd >= 0 && !target_is_stdout)
        close(target_fd);
    if (source_fd >= 0)
        close(source_fd);
    errno = saved_errno;
}

// fsync, then close, of a written file: false with errno of the first
// failure. The descriptor is closed either way.
bool sync_and_close(int fd)
{
    const bool synced = fsync(fd) == 0;
    const int sync_errno = errno;
    const bool closed = close(fd) == 0;
    if (!synced)
        errno = sync_errno;
    return synced && closed;
}

// Copies every block; a write that takes only part of a block is a failure.
// 0, or 1 after the message.
int copy_blocks(int source_fd, int target_fd, const char *source, const char *target)
{
    char block[kCopyBlock];
    for (;;) {
        const ssize_t count = read(source_fd, block, sizeof block);
        if (count == 0)
            return 0;
        if (count < 0) {
            emit_error_message(0, 0, "Error while copying file %s to %s: %s", source, target,
                               strerror(errno));
            return 1;
        }
        // A short write (a full disk, a signal) is given one more try for
        // the rest, so that the message names the real reason.
        ssize_t written = write(target_fd, block, static_cast<size_t>(count));
        if (written >= 0 && written < count) {
            const ssize_t rest = write(target_fd, block + written, static_cast<size_t>(count - written));
            if (rest > 0)
                written += rest;
            else if (rest == 0)
                errno = ENOSPC;
        }
        if (written != count) {
            emit_error_message(0, 0, "Unable to copy file %s to %s: %s\n", source, target,
                               strerror(errno));
            return 1;
        }
    }
}

// Ends the program after removing the new file of copy_file_atomic (when
// created), so that no partial copy (a private key, say) stays behind under
// a stray name. temporary, the file's name, is freed.
[[noreturn]] void atomic_failure(const char *step, const char *source, const char *target,
                                 char *temporary, bool created)
{
    const int saved_errno = errno;
    if (created)
        unlink(temporary);
    free(temporary);
    errno = saved_errno;
    emit_fatal_message(1, "copy_file_atomic(%s -> %s): %s failed", source, target, step);
}

}  // namespace

extern "C" {

int copy_file_locked(const char *source, const char *target)
{
    if (strcmp(source, target) == 0)
        return 0;

    locked_file *lock = lock_file(target, 1);
    if (!lock_held(lock)) {
        emit_error_message(0, 0, "Error occurred while locking the file %s\n", target);
        close_locked_file(lock);
        return 1;
    }

    const bool to_stdout = is_stdout(target);
    int result = 1;
    int target_fd = -1;
    const int source_fd = open(source, O_RDONLY);
    struct stat info;
    if (source_fd < 0) {
        emit_error_message(0, 0, "Unable to open file %s: %s", source, strerror(errno));
    } else if (fstat(source_fd, &info) != 0) {
        // Without the source's mode the target cannot be created properly.
        halvo_log(LOG_ERR, "Unable to get info for file '%s': %s", source, strerror(errno));
    } else {
        // The target is truncated only once it is known to be another file
        // than the source: the same file under another name ("./a" for "a",
        // a hard link) would otherwise be emptied and the copy reported done.
        target_fd = to_stdout ? STDOUT_FILENO
                              : open(target, O_WRONLY | O_CREAT, info.st_mode & 07777);
        struct stat target_info;
        if (target_fd < 0) {
            emit_error_message(0, 0, "Unable to open file %s: %s", target, strerror(errno));
        } else if (!to_stdout && fstat(target_fd, &target_info) == 0 &&
                   target_info.st_dev == info.st_dev && target_info.st_ino == info.st_ino) {
            close(target_fd);
            close(source_fd);
            close_locked_file(lock);
            return 0;
        } else if (!to_stdout && ftruncate(target_fd, 0) != 0) {
            emit_error_message(0, 0, "Unable to open file %s: %s", target, strerror(errno));
        } else {
            result = copy_blocks(source_fd, target_fd, source, target);
        }
    }

    if (result != 0) {
        close_locked_file(lock);
        close_quietly(source_fd, target_fd, to_stdout);
        return 1;
    }

    // Written in place: the copy is flushed to the disk before the lock is
    // released, as every replaced file is.
    if (!to_stdout && !sync_and_close(target_fd)) {
        emit_error_message(0, 0, "Unable to close file %s: %s\n", target, strerror(errno));
        close_quietly(source_fd, -1, to_stdout);
        close_locked_file(lock);
        return 1;
    }
    if (close(source_fd) != 0) {
        emit_error_message(0, 0, "Unable to close file %s: %s\n", source, strerror(errno));
        close_locked_file(lock);
        return 1;
    }
    if (close_locked_file(lock) != 0)
        emit_error_message(0, 0, "Error occurred while unlocking the file %s\n", target);
    return 0;
}

int copy_file_data(int source_fd, int target_fd, const char *source, const char *target)
{
    return copy_blocks(source_fd, target_fd, source, target);
}

int copy_file_atomic(const char *source, const char *target, uid_t owner, gid_t group,
                     mode_t mode)
{
    const int source_fd = open(source, O_RDONLY);
    if (source_fd < 0)
        atomic_failure("open", source, target, nullptr, false);

    const size_t size = strlen(target) + sizeof(".XXXXXX");
    char *temporary = static_cast<char *>(malloc(size));
    if (temporary == nullptr)
        emit_fatal_message(1, "Allocation failed");
    snprintf(temporary, size, "%s.XXXXXX", target);
    const int fd = mkstemp(temporary);
    if (fd < 0)
        atomic_failure("mkstemp", source, target, temporary, false);

    char block[kCopyBlock];
    for (;;) {
        const ssize_t count = read(source_fd, block, sizeof block);
        if (count == 0)
            break;
        if (count < 0)
            atomic_failure("write", source, target, temporary, true);
        for (ssize_t done = 0; done < count;) {
            const ssize_t written = write(fd, block + done, static_cast<size_t>(count - done));
            if (written < 0)
                atomic_failure("write", source, target, temporary, true);
            done += written;
        }
    }

    if (fchown(fd, owner, group) != 0)
        atomic_failure("chown", source, target, temporary, true);
    if (fchmod(fd, mode) != 0)
        atomic_failure("chmod", source, target, temporary, true);
    // The copy reaches the disk before the rename makes it the target, so
    // that a crash cannot leave the target empty.
    if (!sync_and_close(fd))
        atomic_failure("flush", source, target, temporary, true);
    close(source_fd);
    if (rename(temporary, target) != 0)
        atomic_failure("rename", source, target, temporary, true);
    free(temporary);
    return 0;
}

}  // extern "C"
