#ifndef HALVO_MAIL_AUTHDB_ALIAS_PROPAGATION_H
#define HALVO_MAIL_AUTHDB_ALIAS_PROPAGATION_H

// Keeps passwd.db in step with domain aliases: a mail user (a mailname or one
// of its mail aliases) is stored once under its domain and once under every
// alias of the domain. These functions apply one change to a domain and all
// its aliases, or to a mailname and all its mail aliases, and copy or drop
// the records of a whole domain when an alias comes or goes.
//
// The lists of domain aliases, mailnames and mail aliases come from the panel
// database, or from the stdin domain data when it was read (panel_db.h,
// stdin_data.h); each call reads them afresh and frees them on every path.
//
// Results, unless stated: -1 failure (logged through halvo_log at LOG_ERR),
// 0 the change was made and the list that would have been walked was empty,
// 1 the change was made and the list was walked. The walk stops at the first
// record that fails; records changed before it stay changed. The statements
// replace or delete, so repeating a call that failed completes it. Each call
// is one change of passwd.db (auth_db_begin_change): a kill at any point
// leaves all of it or nothing.

#ifdef __cplusplus
extern "C" {
#endif

// An operation on one domain name: 0 on success.
typedef int (*auth_domain_operation)(const char *domain);

// Runs operation on the domain, then on each of its aliases in list order.
// Failures log "Unable to %s for domain %s" or "... for domain alias %s"
// with description; later aliases are then left alone.
int for_domain_and_aliases(const char *domain, auth_domain_operation operation, const char *description);

// auth_db_update_user for the domain and each of its aliases: a non-empty
// password is stored, an empty or null one removes the user. Only the low
// eight bits of flags are passed.
int set_password_everywhere(const char *mailname, const char *domain, const char *password, int flags);
// set_password_everywhere for the mailname, then for each of its mail aliases.
int set_password_with_aliases(const char *mailname, const char *domain, const char *password, int flags);

// Renames the mailname's user under the domain (auth_db_rename_user: the
// domain's row must be there) and under each of its aliases (an alias
// without a row is skipped); the stored passwords stay. Failures log "Unable
// to rename mailname %s@%s to %s" or "Unable to get domain aliases for domain
// %s".
int rename_mailname_everywhere(const char *old_mailname, const char *new_mailname, const char *domain);

// auth_db_remove_user for the domain and each of its aliases.
int remove_mailname_everywhere(const char *mailname, const char *domain);
// Removes the mailname and each of its mail aliases everywhere.
int remove_mailname_aliases_everywhere(const char *mailname, const char *domain);

// Copies the records of every mailname of the domain, and of their mail
// aliases, to the new alias domain; names without a record are skipped.
int clone_auth_records(const char *domain, const char *alias_domain);
// Drops the alias domain with its users, and the records of the mail aliases
// of its domain's mailnames under it: 0 or -1.
int remove_domain_alias_auth(const char *alias_domain);

#ifdef __cplusplus
}
#endif

#endif
