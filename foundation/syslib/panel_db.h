#ifndef HALVO_FOUNDATION_SYSLIB_PANEL_DB_H
#define HALVO_FOUNDATION_SYSLIB_PANEL_DB_H

// The panel's MySQL database "oxa" on localhost, user "admin", through the
// socket MYSQL_SOCKET of /etc/oxa/oxa.conf; the password is the first line
// of /etc/oxa/.oxa.shadow, read at each connection and never kept, logged or
// printed (the connections of one panel_db_read_ahead share one read, wiped
// once the call has returned and each of its threads has tried to connect).
//
// Every query takes an optional connection: given one, it is used and left
// open; given null, it uses the shared connection (panel_db_share_connection)
// or, when there is none, opens its own (panel_db_connection) and closes it
// before it returns. Every value from a caller is escaped on that
// connection before it goes into a statement; statements longer than 4095
// characters are refused.
//
// Results: lists are new null-terminated arrays of texts (free them with
// strarray_free), null when there was no row; SQL NULL values are left out
// of lists. The value queries return a static buffer of 4096 bytes, one per
// function, overwritten by its next call; an SQL NULL reads as an empty text.

#include <mysql.h>
#include <stddef.h>

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/syslib/large_buffer.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define PANEL_DB_PASSWORD_FILE "/etc/oxa/.oxa.shadow"

// ------------------------------------------------------------ connection ---

// Reads the password and connects; on failure null and the reason in error
// ("Unable to open admin password file: ...", "Unable to read admin password
// file: ..." with the system's reason or "file is empty", "Unable to
// initialize MySQL connection structure: ...", "Unable to connect to Halvo
// Database: <client error>").
MYSQL *panel_db_connect(char *error, size_t error_size);
// panel_db_connect, then "SET NAMES utf8mb4". A failure of that statement is
// written into error ("DB error (set names query) <number>: <text>") and the
// connection is still returned, with its error number set.
MYSQL *panel_db_connect_utf8(char *error, size_t error_size);
// panel_db_connect_utf8, refusing (closing) a connection whose error number
// is set.
MYSQL *panel_db_try_connect(char *error, size_t error_size);
// panel_db_try_connect; on failure the reason goes through the error routine
// (status 0) and the result is null. Close the connection with mysql_close
// (halvo::mariadb().mysql_close, mariadb_library.h, where the caller does
// not link the client library itself).
MYSQL *panel_db_connection(void);

// Makes connection the one that every function given none uses, until it
// is called again (null: each opens its own again). The caller keeps the
// connection open meanwhile and closes it; a run of many lookups so costs one
// connection instead of one each. Results must have been stored
// (mysql_store_result) before a lookup runs on it.
void panel_db_share_connection(MYSQL *connection);

// A new copy of text escaped for a MySQL string literal, null for a null
// text. Without a connection one is opened for it ("Unable to connect to
// mysql database" and null when that fails).
char *panel_db_escape(MYSQL *connection, const char *text);

// The first 4096 bytes of the password file without one trailing newline,
// in a static buffer; a file that cannot be opened or read ends the process.
const char *panel_admin_password(void);

// ---------------------------------------------------------------- lookups ---
// 0 on success, -1 on failure (logged through halvo_log at LOG_ERR). While
// stdin domain data is read (stdin_data.h) they answer from it and leave the
// database alone. The four lookups of mail data below go through the seam of
// panel_data_seam.h: once a program has filled it they answer from what it
// filled in, and neither stdin nor the database is asked. (The three sources
// serve through one interface, panel_db_mail_data.h.)

// The first column of every row of statement, into *rows.
int panel_db_query_list(MYSQL *connection, const char *statement, char ***rows);
// The domain aliases of domain.
int get_domain_aliases(MYSQL *connection, char ***aliases, const char *domain);
// The mailnames of domain.
int get_domain_mailnames(MYSQL *connection, char ***mailnames, const char *domain);
// The mail aliases of mailname@domain.
int get_mailname_aliases(MYSQL *connection, char ***aliases, const char *mailname,
                         const char *domain);
