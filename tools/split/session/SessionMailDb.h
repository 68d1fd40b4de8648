#ifndef HALVO_TOOLS_SPLIT_SESSION_SESSIONMAILDB_H
#define HALVO_TOOLS_SPLIT_SESSION_SESSIONMAILDB_H

// The session mail data of one run of mxadm-domain or mxadm-mailname: the
// domain, its domain aliases, its mailnames with their mail aliases and the
// mailbox quotas, held in one process-wide record ("Session mail DB info")
// that a command fills from its options (SessionMailData.h) or from the
// JSON document on stdin (session_mail_db_read), and frees when it ends.
//
// The lookups and quota operations below stand, with the same argument
// lists and results, in place of the panel-database ones of the library;
// session_mail_db_serve_lookups fills the library's seam
// (foundation/syslib/panel_data_seam.h) with them, so that every operation
// of the library that asks for a domain's aliases, mailnames, mail aliases
// or default quota gets the session data and never the database.
//
// The document (SessionMailJson), every member name compared exactly:
//     {"domain": {"name": "<domain>",            required, is_valid_domain
//                 "mbox_quota": <int64>,           optional, -1 (none) or >= 0
//                 "mbox_quota_unit": "B|KB|MB|GB|TB",  optional, "B"
//                 "dom_aliases": ["<domain>", ...],    required, may be empty
//                 "mails": [{"name": "<mailname>",     required, is_valid_mailname
//                            "mbox_quota": ..., "mbox_quota_unit": ...,
//                            "aliases": ["<mailname>", ...]}, ...]}}  required
// Unknown members are skipped, at any level (nested at most JSON_MAX_DEPTH
// deep). A member given twice is read twice into the same place: the later
// one wins. A broken constraint is code 23 with the constraint's text, a
// missing required member code 14, syntax errors the codes of JsonReader.h.
// Names are folded to lower case after the read (the fold of
// foundation/names/MailNames.h) and quotas converted to bytes; a quota whose
// conversion overflows 64 bits is an invalid quota (code 23, "Domain quota
// value is out of bounds" or "Mailbox quota value is out of bounds").
//
// Reporting: the procedural functions here throw nothing; they return
// their codes and log through halvo_log (LOG_ERR, LOG_WARNING). The record
// and its arrays are allocated with the default JSON allocator. Not
// thread-safe: the record and the text buffer are process-wide.

#include <mysql.h>
#include <stdint.h>
#include <stdio.h>

#include "tools/split/json/JsonReader.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SessionMailDbMail {
    // Null when filled from options.
    const char *size_unit;
    // Bytes after a read; -1 none (the domain's default applies).
    int64_t quota;
    const char *name;
    size_t alias_count;
    size_t alias_capacity;
    const char **aliases;
} SessionMailDbMail;

// The texts point into the module's text buffer (after a read) or into the
// SessionMailData strings (after storeFromOptions); arrays are counted, not
// terminated.
typedef struct SessionMailDb {
    const char *size_unit;
    size_t domain_alias_count;
    size_t domain_alias_capacity;
    const char **domain_aliases;
    // Bytes after a read; -1 none (unlimited).
    int64_t quota;
    const char *domain_name;
    size_t mail_count;
    size_t mail_capacity;
    SessionMailDbMail *mails;
} SessionMailDb;

// Results of session_mail_db_read besides 0 and the JSON codes 2 to 24.
enum {
    SESSION_MAIL_DB_NOTHING_WAITING = -1,
    SESSION_MAIL_DB_ALREADY_READ = -2,
    SESSION_MAIL_DB_INPUT_FAILED = -3,
};

// Size units, compared exactly: B 1, KB 1024, MB 1048576, GB 1073741824,
// TB 1099511627776; 0 for any other name (and for null).
int64_t size_unit_multiplier(const char *unit);
int is_valid_size_unit(const char *unit);
// >= 0 or exactly -1.
int is_valid_quota(int64_t quota);
// quota times the unit's multiplier into *bytes; 0 when the product does
// not fit 64 bits or the unit is invalid (*bytes untouched), else 1.
int quota_in_bytes(int64_t quota, const char *unit, int64_t *bytes);

// Reads one document from stream to its end. With probe, it first waits
// at most one microsecond for the stream's descriptor to become readable
// and returns -1 (no message) when it does not. Returns 0; -2 when a record
// or a text buffer exists already; -3 when the input cannot be read or
// memory runs out; or the JSON code of a refused document. Every failure
// but -1 is logged at LOG_ERR and leaves neither record nor buffer.
int session_mail_db_read(FILE *stream, int probe);

// The process-wide record, created empty on first use; null when it cannot
// be allocated.
SessionMailDb *session_mail_db_instance(void);
// Frees the record, its arrays and the text buffer; afterwards there is
// none of either.
void session_mail_db_free(void);

// The schema readers over a reader positioned at the document (the top
// level), the domain object, one mail object, and the three arrays. Each
// returns the reader's error code, 0 when well. They allocate through the
// reader's allocator.
int session_mail_db_parse(JsonReader *reader, SessionMailDb *db);
int session_mail_db_parse_domain(JsonReader *reader, SessionMailDb *db);
int session_mail_db_parse_mail(JsonReader *reader, SessionMailDbMail *mail);
int session_mail_db_parse_domain_aliases(JsonReader *reader, SessionMailDb *db);
int session_mail_db_parse_mail_aliases(JsonReader *reader, SessionMailDbMail *mail);
int session_mail_db_parse_mails(JsonReader *reader, SessionMailDb *db);

// The lookups (the connection is not used): 0 with a new null-terminated
// array of copies in *out (free it with strarray_free), or null there;
// -1 after "Session mail DB info is not filled in call to <function>().
// Probably a programming error." when there is no record.
// The aliases of domain when it is the record's domain.
int get_domaliases_by_domain(MYSQL *connection, char ***out, const char *domain);
// The names of the mail records, when domain is the record's domain.
int get_mailnames_by_domain(MYSQL *connection, char ***out, const char *domain);
// The aliases of the first mail record of that name, when domain is the
// record's domain.
int get_aliases_by_mailname(MYSQL *connection, char ***out, const char *mailname,
                            const char *domain);
// A new copy of the record's domain name in *out when alias is one of its
// domain aliases, else null.
int get_domain_by_domainalias(MYSQL *connection, char **out, const char *alias);

// Gives every mail record without a quota of its own (-1) the quota with
// set_mbox_quota; the others are left alone. 1 success; 0 with no record,
// for a domain other than the record's ("Session mail DB info is invalid,
// expected one for domain '%s', got '%s'") or at the first mailbox that
// fails ("Unable to set default mbox quota for domain '%s' (processing
// '%s')").
int store_default_mbox_quota(const char *domain, int64_t quota);
// The mailbox gets the record's (the domain's) quota: set_mbox_quota's
// result. The domain is not compared. With no record (a command that takes
// its quota from its options and read no document, such as --add-mailname
// with a negative --disk-quota) no domain quota is known, and the mailbox
// gets none: set_mbox_quota with -1.
int rm_mbox_quota(const char *domain, const char *mailname);

// Fills the library's seam with the six functions above; from then on the
// library's lookups and default-quota operations answer from the session
// record (or log "not filled" while there is none). Idempotent.
void session_mail_db_serve_lookups(void);

#ifdef __cplusplus
}
#endif

#endif
