#ifndef HALVO_FOUNDATION_SYSLIB_PANEL_DB_INTERNAL_H
#define HALVO_FOUNDATION_SYSLIB_PANEL_DB_INTERNAL_H

// Helpers shared by the source files of the panel-database access; not for
// callers of the library.

#include <errno.h>
#include <stdlib.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/mariadb_library.h"
#include "foundation/syslib/panel_db.h"

namespace halvo {
namespace paneldb {

// Statements and static results are built in buffers of this size.
constexpr size_t kBufferSize = 4096;

// What a statement that cannot be built reports.
constexpr char kNoStatement[] = "Unable to create database query";

// The connection of panel_db_share_connection, or null.
MYSQL *shared_connection();

// What the lookups of panel_db_mail_data.cpp read while a connection is
// shared.
struct LookupCache {
    // The rows of a lookup by domain (keyed by its statement) that the
    // whole-table read could not tell: each read once per domain name as
    // given.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> lists;
    // (mailname, alias) rows of a domain that the whole-table read could not
    // tell; not usable when they could not be read or hold a name that the
    // plain comparison cannot match. The items view the domain's stored
    // result.
    struct MailAliases {
        bool usable = false;
        std::vector<std::pair<std::string_view, std::string_view>> items;
        std::unique_ptr<MYSQL_RES, StoredResultFree> result;
    };
    std::map<std::string, MailAliases, std::less<>> mailAliases;
    // Whole-table reads by statement; null for one that failed.
    std::map<std::string, std::unique_ptr<RowGroups>> grouped;
    // Whole-table reads under way on connections of their own
    // (panel_db_read_ahead), until they are asked for; the end of the cache
    // waits for them.
    std::map<std::string, std::future<std::unique_ptr<RowGroups>>> ahead;
    // The groups of a whole-table read keyed by a name, by the name folded
    // to lower case; usable only when every key is plain (see plain_name in
    // panel_db.cpp). A folded name that two keys share maps to null.
    struct FoldedGroups {
        bool usable = false;
        // The folded names one after the other, and the groups by them in
        // byte order.
        std::string names;
        std::vector<std::pair<std::string_view, const CachedGroup *>> byName;
    };
    std::map<std::string, FoldedGroups, std::less<>> folded;
    // name_group's last answer for a statement: the name asked for, whether
    // the groups could tell, and the name's group (null when none).
    struct LastName {
        const char *statement;
        std::string name;
        bool told;
        const CachedGroup *group;
    };
    std::vector<LastName> lastNames;
};
extern LookupCache *lookup_cache;

// The given connection, the shared one, or one of its own that it closes at
// the end of the scope (keeping errno, which a report may already have
// used).
class ConnectionScope {
public:
    explicit ConnectionScope(MYSQL *given) : handle_(given), owned_(false)
    {
        if (handle_ == nullptr)
            handle_ = shared_connection();
        if (handle_ == nullptr) {
            handle_ = panel_db_connection();
            owned_ = handle_ != nullptr;
        }
    }
    // The same, reporting `missing` through the error routine (with
    // status) when there is none.
    ConnectionScope(MYSQL *given, int status, const char *missing) : ConnectionScope(given)
    {
        if (handle_ == nullptr)
            emit_error_message(status, 0, "%s", missing);
    }
    ~ConnectionScope()
    {
        if (owned_) {
            int saved = errno;
            halvo::mariadb().mysql_close(handle_);
            errno = saved;
        }
    }
    ConnectionScope(const ConnectionScope &) = delete;
    ConnectionScope &operator=(const ConnectionScope &) = delete;

    MYSQL *get() const { return handle_; }

private:
    MYSQL *handle_;
    bool owned_;
};

struct FreeText {
    void operator()(char *text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// panel_db_escape on a connection that is open.
inline Text escaped(MYSQL *connection, const char *text)
{
    return Text(panel_db_escape(connection, text));
}

// Formats a statement into a buffer of kBufferSize; false when it would
// not fit.
bool build_statement(char *statement, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Formats a statement of escaped texts; false when one of them is null
// (there was no name to escape) or the statement would not fit.
template <typename... Texts>
bool build_escaped_statement(char *statement, const char *format, const Texts &...texts)
{
    if (!(static_cast<bool>(texts) && ...))
        return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return build_statement(statement, format, texts.get()...);
#pragma GCC diagnostic pop
}

// Escapes each of the names on connection and formats the statement with
// them into a buffer of kBufferSize; false when a name is null or the
// statement would not fit.
template <typename... Names>
bool escaped_statement(char *statement, MYSQL *connection, const char *format, Names... names)
{
    return build_escaped_statement(statement, format, escaped(connection, names)...);
}

// Reports a database failure through the error routine with errno cleared
// first: the client library leaves errno values of its own behind (EAGAIN
// of its socket reads) that have nothing to do with the failure, and the
// routine would print them as a system error.
void report_failure(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// What the first row of a statement gave; VALUE_UNBUILT: the statement
// could not be built (and that was reported).
enum ValueState { VALUE_UNBUILT = -2, VALUE_FAILED = -1, VALUE_NONE = 0, VALUE_FOUND = 1, VALUE_NULL = 2 };

// Runs statement and copies column of its first row (at most
// kBufferSize - 1 bytes) into value, which is empty for no row and for SQL
// NULL.
ValueState first_value(MYSQL *connection, const char *statement, unsigned column, char *value);

// first_value of the first column of the statement of the escaped names; a
// statement that cannot be built is reported (kNoStatement) and leaves
// value as it was.
template <typename... Names>
ValueState escaped_first_value(MYSQL *connection, char *value, const char *format, Names... names)
{
    char statement[kBufferSize];
    if (!escaped_statement(statement, connection, format, names...)) {
        report_failure(0, "%s", kNoStatement);
        return VALUE_UNBUILT;
    }
    return first_value(connection, statement, 0, value);
}

} // namespace paneldb
} // namespace halvo

#endif
