#ifndef HALVO_FOUNDATION_SYSLIB_FS_UTIL_H
#define HALVO_FOUNDATION_SYSLIB_FS_UTIL_H

// Directory trees, small file operations and the lookups of system users and
// groups. Routines that "end the process" do so through the error routine
// with status 1; the others report through it with status 0 and return -1.
//
// The tree walkers (remove_tree, remove_tree_at, chown_tree, chmod_tree,
// disk_usage) and the walk below a directory (open_beneath) run as
// root over trees that unprivileged users can write. They work on directory
// descriptors (openat and fstatat without following links, fchownat with
// AT_SYMLINK_NOFOLLOW, unlinkat), so a symbolic link planted or swapped in
// during the walk is never followed: it is removed or left alone as a link,
// and its target is not touched. The path of a walk names its last entry
// itself, also when it ends in "/": a link there is removed as a link by
// remove_tree and left alone by chown_tree and chmod_tree. The caller's
// working directory is never changed. The removals hold a few descriptors
// however deep the tree (they climb back through "..", checked to be the
// directory they came down through), so a tree nested deeper than the
// process may open descriptors is removed too; the other walkers hold one
// descriptor for each level.
//
// The routines that create or change one entry never follow a symbolic
// link at the last component of their path either. set_owner_and_mode,
// set_owner_and_mode_if_exists, chown_to_user and make_dir_owned open the
// entry itself (O_PATH, O_NOFOLLOW), check its type and change it through
// that descriptor: a link there is refused ("ERROR: %s is a symbolic link,
// not changed", errno ELOOP), and one swapped in after the check is not
// followed; create_file and truncate_file refuse a link (ELOOP);
// make_dirs_owned changes a link put in place of a directory it made as the
// link itself. Directories above the last component are the caller's to
// trust. What only looks (read_first_line, first_existing_path,
// dir_is_inside, find_dir_entry_nocase) and mkdir_p, which changes nothing
// that exists, follow links.
//
// Nothing here needs /proc: modes are set through /proc/self/fd where it is
// mounted, and otherwise through a descriptor opened for reading without
// following a link (O_NONBLOCK, O_NOCTTY) after checking that it is still
// the regular file or directory examined (a file under another process's
// write lease cannot be opened so, and is then reported).

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- trees --

// Creates path and every missing parent under a umask of 0 (the previous
// umask is restored). Parents get mode & 0777, the last component the full
// mode; each directory created here is then given uid and gid (a link put
// in its place meanwhile is changed itself, not followed). Existing
// directories are left unchanged. A failed mkdir other than EEXIST ends the
// process ("Cannot create directory %s: %s"); a failed chown prints "Cannot
// chown %s: %s" and goes on. Returns 0.
int make_dirs_owned(const char *path, uid_t uid, gid_t gid, mode_t mode);

// One directory: mkdir (an existing one is fine), then chown and chmod of
// the directory itself. A path that vanishes meanwhile counts as done. 0, or
// -1 with "ERROR: Unable to mkdir %s: %s", "ERROR: Unable to chown %s: %s"
// (also for an entry that is not a directory: ENOTDIR), "ERROR: Unable to
// chmod %s: %s", or "ERROR: %s is a symbolic link, not changed".
int make_dir_owned(const char *path, uid_t uid, gid_t gid, mode_t mode);

// Creates every missing directory of path, the last component included, with
// mode 0755 whatever the umask. 1 on success; 0 on failure with errno set (ENOTDIR for a
// component that is not a directory). Prints nothing.
int mkdir_p(const char *path);

// New text: path up to (not including) its last "/", or a copy of path when
// it has none; null when the copy cannot be made.
char *parent_dir(const char *path);

// Removes a file or symbolic link, or the contents of a directory and, when
// remove_top is set, the directory itself. A missing path is not an error;
// entries that vanish meanwhile are skipped; every other failure ends the
// process. Returns 0.
int remove_tree(const char *path, int remove_top);

// remove_tree of the entry name (one component) of the open directory
// parent, for callers that reached parent without following a link: the
// same walk and messages (shown names the entry in them), but a failure is
// reported with status 0 and gives -1 with errno, what is left of the tree
// staying. A name that is not one component is refused (EINVAL). 0 also
// when the entry is missing.
int remove_tree_at(int parent, const char *name, const char *shown, int remove_top);

// Walk a tree: regular files get uid and gid (chown_tree) or file_mode
// (chmod_tree); subdirectories are walked and then get uid and gid or
// dir_mode; the top directory only when include_top is set. Links, devices,
// sockets and pipes are left alone. A regular file given as path is changed
// directly. A missing path prints "Directory entry %s doesn't exist: %s" and
// gives -1; any other failure ends the process. 0 otherwise.
int chown_tree(const char *path, uid_t uid, gid_t gid, int include_top);
int chmod_tree(const char *path, mode_t file_mode, mode_t dir_mode, int include_top);

// chown_tree, then chmod_tree: 0, or -1 when the path does not exist.
int set_tree_owner_and_mode(const char *path, uid_t uid, gid_t gid, mode_t file_mode,
                            mode_t dir_mode, int include_top);

// 1 when inner and outer are both directories (links not followed for the
// test) and the real path of inner begins with the real path of outer and a
// "/"; 0 otherwise (a directory is not inside itself).
int dir_is_inside(const char *inner, const char *outer);

// Renames a directory: 0 when old_path does not exist or after the rename;
// -1 when new_path exists or the rename fails (both reported).
int rename_dir(const char *old_path, const char *new_path);

