#ifndef HALVO_FOUNDATION_FILES_FILE_STR_H
#define HALVO_FOUNDATION_FILES_FILE_STR_H

// The line editor of small text files (.qmail files, /etc/ftpusers, the
// kx-remote settings): adds or removes lines under the file's lock
// (locked_file.h). Every form but the append writes the new content to
// "<path>.tmp", flushes it to the disk (fsync) and renames it over the file,
// so readers that take no lock see either the old or the new file, and so
// does the file after a crash. An existing file keeps its owner, group and
// mode; one that an append creates gets mode 0644, whatever the umask. Failures are reported (error routine, status 0; messages about the
// temporary file itself go to stderr only) and give 1; the temporary file is
// removed on every way out.

// Links: the file may lie in a directory that a less trusted user can write
// (a mailname's home). A symbolic link at the path is never followed: every
// operation refuses it ("Unable to open file %s: %s", ELOOP), leaving the
// link and its target as they were.

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Operations.
enum file_str_operation {
    FILE_STR_ADD = 0,              // add the lines (mode: FILE_STR_PREPEND, FILE_STR_APPEND)
    FILE_STR_REMOVE_EQUAL = 1,     // remove every line equal to one of them (mode ignored)
    FILE_STR_REMOVE_MATCHING = 2,  // remove every line matched by one of them (mode: FILE_STR_BY_*)
    FILE_STR_SET = 3               // the lines become the whole file (file_str_replace_at only)
};

// Modes of FILE_STR_ADD; any other leaves the file as it is.
enum file_str_add_mode {
    FILE_STR_PREPEND = 0,  // the lines, then the old content (the file must exist)
    FILE_STR_APPEND = 1    // the lines at the end, written in place; a missing file is created
};

// Modes of FILE_STR_REMOVE_MATCHING: a line matches a text that it begins
// with, ends with, or contains. A text's own trailing newline is ignored for
// the prefix and suffix tests; the containment test sees the line's newline.
enum file_str_match_mode {
    FILE_STR_BY_PREFIX = 0,
    FILE_STR_BY_SUFFIX = 1,
    FILE_STR_BY_SUBSTRING = 2
};

// Changes the file at path by the null-terminated list of lines (each with or
// without its trailing newline; added lines get one when they lack it).
// 0 on success, also for an operation or mode that changes nothing; 1 on
// failure. Removing from a missing file gives 1 without a message. A line
// that cannot be written to the temporary file during a removal ends the
// process with status 1.
int file_str(const char *path, const char *const *lines, int operation, int mode);

// file_str with the one line.
int file_str_line(const char *path, const char *line, int operation, int mode);

// One edit of file_str for a caller that reached the file's directory by
// descriptor (AT_FDCWD: name is a path) and already holds the file's lock
// (lock_file(path, 1)), so that several edits form one change that no other
// writer can come between. The file is name in directory, its temporary
// file "<name>.tmp" beside it; path is its full path, which names the lock
// and appears in the messages. Results and messages as file_str's.
int file_str_locked_at(int directory, const char *name, const char *path, const char *const *lines,
                       int operation, int mode);

// The owner, group and mode of the new file of file_str_replace_at.
struct file_str_owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// One edit as file_str_locked_at, for a file that lies in a directory that
// a less trusted user can write and that must be given to owner (a .qmail
// file is popuser's): nothing is written, truncated or changed in place.
// Every operation, the append among them, writes the whole new content to
// the temporary file, which gets owner's ids and mode through its own
// descriptor, reaches the disk and is then renamed over the file; nothing is
// changed by name after the rename. FILE_STR_SET (the lines become the
// file) does not read the old file. An old file that must be read and is
// not a regular file ("%s is not a regular file", EINVAL) or has more than
// one link ("%s has more than one link, not read", EMLINK) is refused: a
// hard link there may name any file of the host, whose content would be
// copied into the new file. The results and other messages as file_str's.
int file_str_replace_at(int directory, const char *name, const char *path, const char *const *lines,
                        int operation, int mode, const struct file_str_owner *owner);

#ifdef __cplusplus
}
#endif

#endif