// A new copy of the name of the domain that owns the domain alias, or null.
int get_domain_by_alias(MYSQL *connection, char **domain, const char *alias);

// ----------------------------------------------------------- value queries ---
// Failures are reported through the error routine (status 0) and give null
// (or the failure result named). Domain ids are texts as the panel stores
// them.

// dom_id of the domain alias; null when there is none.
const char *get_do_id_by_alias(const char *alias, MYSQL *connection);
// dns_zone_id of the domain; empty when there is none.
const char *get_ip_address(const char *domain_id, MYSQL *connection);
// The value of the limit in the domain's limit set; empty when none.
const char *get_domain_limit(const char *domain_id, const char *limit_name, MYSQL *connection);
// The value of parameter of the domain's service of that type; empty when none.
const char *get_domain_service_param(const char *domain_id, const char *service_type,
                                     const char *parameter, MYSQL *connection);
// dom_param val of the domain; empty when none.
const char *get_dom_param(const char *domain_id, const char *parameter, MYSQL *connection);
// The mailServer setting of service node 1; empty when none.
const char *get_mail_server_setting(const char *name, MYSQL *connection);
// misc val of parameter; empty when none.
const char *get_misc_param(const char *parameter, MYSQL *connection);
// htype of the domain; empty when none.
const char *get_domain_htype(const char *domain_id, MYSQL *connection);
// The e-mail address of the domain's client, or the misc parameter
// admin_email when the client has none; null when neither is there.
const char *get_client_email(const char *domain_id, MYSQL *connection);
// The id of the domain's client, 0 when there is none, -1 on failure. The
// connection is required.
long get_client_id(const char *domain_id, MYSQL *connection);
// The domain's status into *status: 0; -1 query failure, -2 no such domain,
// -3 a status that is no unsigned number. The connection is required.
int get_domain_status(const char *domain_id, unsigned int *status, MYSQL *connection);
// The largest id of table plus 1 (1 for an empty table); 0 on failure.
long get_next_id(const char *table, MYSQL *connection);
// id of the domain with the ASCII form of name; null when missing_allowed
// and there is none, else a missing domain ends the process, as do a failed
// IDN conversion and a failed query.
const char *get_dom_id(const char *name, int missing_allowed, MYSQL *connection);
const char *get_dom_id_required(const char *name, MYSQL *connection);
// The domain's name as stored, lower-cased; null when there is none. A
// connection or query failure ends the process.
const char *find_domain_name(const char *name, MYSQL *connection);
// 1 when the domain's DNS zone has an A or CNAME record for a host that
// begins with "www." and the domain has no subdomain "www"; 0 otherwise; -1
// on failure.
int needs_www_subdomain(const char *domain_id, MYSQL *connection);
// Column 0 of the first row of statement; empty when there is no row.
const char *panel_db_query_value(const char *statement, MYSQL *connection);

// ---------------------------------------------------------------- changes ---
// 0, or -1 after a report through the error routine.

// Deletes the Parameters rows of id and parameter (and value, unless null).
int delete_domain_service_param(const char *id, const char *parameter, const char *value,
                                MYSQL *connection);
int delete_dom_param(const char *domain_id, const char *parameter, MYSQL *connection);
int delete_misc_param(const char *parameter, MYSQL *connection);
// Inserts or replaces the misc row (with a null value only the parameter).
int set_misc_param(const char *parameter, const char *value, MYSQL *connection);

#ifdef __cplusplus
}

// The list forms of the lookups above, given no connection: the items in
// the order of the lookup, empty when there are none. A lookup that fails
// (a lost connection, a refused statement) throws std::runtime_error with
// the text it logged ("Unable to get domain aliases from database for:
// <domain>", "Unable to get mailnames from domain: <domain>", "Unable to
// get aliases for mailname: <mailname>@<domain>"): records built from an
// empty answer would silently lack the ones it hid. While the seam of
// panel_data_seam.h is filled, its failures read as no rows (after their
// log line), as before.
std::vector<std::string> domainAliasList(const std::string &domain);

