#ifndef HALVO_FOUNDATION_SYSLIB_ACCOUNTS_H
#define HALVO_FOUNDATION_SYSLIB_ACCOUNTS_H

// System accounts of hosting users: switching a process to a user, and
// adding, changing and removing users through the system tools (useradd,
// usermod, userdel, crontab) and the securelve jail ("/usr/sbin/securelve_sh"
// as login shell, managed with "/usr/sbin/securelve_user"). The tools are run
// by absolute path with argument vectors, never through a shell.
//
// A user name counts as empty when it is null or does not begin with an
// ASCII letter or digit. Unless said otherwise a routine returns the tool's
// exit result (exec.h).
//
// delete_system_user, which edits /etc/ftpusers with the line editor of
// foundation/files, is declared in foundation/files/delete_system_user.h.

#ifdef __cplusplus
extern "C" {
#endif

#define SECURELVE_SHELL "/usr/sbin/securelve_sh"
#define SECURELVE_USER_TOOL "/usr/sbin/securelve_user"

// Switches the calling process to user: looks up its uid, primary gid and
// home; changes to the home when change_to_home is set; refuses uid 0 unless
// allow_root is set; sets the supplementary groups (initgroups), the gid and
// the uid. Every failure ends the process with status 1 ("User %s not found",
// "Cannot chdir to %s homedir %s", "Cannot run as forbidden uid: %d",
// "Unable to init new groups for user %s: %s", "Failed to setgid: %d",
// "Failed to setuid: %d"). Returns 0.
int switch_to_user(const char *user, int change_to_home, int allow_root);

// switch_to_user with the change to the home and without root.
void p_setuid(const char *user);

// usermod -L / -U user: 0 when it exits with 0 or 6, else -1.
int lock_user_password(const char *user);
int unlock_user_password(const char *user);

// Allows (enable set) or denies the user's logins: the panel utility
// "schedadm" with "allow" or "deny" and the user, then close_user_session,
// then unlock_user_password or lock_user_password. 0 when every step
// succeeded; -1 when one failed, or for an empty name.
int set_user_login(const char *user, int enable);

// Ends every process of user: a child in a session of its own, switched to
// the user, sends SIGTERM to every process it may signal, then SIGKILL 10 ms
// later. 0, or -1 after a message when the child failed.
int close_user_session(const char *user);

// 1 when the user's login shell is exactly SECURELVE_SHELL, else 0.
int securelve(const char *user);

// SECURELVE_USER_TOOL user, or -u user (reported when they fail).
int jail_user(const char *user);
int unjail_user(const char *user);

// Sets the login shell: SECURELVE_SHELL jails the user; any other shell
// unjails a jailed user first and then runs usermod -s. An empty user, or a
// shell that does not begin with a printable character, ends the process.
int set_user_shell(const char *user, const char *shell);

// Gives user the uid of parent_user (usermod -u UID -o) after closing the
// user's session; nothing (0) when they already agree. An empty or unknown
// name ends the process.
int set_user_uid_from(const char *user, const char *parent_user);

// Moves the user's home (usermod -d home, with -m unless keep_files) after
// closing the session, unjailing a jailed user for the time of the change.
// usermod's output is passed on without restorecon's "No such file or
// directory" lines and "usermod: warning: unable to relabel" lines. Nothing
// (0) when the home is unchanged. An empty or unknown user, or an empty home,
// ends the process.
int set_user_home(const char *user, const char *home, int keep_files);

// Renames user to new_name (usermod -l), keeping the jail and carrying the
// crontab over: the output of crontab -l without its leading comment lines
// is saved in a temporary file, the old crontab removed, and the copy
// installed for the new name (for the old one when usermod failed). A user
// for whom crontab -l fails has no crontab to carry: none is removed or
// installed. Returns usermod's result; nothing (0) when the names agree. An
// empty name, or a crontab listing or temporary file that cannot be set up
// or written whole (a full /tmp: the message names the file, the cause
// follows it), ends the process before the crontab or the user is changed.
int rename_user(const char *user, const char *new_name);

// useradd -M -d home -g oxacln -s /bin/false (home must be given), then -u PARENT_UID -o with a
// parent user (null: none) or else -K UID_MIN=10000, then the user. Unless
// skip_home_setup or useradd failed, creates the home (root-owned parents,
// 0755) and gives it the user's uid, the group oxaserv and mode 0750. -1 for
// an empty user or parent, an unknown parent, and when the new user or the
// group oxaserv cannot be found for the home (nothing is handed to root),
// or when the home cannot be changed (a symbolic link at the home path is
// refused, never followed).
int add_system_user(const char *user, const char *home, const char *parent_user,
                    int skip_home_setup);

// Writes to descriptor the lines of /etc/group that name the group oxaserv,
// have gid 0 or gid, or list user as a member (found with grep -E; user is
// part of the expression, so it must be a plain user name). No grep: "mk_group:
// grep not found, not writing groups file" on stderr, -1. A grep run that
// fails ends the process. 0 otherwise.
int mk_group(const char *user, int gid, int descriptor);

// "/bin/bash", or else "/bin/sh": the first that exists below root_prefix as
// a regular file with the owner's execute bit; null when neither does.
const char *find_login_shell(const char *root_prefix);

#ifdef __cplusplus
}
#endif

#endif
