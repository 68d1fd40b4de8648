#ifndef HALVO_MAIL_FILES_DOMAIN_QUOTA_H
#define HALVO_MAIL_FILES_DOMAIN_QUOTA_H

// Mailbox quotas kept in the panel database, applied to the mailboxes of a
// domain with set_mbox_quota (mbox_quota.h). A mailname's own mbox_quota in
// table mail is -1 when it takes the domain's default; the domain limit
// "mbox_quota" belongs to the domain's webspace when it has one. Quotas are
// bytes; -1 or no number means no limit.
//
// Each function opens its own panel database connection (panel_db.h) and
// closes it. The domain goes into statements only in its ACE form escaped
// on that connection (panel_escape_domain). Results are 1 or 0 after a
// message through the error routine with status 0. The propagation stops at
// the first mailbox that fails; those done before keep their new quota.
//
// set_default_mbox_quota (with it the other three, which call it) and
// get_domain_quota_info go through the seam of
// foundation/syslib/panel_data_seam.h: once a program has filled it, they
// are what it filled in, and the panel database is not asked.

#include <mysql.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives every mailname of the domain whose own mbox_quota is -1 (or no
// number) the quota. Failures: "unable to connect to MySQL", "domain name
// is too long to fit query buffer", "Unable to query mailnames: %s" and,
// for a mailbox that failed, "unable to set default mbox quota for domain
// '%s' (processing '%s')".
int set_default_mbox_quota(const char *domain, int64_t quota);
// The same, when the domain's default quota is stored.
int set_domain_mbox_quota(const char *domain, int64_t quota);
// The same with -1 (no limit).
int remove_default_mbox_quota(const char *domain);
int remove_domain_mbox_quota(const char *domain);

// Applies the domain's "mbox_quota" limit (of its webspace when it has one)
// to the one mailbox. Failures: "unable to connect to MySQL", "Unable to
// query domain ID: %s", "Unable to get domain ID query result: %s", "No
// such domain %s", a failed limit query (get_domain_limit reports it; no
// quota is written then) and those of set_mbox_quota.
int get_domain_quota_info(const char *domain, const char *mailname);

// A new text: the domain in ACE form escaped for a quoted SQL string on the
// connection; null after "idn_toascii(%s) failed: %s".
char *panel_escape_domain(MYSQL *connection, const char *domain);

#ifdef __cplusplus
}
#endif

#endif