// The size of path and, for a directory, of every entry below it (links
// counted as links): the sum of file sizes, or with in_blocks set the sum of
// allocated 512-byte blocks times 512. -1 when path cannot be examined. A
// subdirectory that cannot be opened counts with its own size only.
int64_t disk_usage(const char *path, int in_blocks);
// disk_usage of the entry name of the open directory (AT_FDCWD: the working
// directory), for callers that reached that directory by descriptor: a link
// at name is counted as a link, and nothing below it is followed.
int64_t disk_usage_at(int directory, const char *name, int in_blocks);

// Looks in directory for an entry whose name equals name regardless of case
// and, when file_type is one of the S_IF... type values, whose type matches
// (an entry of unknown type is checked with lstat when check_unknown is
// set). On success name is overwritten with the entry's own spelling and 0
// is returned; otherwise -1 with errno ENOENT, or the errno of the failure.
int find_dir_entry_nocase(const char *directory, char *name, mode_t file_type,
                          int check_unknown);

// ---------------------------------------------------------------- files --

// open(path, flags | O_CREAT, mode), but a file this call creates gets
// exactly mode, whatever the process's umask (which may be 000 or 077); an
// existing file keeps its mode. The descriptor, or -1 with errno.
int open_creating(const char *path, int flags, mode_t mode);
// Creates the file (mode 0644) without truncating it. 0 or -1 ("Unable to
// create file %s: %s"; a link at the path gives ELOOP).
int create_file(const char *path);
// Creates or truncates the file (mode 0644). 0 or -1 ("Unable to truncate or
// create file %s: %s"; a link at the path gives ELOOP).
int truncate_file(const char *path);
// The file's first line without surrounding white space into buffer (an
// empty file gives ""). 0 or -1 ("The buffer too short" when it does not fit).
int read_first_line(char *buffer, size_t size, const char *path);
// fclose; a failure prints "Unable to close the file: %s".
int close_file_checked(FILE *stream);
// chown, then chmod, of the entry itself. 0, or -1 with "ERROR: unable to
// chown %s: %s", "ERROR: unable to chmod %s: %s" or "ERROR: %s is a symbolic
// link, not changed".
int set_owner_and_mode(const char *path, uid_t uid, gid_t gid, mode_t mode);
// 0 when path does not exist (or vanishes meanwhile), else as
// set_owner_and_mode; a link, even one that points nowhere, is refused.
int set_owner_and_mode_if_exists(const char *path, uid_t uid, gid_t gid, mode_t mode);
// set_owner_and_mode with the user's uid and primary group; -1 with "user %s
// not found" for an unknown user (nothing is handed to root).
int chown_to_user(const char *path, const char *user, mode_t mode);
// chown_to_user for the entry name of the open directory parent, named
// shown in the messages (a link at name is refused the same way).
int chown_to_user_at(int parent, const char *name, const char *shown, const char *user, mode_t mode);
// 1 with *found set to the first of the null-terminated paths that exists,
// else 0.
int first_existing_path(const char **found, const char *const *paths);
// unlink; a missing file is fine; any other failure ends the process.
// Returns 0.
int remove_file(const char *path);

// ------------------------------------------------ paths below a directory --

// The one walk to an entry below a directory whose subdirectories a less
// trusted user can write (the mail root, popuser's, is one). relative names
// the entry below the directory base (a descriptor, or AT_FDCWD for the
// working directory) by components joined with single "/". An empty
// component (a leading, doubled or trailing "/"), "." and ".." are refused
// before anything is opened (EINVAL), so the walk never climbs above base.
// The components are opened one at a time with openat and O_NOFOLLOW: a
// symbolic link at any of them is refused, also one swapped in during the
// walk, with the errno openat gives (ENOTDIR where a directory is opened,
// the directories on the way among them; ELOOP otherwise), and any other
// non-directory on the way gives ENOTDIR. Nothing is reported; -1 with
// errno on failure.

// Opens the directory that holds the last component of relative (a new
// descriptor of base itself for a single component) and points *last at
// that component within relative.
int open_parent_beneath(int base, const char *relative, const char **last);

// Opens the entry itself with flags (O_NOFOLLOW and O_CLOEXEC are added;
// mode applies with O_CREAT). With O_PATH, which would open a link as
// itself, a link is refused too.
int open_beneath(int base, const char *relative, int flags, mode_t mode);

// ----------------------------------------------------- users and groups --

// The password entry of name: uid, primary gid and home (each out argument
// may be null; *home becomes a new text the caller frees). 0, or -1 with
// "Unable to getpwnam for user %s" when the user is unknown.
int user_ids(const char *name, uid_t *uid, gid_t *gid, char **home);

// The uid (want_gid 0) or primary gid (want_gid 1) of name; 0 when unknown,
// which cannot be told from root: callers that must not fall back to root
// use user_uid_or_none.
uid_t user_uid(const char *name, int want_gid);
// As user_uid, but -1 for an unknown user.
long user_uid_or_none(const char *name, int want_gid);

// The uid of name, or 0 with "Unable to find uid for user %s: %s".
uid_t find_user_uid(const char *name);
// As find_user_uid (with the same message), but -1 for an unknown user.
long find_user_uid_or_none(const char *name);

// The user's name, or the uid in decimal when there is none. Static buffer,
// overwritten by the next call.
const char *user_name_of_uid(uid_t uid);

// The gid of a group given by name or number. A text of digits only (the
// empty text included) is a number that must name an existing group
// ("getgrgid(%d): %s" and 0 otherwise); other texts are names ("getgrnam(%s):
// %s" and 0 when unknown). 0 cannot be told from the root group: callers that
// must not fall back to it use group_gid_or_none.
gid_t group_gid(const char *name_or_number);
// As group_gid (with the same messages), but -1 for an unknown group.
long group_gid_or_none(const char *name_or_number);

#ifdef __cplusplus
}
#endif

#endif