namespace halvo {
namespace paneldb {

std::vector<std::string> domainMailnames(const std::string &domain);
std::vector<std::string> mailnameAliases(const std::string &mailname, const std::string &domain);

// One column value of a cached row, its bytes in the text of the read; null
// for SQL NULL (text empty then). A column value of the server is shorter
// than 4 GiB.
struct CachedValue {
    const char *data;
    uint32_t size;
    bool null;

    std::string_view text() const { return std::string_view(data, size); }
};

// One row of a whole-table read: the values of the columns after the key.
class CachedRow {
public:
    CachedRow(const CachedValue *values, size_t size) : values_(values), size_(size) {}
    size_t size() const { return size_; }
    const CachedValue &operator[](size_t column) const { return values_[column]; }
    const CachedValue *begin() const { return values_; }
    const CachedValue *end() const { return values_ + size_; }

private:
    const CachedValue *values_;
    size_t size_;
};

// The rows of one key of a whole-table read, in the order of the statement.
class CachedGroup {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CachedRow;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CachedRow;

        iterator(const CachedValue *values, size_t width, size_t row) : values_(values), width_(width), row_(row) {}
        CachedRow operator*() const { return CachedRow(values_ + row_ * width_, width_); }
        iterator &operator++()
        {
            row_++;
            return *this;
        }
        bool operator==(const iterator &other) const { return row_ == other.row_; }
        bool operator!=(const iterator &other) const { return row_ != other.row_; }

    private:
        const CachedValue *values_;
        size_t width_;
        size_t row_;
    };

    CachedGroup(const CachedValue *values, size_t width, size_t rows) : values_(values), width_(width), rows_(rows) {}
    size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    CachedRow operator[](size_t row) const { return CachedRow(values_ + row * width_, width_); }
    CachedRow front() const { return (*this)[0]; }
    iterator begin() const { return iterator(values_, width_, 0); }
    iterator end() const { return iterator(values_, width_, rows_); }

private:
    const CachedValue *values_;
    size_t width_;
    size_t rows_;
};

// The groups of a whole-table read by their key, in the order of keyBefore:
// one block, so that a read ends in a few frees however many keys it has.
class CachedGroups {
public:
    using value_type = std::pair<std::string_view, CachedGroup>;
    using Entries = std::vector<value_type, halvo::LargeBufferAllocator<value_type>>;
    using const_iterator = Entries::const_iterator;

    // The order of the keys: the shorter first, keys of one length in byte
    // order. Numbers in their shortest form so come in the order of their
    // values, as the statements of the whole-table reads give their keys.
    static bool keyBefore(std::string_view a, std::string_view b)
    {
        return a.size() < b.size() || (a.size() == b.size() && a < b);
    }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    // The key's group, or end().
    const_iterator find(std::string_view key) const;
    size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    // The key's group; std::out_of_range when there is none.
    const CachedGroup &at(std::string_view key) const;

