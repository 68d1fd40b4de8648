#ifndef HALVO_MAIL_FILES_QMAIL_H
#define HALVO_MAIL_FILES_QMAIL_H

// The .qmail file of a mailname, "<mail root>/<ACE domain>/<mailname>/.qmail"
// (mail root: HALVO_MAILNAMES_D of oxa.conf), which tells the panel's local
// delivery agent what to do with the mailname's mail. The lines written or
// removed here are:
//   "| true"                              the reset content: deliver nowhere
//   "| /usr/bin/deliverquota ./Maildir"   deliver into ./Maildir (quota applies)
//   "./Maildir/"                          an older delivery form, only removed
//   "&<address>"                          forward a copy to the address, whose
//                                         domain is in ACE form
// Every other line of the file stays as it is and where it is.
//
// Results are 0, or -1 after a message through the error routine with status
// 0 (the process goes on). Every change leaves a file of popuser (uid and
// primary group) with mode 0600: when popuser does not exist the edit is
// made (the file is the process's) and the operation fails with "user
// popuser not found".
//
// Names: the mailname must pass is_valid_mailname ("empty mailname or
// maildomain" otherwise) and the domain, as given and in ACE form, must pass
// is_mail_dir_name ("invalid mail domain name '%s'"). Only the domain and the
// mailname are lower-cased in a path, never the mail root. A redirect address
// holding a control character (CR and LF among them) is refused with
// "control character in redirect address" (a null one with "no redirect
// address"): a line feed would add lines to the file, a "| command" line
// among them.
//
// Safety: the file lies in a directory that popuser can write, below
// directories that popuser can replace. The operations take a path below
// the mail root (anything else is refused: "Unable to open %s: %s", EINVAL)
// and reach the file's directory through the one walk below the mail root
// (mail_root.h), which follows no link: a link in place of the domain's or
// the mailname's directory is refused ("Unable to open %s: %s", ENOTDIR)
// before anything is written or changed; a missing directory fails as a
// missing file does. A .qmail that is a symbolic link or not a
// regular file is refused too ("%s is not a regular file"). Nothing is
// written, truncated, chmodded or chowned in place: every change is a new
// file, given its owner and mode through its own descriptor and renamed
// over the name (file_str_replace_at, file_str.h), so a hard link that
// popuser put there (to any file of the host it may link) is replaced,
// never changed. The reset does not read the old file; the line edits,
// which must, refuse a file with more than one link ("%s has more than one
// link, not read", EMLINK).
//
// Concurrency: each operation holds the file's lock (locked_file.h, the
// lock of the path as given) over its whole change, from the first look at
// the file to its last edit, so two operations at once never both
// remove the old line and then both append the new one. A failure in a
// later step keeps the earlier ones; a failed step leaves the file as it
// was before that step.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The .qmail path of the mailname in the domain into buffer. -1 after
// "empty mailname or maildomain", "idn_toascii(%s) failed: %s", "invalid
// mail domain name '%s'" or, when the path does not fit the buffer, "Either
// domain name '%s' or mailname '%s' are too long to store .qmail path in the
// provided buffer".
int qmail_path(char *buffer, size_t size, const char *mailname, const char *domain);

// The mailname's home directory "<mail root>/<ACE domain>/<mailname>", with
// the same checks; the too-long message ends "... to store mailname home path
// in the provided buffer".
int mailname_home_path(char *buffer, size_t size, const char *mailname, const char *domain);

// The file becomes the single line "| true" (created when missing). -1 after
// "Unable to open %s: %s" (a missing directory) or, when the new file cannot
// be written or renamed in, "Unable to write to %s: %s" (the old file stays).
int qmail_reset(const char *path);

// Switches delivery into ./Maildir on: the old delivery lines are removed and
// "| /usr/bin/deliverquota ./Maildir" is appended as the last line (the file
// is created when missing). -1 after "Unable to add string to %s file.",
// also when the old lines of an existing file could not be removed.
int qmail_add_mailbox(const char *path);

// Switches it off: removes "./Maildir/" and the deliverquota line in one
// edit. -1 after "Unable to remove string from %s file", also for a missing
// file; 0 only when both lines are gone.
int qmail_remove_mailbox(const char *path);

// Adds the forward "&<address>" as the last line, once (an existing one moves
// to the end). -1 after "idn_email_toascii(%s) failed: %s" or "Unable to add
// string to %s file." (also when an existing one could not be removed).
int qmail_add_redirect(const char *path, const char *address);

// Removes the forward; one that is not there is no error. -1 after
// "idn_email_toascii(%s) failed: %s" or "Unable to remove string from %s
// file." (a missing file among them).
int qmail_remove_redirect(const char *path, const char *address);

// The operations above on the .qmail path of the mailname in the domain; -1
// when qmail_path fails.
int qmail_add_mailbox_for(const char *mailname, const char *domain);
int qmail_remove_mailbox_for(const char *mailname, const char *domain);
int qmail_add_redirect_for(const char *mailname, const char *domain, const char *address);
int qmail_remove_redirect_for(const char *mailname, const char *domain, const char *address);

#ifdef __cplusplus
}
#endif

#endif
