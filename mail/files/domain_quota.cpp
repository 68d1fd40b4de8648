/*
 * Brings quota numbers to mailboxes: the work ends in set_mbox_quota, and the panel database only
 * tells which mailboxes or which limit to use. Both database paths keep one order: the seam first,
 * then connect, escape the domain on that connection, format the statement into a fixed buffer,
 * store the rows and act on them. One path spreads a number given by the caller over a domain's
 * mailnames, and three thin functions forward to it; the other looks up a limit and applies it to
 * a single mailbox. Connections and texts sit in unique_ptr, so an early return releases them.
 */
#include "mail/files/domain_quota.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/idn_proc.h"
#include "foundation/syslib/panel_data_seam.h"
#include "foundation/syslib/panel_db.h"
#include "mail/files/mbox_quota.h"

namespace {

constexpr size_t kStatementBuffer = 4096;

struct FreeText {
    void operator()(char *text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

struct CloseConnection {
    void operator()(MYSQL *connection) const { halvo::paneldb::panel_db_close(connection); }
};
using Connection = std::unique_ptr<MYSQL, CloseConnection>;

// The panel database connection, or null after "unable to connect to MySQL".
Connection connect_panel()
{
    Connection connection(panel_db_connection());
    if (!connection) {
        errno = 0;
        emit_error_message(0, 0, "unable to connect to MySQL");
    }
    return connection;
}

// The database's own failure: errno is cleared, the client library leaves
// values of its own behind that have nothing to do with it.
void report_database(MYSQL *connection, const char *format)
{
    errno = 0;
    emit_error_message(0, 0, format, halvo::paneldb::panel_db_error(connection));
}

// A whole decimal 64-bit number (optional sign); false for anything else.
bool read_number(const char *text, int64_t *value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    const long long number = strtoll(text, &end, 10);
    // strtoll skips leading blanks by itself, so a leading space or tab is tested here. errno,
    // cleared before the call, shows a value out of range, and *end a tail: "12k" stops at "k" and
    // is refused, as is a lone "-", where nothing is converted.
    if (errno != 0 || *end != '\0' || text[0] == ' ' || text[0] == '\t')
        return false;
    *value = number;
    return true;
}

// The attribute has the compiler check the arguments against the format; GCC accepts it in this
// position on a declaration but not on a definition, hence the two.
bool format_statement(char *statement, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool format_statement(char *statement, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(statement, kStatementBuffer, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, so 4096 or more means it was cut: 4095
    // characters and the final null just fit. Callers must not send a statement after false, since
    // its end may be missing.
    return length >= 0 && static_cast<size_t>(length) < kStatementBuffer;
}

}  // namespace

extern "C" char *panel_escape_domain(MYSQL *connection, const char *domain)
{
    // The conversion comes before the escaping, so names are compared in ACE form: "münchen.de" is
    // looked up as "xn--mnchen-3ya.de". The caller owns the returned text and releases it with
    // free, as Text does.
    Text ace(idn_toascii(domain));
    if (!ace) {
        errno = 0;  // the conversion's own code says why; errno means nothing here
        emit_error_message(0, 0, "idn_toascii(%s) failed: %s", domain, idn_error_text(idn_last_error));
        return nullptr;
    }
    return panel_db_escape(connection, ace.get());
}

extern "C" int set_default_mbox_quota(const char *domain, int64_t quota)
{
    if (const PanelDataSeam *seam = panel_data_seam())
        return seam->store_default_mbox_quota(domain, quota);
    Connection connection = connect_panel();
    if (!connection)
        return 0;
    Text escaped(panel_escape_domain(connection.get(), domain));
    if (!escaped)
        return 0;
    char statement[kStatementBuffer];
    if (!format_statement(statement,
                          "SELECT m.mail_name, m.mbox_quota FROM mail m, domains d"
                          " WHERE d.id = m.dom_id AND d.name='%s' ",
                          escaped.get())) {
        errno = 0;
        emit_error_message(0, 0, "domain name is too long to fit query buffer");
        return 0;
    }
    halvo::paneldb::StoredRows rows;
    if (halvo::paneldb::panel_db_query_rows(connection.get(), statement, rows) != halvo::paneldb::ROWS_STORED) {
        report_database(connection.get(), "Unable to query mailnames: %s");
        return 0;
    }
    while (MYSQL_ROW row = rows.next()) {
        int64_t own_quota = 0;
        // A mailbox with a number of its own is left alone: "1048576" or "0" is skipped, while
        // "-1", NULL or an unreadable text falls through and takes the quota.
        if (row[0] == nullptr || (read_number(row[1], &own_quota) && own_quota != -1))
            continue;
        if (!set_mbox_quota(domain, row[0], quota)) {
            emit_error_message(0, 0, "unable to set default mbox quota for domain '%s' (processing '%s')",
                               domain, row[0]);
            return 0;
        }
    }
    return 1;
}

extern "C" int set_domain_mbox_quota(const char *domain, int64_t quota)
{
    return set_default_mbox_quota(domain, quota);
}

extern "C" int remove_default_mbox_quota(const char *domain)
{
    return set_default_mbox_quota(domain, -1);
}

extern "C" int remove_domain_mbox_quota(const char *domain)
{
    return set_default_mbox_quota(domain, -1);
}

extern "C" int get_domain_quota_info(const char *domain, const char *mailname)
{
    if (const PanelDataSeam *seam = panel_data_seam())
        return seam->mailbox_domain_quota(domain, mailname);
    Connection connection = connect_panel();
    if (!connection)
        return 0;
    Text escaped(panel_escape_domain(connection.get(), domain));
    if (!escaped)
        return 0;
    char statement[kStatementBuffer];
    if (!format_statement(statement, "SELECT id, webspace_id FROM domains WHERE name='%s'", escaped.get())) {
        errno = 0;
        emit_error_message(0, 0, "domain name is too long to fit query buffer");
        return 0;
    }
    halvo::paneldb::StoredRows rows;
    // Only ROWS_STORED goes on to the rows; the two failures differ just in their message.
    switch (halvo::paneldb::panel_db_query_rows(connection.get(), statement, rows)) {
    case halvo::paneldb::ROWS_STORED:
        break;
    case halvo::paneldb::ROWS_QUERY_FAILED:
        report_database(connection.get(), "Unable to query domain ID: %s");
        return 0;
    case halvo::paneldb::ROWS_STORE_FAILED:
        report_database(connection.get(), "Unable to get domain ID query result: %s");
        return 0;
    }
    MYSQL_ROW row = rows.next();
    if (row == nullptr || row[0] == nullptr) {
        errno = 0;
        emit_error_message(0, 0, "No such domain %s", domain);
        return 0;
    }
    // A subscription's domains share the limits of their webspace; a
    // domain of its own (webspace 0, or none stored) has its own.
    const char *webspace = row[1];
    // With id "12", webspace "7" gives owner "7", and webspace "0", "" or NULL gives "12".
    const std::string owner =
        webspace != nullptr && webspace[0] != '\0' && std::string(webspace) != "0" ? webspace : row[0];
    const char *limit = get_domain_limit(owner.c_str(), "mbox_quota", connection.get());
    if (limit == nullptr)
        return 0;
    // A limit that is no number counts as -1, no limit, whereas a null limit above ends the call
    // before any quota is written.
    int64_t quota = -1;
    if (!read_number(limit, &quota))
        quota = -1;
    // The limit has been turned into a number by now, so the connection can be closed before the
    // mailbox is worked on.
    connection.reset();
    return set_mbox_quota(domain, mailname, quota);
}
