#ifndef HALVO_FOUNDATION_SYSLIB_PANEL_DB_MAIL_DATA_H
#define HALVO_FOUNDATION_SYSLIB_PANEL_DB_MAIL_DATA_H

// The panel's mail data (a domain's aliases, its mailnames, a mailname's
// mail aliases, the domain of a domain alias) behind one interface, served
// by one of three sources:
//   - the split tools' session document, once a program has filled the seam
//     of panel_data_seam.h;
//   - else the stdin domain lines of stdin_data.h, while they are read;
//   - else the panel database, with the whole-table reads of a shared
//     connection (panel_db_share_connection).
// A program settles its source at its start (the split tools fill the seam,
// --use-stdin-instead-db reads the lines); mail_data() reads that choice in
// this one place, so that emptying the seam or dropping the lines again
// brings the database back.
//
// Every lookup gives its rows in the order of the source, or a failure that
// it has already logged: a failed query is never "no rows". The C entries
// of panel_db.h and their list forms are thin calls of these.
//
// Not for callers of the library: they use panel_db.h.

#include <mysql.h>

#include <string>
#include <vector>

namespace halvo {
namespace paneldb {

// What one lookup gave: its rows, or a failure.
struct LookupRows {
    bool failed = false;
    std::vector<std::string> rows;

    static LookupRows failure() { return LookupRows{true, {}}; }
};

class MailData {
public:
    virtual ~MailData() = default;

    // The database sources ask on connection when one is given (see
    // panel_db.h); the others leave it alone.
    virtual LookupRows domainAliases(MYSQL *connection, const char *domain) = 0;
    virtual LookupRows domainMailnames(MYSQL *connection, const char *domain) = 0;
    virtual LookupRows mailnameAliases(MYSQL *connection, const char *mailname, const char *domain) = 0;
    // At most one row: the domain that owns the alias.
    virtual LookupRows domainByAlias(MYSQL *connection, const char *alias) = 0;

    // Whether the list forms of panel_db.h throw on a failure of this
    // source. The session document reads what it was not given as no rows
    // (after its log line).
    virtual bool listFormsThrow() const { return true; }
};

// The source that serves now.
MailData &mail_data();

} // namespace paneldb
} // namespace halvo

#endif