    // Takes the groups, each key once, in the order of keyBefore.
    void assign(Entries entries) { entries_ = std::move(entries); }

private:
    Entries entries_;
};

// Frees a stored result of the client library.
struct StoredResultFree {
    void operator()(MYSQL_RES *result) const;
};

// The rows of a statement whose first column is a key, grouped by the key's
// text in the order the statement gives them. Rows with a NULL key are left
// out (no key equals NULL). The keys and values lie in one text, so a read
// holds little more than their bytes and ends in a few frees.
struct RowGroups {
    // The names of the columns after the key.
    std::vector<std::string> columns;
    CachedGroups groups;
    // Whether every key is a decimal number in its shortest form, so that
    // a numeric comparison with a number matches exactly the key of the
    // same digits.
    bool decimalKeys = true;
    // The values of every row, the rows of one key next to each other, and
    // the bytes of the keys and values.
    std::vector<CachedValue, halvo::LargeBufferAllocator<CachedValue>> values;
    halvo::LargeBlocks text{65536};
};

// The rows of statement (a whole table, read in one statement instead of a
// statement per key), read once on the shared connection while a connection
// is shared (panel_db_share_connection) and kept until it ends. Null when
// none is shared or the statement fails; the caller then sends its own
// statement per key.
const RowGroups *panel_db_grouped_rows(const std::string &statement);

// Starts the whole-table reads of statements side by side, each in a thread
// that opens a connection of its own, while the caller goes on; the server
// then works on them all at once. panel_db_grouped_rows of one of them waits
// for its read and takes it (or reads again on the shared connection when it
// failed, its connection among others). Only while a connection is shared;
// a read that cannot be started (the password file cannot be read, no
// thread) is left until it is asked for. Nothing is logged.
void panel_db_read_ahead(const std::vector<std::string> &statements);

// How a statement's rows were read.
enum RowsState { ROWS_STORED, ROWS_QUERY_FAILED, ROWS_STORE_FAILED };

// The rows one statement gave, stored whole, freed when they go.
class StoredRows {
public:
    StoredRows() = default;
    // Takes a stored result of the client library.
    explicit StoredRows(MYSQL_RES *result) : result_(result) {}

    // The next row (its columns, null for SQL NULL), null after the last.
    MYSQL_ROW next();
    // The lengths of the columns of the row next() gave last.
    const unsigned long *lengths() const;
    unsigned columns() const;
    // The columns' descriptions (names), one per column.
    MYSQL_FIELD *fields() const;
    // Hands the stored result over; it is no longer freed here.
    MYSQL_RES *release() { return result_.release(); }

private:
    friend RowsState panel_db_query_rows(MYSQL *, const char *, size_t, StoredRows &);
    std::unique_ptr<MYSQL_RES, StoredResultFree> result_;
};

// Runs statement (its values escaped with panel_db_escape, or numbers) on
// an open connection and stores its rows into rows. Nothing is logged: the
// caller reports a failure with panel_db_error.
RowsState panel_db_query_rows(MYSQL *connection, const char *statement, StoredRows &rows);
// The same for the first length bytes of statement.
RowsState panel_db_query_rows(MYSQL *connection, const char *statement, size_t length, StoredRows &rows);
// Runs a statement without rows on an open connection; false when it
// failed (the reason in panel_db_error). Nothing is logged.
bool panel_db_run(MYSQL *connection, const char *statement);
bool panel_db_run(MYSQL *connection, const char *statement, size_t length);
// Reads and drops the rows a statement of panel_db_run gave back, if any
// (rows left unread refuse every later statement on the connection); then
// the count that the statement reports: the first number that is not 0 in
// its information text, else the number of rows it changed.
long panel_db_changed_rows(MYSQL *connection);
// The length bytes of text escaped for a string literal by the rules of the
// connection's character set, into escaped; false when the text cannot be
// escaped in that character set.
bool panel_db_escape_text(MYSQL *connection, const char *text, size_t length, std::string &escaped);
// The client library's number and text for the connection's last failure.
unsigned panel_db_errno(MYSQL *connection);
const char *panel_db_error(MYSQL *connection);
// Closes a connection of panel_db_connection, keeping errno (which a
// report may already have used).
void panel_db_close(MYSQL *connection);

// The whole-table statements of the lookups of a domain's mailnames and of
// their aliases (domainMailnames, mailnameAliases and their C forms), the
// largest reads of the lookups, for panel_db_read_ahead.
std::vector<std::string> mail_lookup_tables();
// The same for the lookup of a domain's aliases (domainAliasList and its C
// form).
std::string domain_alias_lookup_table();

} // namespace paneldb
} // namespace halvo
#endif

#endif
