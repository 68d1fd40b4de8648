/*
 * Provides numbered locks between processes as one-byte write locks on a single file. init_sem
 * opens the file into sem_fd, which the lock and unlock calls use through lock_request until
 * shutdown_sem closes it. Contention is an ordinary result only for sem_lock; sem_lock_wait waits
 * it out, and other failures end the process. init_sem has to come before any lock call, because a
 * request on descriptor -1 fails with EBADF.
 */
#include "foundation/files/utilities_sem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/errors/FatalExit.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"

namespace {

const mode_t kSemFileMode = 0600;

// Holds -1 while the file is closed; a forked child starts with its parent's value.
int sem_fd = -1;

// The caller frees the result. sizeof counts the literal's terminator, so the size is exact: root
// "/usr/local/oxa" gives 14 + 19 = 33 bytes.
char *sem_file_path()
{
    const char *root = conf_value(CONF_PRODUCT_ROOT_D);
    const size_t size = strlen(root) + sizeof("/var/utilities.sem");
    char *path = static_cast<char *>(checked_malloc(size));
    snprintf(path, size, "%s/var/utilities.sem", root);
    return path;
}

// A write lock needs a descriptor open for writing. Without O_TRUNC or O_EXCL an existing file is
// simply reused.
int open_sem_file(const char *path)
{
    return open(path, O_WRONLY | O_CREAT, kSemFileMode);
}

// One record-lock request on byte semnum, repeated while a signal interrupts
// it. 0, or -1 with errno set.
int lock_request(int command, short type, long semnum)
{
    struct flock request;
    memset(&request, 0, sizeof request);
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = semnum;
    // A length of 0 would reach to the end of the file and beyond, and so cover every higher
    // number as well. Bytes past the end can be locked, so the file needs no content.
    request.l_len = 1;
    int result;
    while ((result = fcntl(sem_fd, command, &request)) != 0 && errno == EINTR)
        errno = 0;
    return result;
}

[[noreturn]] void negative_semnum(const char *function, long semnum)
{
    // Not a system error: no errno text belongs to it.
    errno = 0;
    emit_fatal_message(1, "%s() failed for semnum %ld: semnum must not be negative", function,
                       semnum);
}

[[noreturn]] void request_failed(const char *function, long semnum)
{
    emit_fatal_message(1, "%s() failed for semnum %ld: %s", function, semnum, strerror(errno));
}

}  // namespace

extern "C" {

int init_sem(void)
{
    if (sem_fd >= 0)
        return 1;
    char *path = sem_file_path();
    int opened_at_once = 1;
    sem_fd = open_sem_file(path);
    // Only a missing path component earns a second attempt; other errors go straight to the report
    // below.
    if (sem_fd < 0 && errno == ENOENT) {
        opened_at_once = 0;
        char *directory = parent_dir(path);
        if (directory != nullptr && mkdir_p(directory))
            sem_fd = open_sem_file(path);
        else if (directory == nullptr)
            errno = ENOMEM;
        free(directory);
    }
    if (sem_fd < 0) {
        // Reported, then the path is freed before the program ends.
        emit_error_message(0, 0, "failed to open semaphore file %s: %s", path, strerror(errno));
        free(path);
        halvo::endProgram(1);
    }
    free(path);
    return opened_at_once;
}

int sem_lock(long semnum)
{
    if (semnum < 0)
        negative_semnum("sem_lock", semnum);
    if (lock_request(F_SETLK, F_WRLCK, semnum) == 0)
        return 0;
    // POSIX lets a system report a conflicting lock with either code.
    if (errno == EAGAIN || errno == EACCES)
        return -1;
    request_failed("sem_lock", semnum);
}

int sem_lock_wait(long semnum)
{
    if (semnum < 0)
        negative_semnum("sem_lock", semnum);
    // F_SETLKW sleeps through a conflict, so any error left here is a real one, including EDEADLK
    // when the kernel detects a deadlock.
    if (lock_request(F_SETLKW, F_WRLCK, semnum) != 0)
        request_failed("sem_lock", semnum);
    return 1;
}

// Releasing a number that the process does not hold also succeeds, as POSIX unlocking does.
int sem_unlock(long semnum)
{
    if (semnum < 0)
        negative_semnum("sem_unlock", semnum);
    if (lock_request(F_SETLK, F_UNLCK, semnum) != 0)
        request_failed("sem_unlock", semnum);
    return 1;
}

int shutdown_sem(void)
{
    const int fd = sem_fd;
    // Reset before close, so a later init_sem opens the file anew. A call with no open file
    // reaches close(-1), which fails and ends the process.
    sem_fd = -1;
    if (close(fd) != 0)
        emit_fatal_message(1, "shutdown_sem(): failed to close semaphore file: %s", strerror(errno));
    return 0;
}

}  // extern "C"
