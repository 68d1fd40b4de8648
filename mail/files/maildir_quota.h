#ifndef HALVO_MAIL_FILES_MAILDIR_QUOTA_H
#define HALVO_MAIL_FILES_MAILDIR_QUOTA_H

// Maildir++ quota files of one Maildir: writing maildirsize with the current
// usage, reading it back, and the Maildir++ usage count.
//
// Results are 1 on success and 0 on failure (errno tells why); messages go
// through the error routine with status 0, except the corrupted-header
// notice, which goes through halvo_log at LOG_ERR.
//
// Safety: these routines run as root inside Maildirs that popuser can
// write. They work on directory descriptors and never follow a symbolic
// link inside a Maildir: the Maildir itself (the last component of the
// path; trailing slashes are ignored), tmp, new, cur, the folders and
// maildirsize are all opened without following links. A link planted in
// place of a directory counts as a missing directory; a link, FIFO or
// device in place of maildirsize counts as a missing maildirsize, and the
// rebuild replaces it (never what it points at). The directories above
// the Maildir are the caller's to trust: below the mail root, callers open
// the mailbox through the walk of mail_root.h and use the _at forms. The
// caller's working directory is never changed.
//
// Concurrency: a rebuild writes a temporary file with a unique name (time,
// process id, host name) in the Maildir's tmp, created exclusively, checks
// it by inode, fsyncs it and renames it over maildirsize, so readers and
// other rebuilds see either the old or the new file. A failed rebuild
// leaves the old maildirsize and no temporary file. When mail may have
// arrived while the usage was counted, the new file's modification time is
// set 960 seconds before the newest directory time seen, which makes the
// next Maildir++ reader recount.
//
// Usage count (the Maildir++ rule): every entry of new and cur in the
// Maildir and in each folder whose name begins with '.' (not ".", ".." or
// ".Trash") is a message; its size is the number after ",S=" in its name
// when that number ends the name or is followed by ':', else its size on
// disk (links counted as links). Messages in tmp are not counted.

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes a new maildirsize into the Maildir at path: the header
// "<byte quota>S,<count quota>C" and the current usage, right-aligned in 12
// columns each, owned by uid:gid with mode 0644. A temporary name that stays
// taken makes it try five times, two seconds apart, and fail with EAGAIN.
int rebuild_maildirsize(const char *path, uid_t uid, gid_t gid, int64_t byte_quota,
                        uint64_t count_quota);
// As rebuild_maildirsize, for the Maildir name of the open directory parent;
// shown_path names it in messages.
int rebuild_maildirsize_at(int parent, const char *name, const char *shown_path, uid_t uid,
                           gid_t gid, int64_t byte_quota, uint64_t count_quota);

// Rebuilds maildirsize with popuser's uid and primary group and count quota
// 0. The quota is mapped: below 0 becomes 0 (no limit), 0 becomes 1 (a
// quota of zero bytes), anything else stays. Fails with "user popuser not
// found" when there is no popuser (nothing is handed to root).
int maildir_set_quota(const char *path, int64_t quota);
int maildir_set_quota_at(int parent, const char *name, const char *shown_path, int64_t quota);

// Reads the usage and the quotas of the Maildir at path from its
// maildirsize. When the file is missing, unreadable, not a regular file, of
// MAILDIRSIZE_MAX_LENGTH bytes or more, or does not parse
// (maildirsize_text.h), the result is 0 with no_recount set; otherwise the
// usage is counted instead and the result is that of the count. The quotas
// are those of the header, or no limits (INT64_MAX and UINT64_MAX) when the
// header was not read; a header of 0 means no limit.
int read_maildirsize(const char *path, int no_recount, int64_t *bytes, int64_t *count,
                     int64_t *byte_quota, uint64_t *count_quota);
int read_maildirsize_at(int parent, const char *name, int no_recount, int64_t *bytes,
                        int64_t *count, int64_t *byte_quota, uint64_t *count_quota);

// read_maildirsize with recounting allowed, without the quotas.
int maildir_size(const char *path, int64_t *bytes, int64_t *count);
int maildir_size_at(int parent, const char *name, int64_t *bytes, int64_t *count);

// 1 when the usage in maildirsize plus the additions passes the byte quota
// or the count quota (a quota of 0 is no limit; negative usage counts as
// 0); 0 otherwise, also when maildirsize cannot be read (no recount).
int maildir_quota_exceeded(const char *path, int64_t added_bytes, int64_t added_count);

// Stats cur and then new of the folder at path, raising *newest to their
// modification times. 0 with errno EIO when a stat fails ("Maildir subfolder
// 'cur' stat failed" or the 'new' form), or ENAMETOOLONG when a name does
// not fit 4095 characters; 1 otherwise.
int maildir_check_subdirs(const char *folder, time_t *newest);

#ifdef __cplusplus
}
#endif

#endif
