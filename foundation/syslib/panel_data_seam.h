#ifndef HALVO_FOUNDATION_SYSLIB_PANEL_DATA_SEAM_H
#define HALVO_FOUNDATION_SYSLIB_PANEL_DATA_SEAM_H

// The one seam through which the library reaches the panel's mail data: the
// lookups of panel_db.h (a domain's aliases, its mailnames, a mailname's
// mail aliases, the domain of a domain alias) and the default-mailbox-quota
// operations of mail/files/domain_quota.h. Until a program fills it, they are
// served by the panel database (or the stdin domain lines, stdin_data.h).
// A program that brings its own source of those data (the split tools'
// session mail data) fills the seam once, before its first command, with
// functions of the same argument lists and results; from then on every
// lookup and quota operation of the library asks those functions and never
// the database.
//
// Process-wide and unlocked: fill it before anything looks up; the programs
// are single-threaded.

#include <mysql.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PanelDataSeam {
    // get_domain_aliases, get_domain_mailnames, get_mailname_aliases and
    // get_domain_by_alias (panel_db.h): 0 with a new list (a new text) or
    // null in the out argument, -1 on failure.
    int (*domain_aliases)(MYSQL *connection, char ***aliases, const char *domain);
    int (*domain_mailnames)(MYSQL *connection, char ***mailnames, const char *domain);
    int (*mailname_aliases)(MYSQL *connection, char ***aliases, const char *mailname,
                            const char *domain);
    int (*domain_by_alias)(MYSQL *connection, char **domain, const char *alias);
    // set_default_mbox_quota (and through it set_domain_mbox_quota and the
    // two removals, which pass -1): 1 success, 0 failure.
    int (*store_default_mbox_quota)(const char *domain, int64_t quota);
    // The domain's quota given to one mailbox (get_domain_quota_info): the
    // result of set_mbox_quota, or 0.
    int (*mailbox_domain_quota)(const char *domain, const char *mailname);
} PanelDataSeam;

// Fills the seam with the functions of seam (kept by pointer: it must live
// as long as the process); null empties it again. Every function must be
// given.
void panel_data_seam_fill(const PanelDataSeam *seam);

// The functions filled in, or null while the panel database serves.
const PanelDataSeam *panel_data_seam(void);

#ifdef __cplusplus
}
#endif

#endif
