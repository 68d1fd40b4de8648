#ifndef HALVO_MAIL_FILES_MAIL_ROOT_H
#define HALVO_MAIL_FILES_MAIL_ROOT_H

// The one way to open a path below the mail root (HALVO_MAILNAMES_D of
// oxa.conf). The directories below it are popuser's, who can put a link in
// place of any of them, and the programs open them as root. So the mail
// root itself is opened as configured (its own path is the
// administrator's), and everything below it through the walk of
// open_beneath (foundation/syslib/fs_util.h): one component at a time,
// never following a link (ELOOP), refusing empty components, "." and ".."
// (EINVAL). Nothing is reported; -1 with errno on failure.

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The mail root, opened as a directory.
int mail_root_open_root(void);

// Opens relative ("example.com/info/Maildir") below the mail root with
// flags and mode, as open_beneath does.
int mail_root_open(const char *relative, int flags, mode_t mode);

// Opens the directory holding the last component of relative below the
// mail root and points *last at that component (open_parent_beneath).
int mail_root_open_parent(const char *relative, const char **last);

// The part of path below the mail root: what follows the mail root as
// configured (trailing slashes of the root and the slashes after it
// skipped), or null (errno EINVAL) when path does not begin with the mail
// root and a "/".
const char *mail_root_relative(const char *path);

#ifdef __cplusplus
}
#endif

#endif
