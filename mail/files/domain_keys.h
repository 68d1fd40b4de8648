#ifndef HALVO_MAIL_FILES_DOMAIN_KEYS_H
#define HALVO_MAIL_FILES_DOMAIN_KEYS_H

// DomainKeys private keys where the signer finds them: the key of a domain is
// "/etc/domainkeys/<domain in lower case>/default" (owner root, group the
// primary group of popuser, mode 0440) in a directory of its own (root:root,
// mode 0755). A key file is replaced whole (copy_file_atomic), never seen
// half-written.
//
// Domain lists are texts with the domains separated by commas; an empty list
// does nothing. A domain that is empty, ".", ".." or contains "/" names no
// key directory of its own and is refused ("Invalid domain name '%s' for
// %s"), as is a path of 4096 characters or more. A refused domain makes the
// result -1, and the other domains of the list are still done. Reports go
// through the error routine with status 0; a directory that cannot be made
// or removed and a key that cannot be copied end the process (fs_util.h,
// file_copy.h).

#ifdef __cplusplus
extern "C" {
#endif

#define DOMAIN_KEYS_DIR "/etc/domainkeys"

// Places a copy of key_file as the key of every listed domain. 0 or -1; a
// key_file that does not exist is "No source file '%s': %s" and -1.
int install_domain_keys(const char *domains, const char *key_file);

// Removes the key directory of every listed domain; a domain without one is
// fine. 0 or -1.
int remove_domain_keys(const char *domains);

// New text: the path of the domain's key file; null after a report.
char *domain_key_path(const char *domain);

// 1 when the domain's key file is a regular file, else 0.
int domain_key_exists(const char *domain);

// When the domain has a key file, installs it for every listed alias;
// otherwise 0 and nothing happens. 0 or -1.
int copy_domain_key(const char *domain, const char *aliases);

#ifdef __cplusplus
}
#endif

#endif
