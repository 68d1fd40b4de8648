#ifndef HALVO_FOUNDATION_FILES_DELETE_SYSTEM_USER_H
#define HALVO_FOUNDATION_FILES_DELETE_SYSTEM_USER_H

// Removal of a hosting user's system account. It lives beside the line
// editor (file_str.h), which it uses on /etc/ftpusers, so that the procedural
// system library below does not depend on this one; the rest of the account
// helpers are in foundation/syslib/accounts.h.

#ifdef __cplusplus
extern "C" {
#endif

// Deletes user: removes the user's line from /etc/ftpusers when that file
// exists ("Unable to disable ftp access" when that fails), closes the user's
// session, removes the crontab, unjails a jailed user, runs userdel (whose
// failure is returned at once), removes home unless keep_home when it is a
// directory inside HTTPD_VHOSTS_D or /home by dir_is_inside of fs_util.h (a
// root of "/" holds no home; the real path of home, resolved once, is the
// tree removed), and removes the user's mail spool (MAIL_DIR of
// /etc/login.defs). 0 on success and for an unknown user. An empty user
// name, or a login.defs that cannot be read, ends the process.
int delete_system_user(const char *user, const char *home, int keep_home);

#ifdef __cplusplus
}
#endif

#endif
