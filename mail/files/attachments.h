#ifndef HALVO_MAIL_FILES_ATTACHMENTS_H
#define HALVO_MAIL_FILES_ATTACHMENTS_H

// The attachment store of a mailbox: the directory
// <mail root>/<domain>/<mailname>/@attachments (mail root HALVO_MAILNAMES_D
// of oxa.conf, the domain in its ASCII form and the mailname, both
// lower-cased), whose regular files the autoresponder hook attaches to its
// answers. The store counts against the mailbox quota.
//
// The mail storage belongs to popuser, while these routines run as root, so
// they never follow a symbolic link below the mail root: the domain,
// mailname and @attachments directories are opened through the one walk
// below the mail root (mail_root.h; a link there fails with ELOOP or
// ENOTDIR), a link in the
// store is replaced or removed as the link itself, and listing reports the
// entries themselves. For the same reason the domain, the mailname and the
// attachment name must each be one plain path element, as is_mail_dir_name
// (mail_dir_name.h) has it: not empty, not "." or "..", without "/"; an
// attachment name holds no control character either (it is one field of a
// listing line); EINVAL otherwise. A path of 4096 characters or more
// gives ENAMETOOLONG.
//
// Messages go through the error routine (status 0, which appends the system
// error); a domain that has no ASCII form ends the process with status 1 and
// "idn_toascii() failed: %s".

#ifdef __cplusplus
extern "C" {
#endif

// 1 when name can name an attachment: one plain path element (as
// is_mail_dir_name has it) without a control character; 0 otherwise. Every
// routine here checks an attachment name with it.
int is_attachment_name(const char *name);

// Copies source into the store as name, under the name's lock (locked_file.h).
// The source must be a regular file (a link to one is followed); anything
// else, a directory, a FIFO or a device among them, is refused before the
// store is touched with "Unable to copy the attachment file %s to %s: not a
// regular file\n" and no system error. Then the copy is written to a new
// file beside it, given mode 0644 (and the owner and group of the file it
// replaces, if that was a regular file), synced and renamed over name, so
// that the hook sees the old or the new attachment whole. 0, or -1 after
// "Unable to copy the attachment file %s to %s\n" (source, attachment path);
// the store is then unchanged. Memory failures: "Unable to add the attachment file - not enough memory".
int add_attachment(const char *mailname, const char *domain, const char *source, const char *name);

// Removes the attachment. 0 also when it (or the store) does not exist; -1
// after "Unable to delete the attachment file %s: %s\n" (path, system text)
// or "Unable to remove the attachment file - not enough memory".
int remove_attachment(const char *mailname, const char *domain, const char *name);

// Prints "%s\t%lld\n" on stdout for every entry of the store that is not a
// directory, in the directory's order: the entry's name (its full path with
// full_path set) and its size in bytes, or with in_blocks set its allocated
// 512-byte blocks times 512. An empty or null mailname ends the process with
// status 1 and "MailName empty for domain '%s'". 0, or -1 after "Unable to
// open dir %s: %s\n", "stat %s failed: %s" or "Unable to close dir: %s\n".
int list_attachments(const char *mailname, const char *domain, int in_blocks, int full_path);

// list_attachments for every directory of the domain (their failures are
// printed, not returned). 0, or -1 after "Unable to open dir %s: %s\n" or
// "Unable to close dir: %s\n".
int list_domain_attachments(const char *domain, int in_blocks, int full_path);

#ifdef __cplusplus
}
#endif

#endif
