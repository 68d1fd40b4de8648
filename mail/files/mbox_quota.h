#ifndef HALVO_MAIL_FILES_MBOX_QUOTA_H
#define HALVO_MAIL_FILES_MBOX_QUOTA_H

// Quota and size of one mailbox: the directory "<mail root>/<ACE
// domain>/<mailname>" (mail root: HALVO_MAILNAMES_D of oxa.conf) with its
// Maildir and its attachment store @attachments, which counts against the
// quota. Both routines fold the domain and the mailname for the path
// (names::foldedName), as the directories were made.
//
// The mailbox is opened through the one walk below the mail root
// (mail_root.h; popuser owns that tree): no link is followed, and a
// mailname or domain that holds an empty component, "." or ".." is refused
// (EINVAL) instead of reaching another mailbox. The Maildir routines of
// maildir_quota.h do the rest by descriptor; the caller's working directory
// is never changed.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the quota (bytes, -1 for no limit) less the size of @attachments
// into the mailbox's maildirsize (maildir_set_quota). The domain and
// mailname are lower-cased for the path. When @attachments is bigger than
// the quota, "WARNING: @attachments directory is big enough to disable
// delivery!" is printed and the quota becomes zero bytes. 1 or 0 after a
// message ("idn_toascii(%s) failed: %s", "domain and/or user name too long
// to be stored on the filesystem", "unable to change to mbox folder %s: %s",
// "unable to count attachments folder size").
int set_mbox_quota(const char *domain, const char *mailname, int64_t quota);

// The Maildir++ usage in bytes plus the size of @attachments (in bytes, or
// with in_blocks set in allocated 512-byte blocks times 512). When the
// Maildir cannot be measured, "Unable to calculate Maildir++ size: %s" is
// printed and the size of @attachments alone returned. A domain that does
// not convert ("idn_toascii() failed: %s") or a path of 4096 characters or
// more ("user mailbox path is too long") ends the process with status 1.
int64_t get_mbox_size(const char *mailname, const char *domain, int in_blocks);

#ifdef __cplusplus
}
#endif

#endif
