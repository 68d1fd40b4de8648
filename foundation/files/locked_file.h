#ifndef HALVO_FOUNDATION_FILES_LOCKED_FILE_H
#define HALVO_FOUNDATION_FILES_LOCKED_FILE_H

// Exclusive advisory locks that serialise the changes several programs make
// to one file. The lock of a file is a flock on its lock file
// "/var/lock/files/<MD5 hex of the path>", where the path is hashed exactly as
// the caller spells it: every writer of a file must name it by the same text.
// The directory /var/lock/files must exist; nothing here creates it. Lock
// files hold no data and are never removed.
//
// flock needs no more than a descriptor opened for reading, so whoever can
// open a lock file can hold its lock: only root may. /var/lock/files is
// root's, mode 0700; found with more access for others (0755, as it was once
// made) it is given 0700 before a lock file in it is opened, and a lock
// directory that another user owns or can write is refused (fd -1, errno
// EPERM, "Lock directory \"<directory>\" is owned or writable by another
// user."), never used. The directory of a named file locked itself is held to
// the same owner and write rule. Lock files keep mode 0644 inside.
//
// Every function here opens its lock file through a descriptor of that
// checked directory, without following a link, never truncates it and keeps
// it only when it is root's regular file with one link: a link, device, FIFO
// or directory planted at a lock's name, another user's file or a second name
// of some other file is refused (fd -1) and left as it is, and so is whatever
// a link points at.
//
// Failures are reported through the error routine (status 0) and show in the
// record's descriptor; nothing here ends the process.

#ifdef __cplusplus
extern "C" {
#endif

#define LOCK_FILES_DIR "/var/lock/files"

// A lock record. fd > 0: the lock is held by this process; fd == 0: another
// process (or another record of this one) holds it and a non-blocking attempt
// gave up; fd == -1: the lock file could not be opened or locked. path is the
// lock file's path (owned, may be null when it could not be built).
typedef struct locked_file {
    int fd;
    char *path;
} locked_file;

// MD5 over prefix followed by text (a null or empty part is skipped), as 32
// lower-case hexadecimal digits and a NUL in output, which must have room for
// 33 bytes. Returns output.
char *md5_hex(const char *prefix, const char *text, char output[33]);

// "/var/lock/files/<md5_hex of name>" as a new text (the caller frees it), or
// null when it cannot be made.
char *lock_file_path(const char *name);

// Opens the lock file with flags (O_NOFOLLOW, O_NONBLOCK, O_NOCTTY and
// O_CLOEXEC added) and mode 0644 and applies flock with operation. With
// use_lock_dir non-zero the lock file is lock_file_path(name), otherwise the
// named file itself. Returns a new record, or null only when the record
// cannot be allocated; see locked_file for its descriptor. An open failure
// (ELOOP for a link) prints "Unable to open file \"<path>\": <reason>." and
// leaves fd -1, and so does a directory that cannot be opened (ENOENT when
// it is missing), with the lock file's path; a refused directory prints the
// message above; a file that is not a regular one is closed again, prints
// "Lock file \"<path>\" is not a regular file." and leaves fd -1 with errno
// EINVAL; one that is not root's or has more than one link prints "Lock file
// \"<path>\" is not root's own file with one link." and leaves fd -1 with
// errno EPERM; a failed flock closes the file and leaves fd 0 for EWOULDBLOCK,
// else -1, with errno telling why.
locked_file *open_locked_file(const char *name, int flags, int operation, int use_lock_dir);

// Waits for the exclusive lock of name. The lock file (under /var/lock/files,
// or the named file itself with use_lock_dir 0) is opened read-write and
// created when missing, never truncated.
locked_file *lock_file(const char *name, int use_lock_dir);

// The same without waiting: fd 0 when the lock is held elsewhere, also by
// another record of this process.
locked_file *try_lock_file(const char *name, int use_lock_dir);

// Non-zero when the record exists and holds its lock (fd > 0).
int lock_held(const locked_file *record);

// Non-zero when there is no record or another holder was found (fd == 0).
int lock_busy(const locked_file *record);

// The descriptors of every lock this process holds through these records
// (fd > 0, not closed yet), in the order they were taken: up to capacity of
// them go to descriptors. Returns how many are held, which may be more than
// capacity. A child that writes under our locks (postconf, postmap) is given
// these so that the locks last as long as it runs, also when we are killed
// meanwhile.
int held_lock_descriptors(int *descriptors, int capacity);

// Releases the lock (closes a descriptor above 0) and frees the record.
// 0, or -1 for a null record or a failed close, which prints "An error occured
// during closing '<path>' file: <reason>". The lock file stays.
int close_locked_file(locked_file *record);

#ifdef __cplusplus
}
#endif

#endif
