// Access to the panel's MySQL database: connection, escaping, the lookups
// that the stdin domain data may replace, value queries and changes.

#include "foundation/syslib/panel_db.h"

#include <ctype.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/mariadb_library.h"
#include "foundation/syslib/panel_data_seam.h"
#include "foundation/syslib/panel_db_internal.h"
#include "foundation/syslib/stdin_data.h"
#include "foundation/syslib/str_util.h"

using halvo::paneldb::ConnectionScope;
using halvo::paneldb::Text;
using halvo::paneldb::ValueState;
using halvo::paneldb::build_statement;
using halvo::paneldb::escaped;
using halvo::paneldb::first_value;
using halvo::paneldb::kBufferSize;
using halvo::paneldb::report_failure;

namespace halvo {
namespace paneldb {

namespace {
MYSQL *shared = nullptr;
}

LookupCache *lookup_cache = nullptr;

MYSQL *shared_connection()
{
    return shared;
}

bool build_statement(char *statement, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(statement, kBufferSize, format, args);
    va_end(args);
    return length >= 0 && static_cast<size_t>(length) < kBufferSize;
}

void report_failure(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    errno = 0;
    emit_error_messagev(status, 0, format, args);
    va_end(args);
}

ValueState first_value(MYSQL *connection, const char *statement, unsigned column, char *value)
{
    value[0] = '\0';
    if (halvo::mariadb().mysql_real_query(connection, statement, strlen(statement)) != 0)
        return VALUE_FAILED;
    MYSQL_RES *result = halvo::mariadb().mysql_store_result(connection);
    if (result == nullptr)
        return VALUE_FAILED;
    ValueState state = VALUE_NONE;
    MYSQL_ROW row = halvo::mariadb().mysql_fetch_row(result);
    if (row != nullptr && column < halvo::mariadb().mysql_num_fields(result)) {
        if (row[column] == nullptr) {
            state = VALUE_NULL;
        } else {
            unsigned long length = halvo::mariadb().mysql_fetch_lengths(result)[column];
            if (length > kBufferSize - 1)
                length = kBufferSize - 1;
            memcpy(value, row[column], length);
            value[length] = '\0';
            state = VALUE_FOUND;
        }
    }
    halvo::mariadb().mysql_free_result(result);
    return state;
}

} // namespace paneldb
} // namespace halvo

namespace {

const char kDatabase[] = "oxa";
const char kUser[] = "admin";
const char kHost[] = "localhost";
// The password is the first line of the file, at most this many characters.
constexpr int kPasswordLineSize = 400;

const char kNoConnection[] = "Unable to connect to the mysql database\n";
const char kNoStatement[] = "Unable to create database query";

// Overwrites the password where it lay, also against the optimiser.
void wipe(char *buffer, size_t size)
{
    volatile char *byte = buffer;
    while (size-- > 0)
        *byte++ = '\0';
}

// How reading the password file ended.
enum class PasswordRead { Done, OpenFailed, ReadFailed };

// Reads up to size - 1 bytes of the password file with read(2) straight into
// buffer, which the caller wipes: no stdio buffer is left holding a copy.
// The text read is terminated; *length is its length. On failure errno
// tells why.
PasswordRead read_password_file(char *buffer, size_t size, size_t *length)
{
    *length = 0;
    buffer[0] = '\0';
    const int descriptor = open(PANEL_DB_PASSWORD_FILE, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return PasswordRead::OpenFailed;
    while (*length < size - 1) {
        const ssize_t got = read(descriptor, buffer + *length, size - 1 - *length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(descriptor);
            buffer[*length] = '\0';
            errno = error;
            return PasswordRead::ReadFailed;
        }
        if (got == 0)
            break;
        *length += static_cast<size_t>(got);
    }
    close(descriptor);
    buffer[*length] = '\0';
    return PasswordRead::Done;
}

char *copy_text(const char *text)
{
    size_t length = strlen(text);
    char *copy = static_cast<char *>(checked_malloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// A new copy of a null-terminated list; null for null.
char **copy_list(char *const *list)
{
    if (list == nullptr)
        return nullptr;
    size_t count = 0;
    while (list[count] != nullptr)
        count++;
    char **copy = static_cast<char **>(checked_malloc((count + 1) * sizeof(char *)));
    for (size_t index = 0; index < count; index++)
        copy[index] = copy_text(list[index]);
    copy[count] = nullptr;
    return copy;
}

bool list_contains(char *const *list, const char *text)
{
    if (list == nullptr || text == nullptr)
        return false;
    for (; *list != nullptr; list++)
        if (strcmp(*list, text) == 0)
            return true;
    return false;
}

bool stdin_domain_is(const StdinDomainData *data, const char *domain)
{
    return data->domain != nullptr && domain != nullptr && strcmp(data->domain, domain) == 0;
}

// Runs a change statement; false after it failed.
bool execute(MYSQL *connection, const char *statement)
{
    return halvo::mariadb().mysql_real_query(connection, statement, strlen(statement)) == 0;
}

} // namespace

// ------------------------------------------------------------ connection ---

extern "C" MYSQL *panel_db_connect(char *error, size_t error_size)
{
    char password[kPasswordLineSize];
    size_t length = 0;
    switch (read_password_file(password, sizeof password, &length)) {
    case PasswordRead::OpenFailed:
        snprintf(error, error_size, "Unable to open admin password file: %s", strerror(errno));
        return nullptr;
    case PasswordRead::ReadFailed:
        wipe(password, sizeof password);
        snprintf(error, error_size, "Unable to read admin password file: %s", strerror(errno));
        return nullptr;
    case PasswordRead::Done:
        break;
    }
    if (length == 0) {
        // Nothing failed: errno holds whatever an earlier call left there.
        snprintf(error, error_size, "Unable to read admin password file: %s", "file is empty");
        errno = 0;
        return nullptr;
    }
    // The first line is the password.
    char *line_end = strchr(password, '\n');
    if (line_end != nullptr)
        *line_end = '\0';

    // The client library is opened with the first connection.
    if (halvo::mariadb_library() == nullptr) {
        wipe(password, sizeof password);
        snprintf(error, error_size, "Unable to initialize MySQL connection structure: %s",
                 halvo::mariadb_library_error());
        errno = 0;
        return nullptr;
    }
    MYSQL *connection = halvo::mariadb().mysql_init(nullptr);
    if (connection == nullptr) {
        wipe(password, sizeof password);
        errno = ENOMEM;
        snprintf(error, error_size, "Unable to initialize MySQL connection structure: %s",
                 strerror(ENOMEM));
        return nullptr;
    }
    MYSQL *connected = halvo::mariadb().mysql_real_connect(connection, kHost, kUser, password, kDatabase, 0,
                                          conf_value(CONF_MYSQL_SOCKET), 0);
    wipe(password, sizeof password);
    if (connected == nullptr) {
        snprintf(error, error_size, "Unable to connect to Halvo Database: %s",
                 halvo::mariadb().mysql_error(connection));
        halvo::mariadb().mysql_close(connection);
        // The client's text is the reason; its errno is not.
        errno = 0;
        return nullptr;
    }
    return connection;
}

extern "C" MYSQL *panel_db_connect_utf8(char *error, size_t error_size)
{
    MYSQL *connection = panel_db_connect(error, error_size);
    if (connection == nullptr)
        return nullptr;
    if (halvo::mariadb().mysql_errno(connection) != 0) {
        halvo::mariadb().mysql_close(connection);
        return nullptr;
    }
    // utf8mb4, as the panel's tables are: "utf8" is MariaDB's three-byte
    // form, which sends every character beyond the Basic Multilingual Plane
    // as "?".
    static const char kSetNames[] = "SET NAMES utf8mb4";
    if (halvo::mariadb().mysql_real_query(connection, kSetNames, strlen(kSetNames)) != 0) {
        if (halvo::mariadb().mysql_errno(connection) != 0)
            snprintf(error, error_size, "DB error (%s) %u: %s", "set names query",
                     halvo::mariadb().mysql_errno(connection), halvo::mariadb().mysql_error(connection));
        else
            snprintf(error, error_size, "DB error (%s): unknown error", "set names query");
        errno = 0;
    }
    return connection;
}

extern "C" MYSQL *panel_db_try_connect(char *error, size_t error_size)
{
    MYSQL *connection = panel_db_connect_utf8(error, error_size);
    if (connection != nullptr && halvo::mariadb().mysql_errno(connection) != 0) {
        int saved = errno;
        halvo::mariadb().mysql_close(connection);
        errno = saved;
        return nullptr;
    }
    return connection;
}

extern "C" MYSQL *panel_db_connection(void)
{
    char error[4097] = "";
    MYSQL *connection = panel_db_try_connect(error, sizeof error);
    if (connection == nullptr)
        emit_error_message(0, 0, "%s", error);
    return connection;
}

extern "C" void panel_db_share_connection(MYSQL *connection)
{
    halvo::paneldb::shared = connection;
    delete halvo::paneldb::lookup_cache;
    halvo::paneldb::lookup_cache = connection != nullptr ? new halvo::paneldb::LookupCache() : nullptr;
}

namespace {

bool shortest_decimal(const std::string &text)
{
    if (text.empty() || (text[0] == '0' && text.size() > 1))
        return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

const halvo::paneldb::RowGroups *halvo::paneldb::panel_db_grouped_rows(const std::string &statement)
{
    if (lookup_cache == nullptr || shared == nullptr)
        return nullptr;
    const auto found = lookup_cache->grouped.find(statement);
    if (found != lookup_cache->grouped.end())
        return found->second.get();
    std::unique_ptr<RowGroups> &stored = lookup_cache->grouped[statement];
    if (halvo::mariadb().mysql_real_query(shared, statement.data(), statement.size()) != 0)
        return nullptr;
    MYSQL_RES *result = halvo::mariadb().mysql_store_result(shared);
    if (result == nullptr)
        return nullptr;
    const unsigned columns = halvo::mariadb().mysql_num_fields(result);
    if (columns == 0) {
        halvo::mariadb().mysql_free_result(result);
        return nullptr;
    }
    std::unique_ptr<RowGroups> read(new RowGroups());
    const MYSQL_FIELD *fields = halvo::mariadb().mysql_fetch_fields(result);
    for (unsigned column = 1; column < columns; column++)
        read->columns.emplace_back(fields[column].name, fields[column].name_length);
    // Rows of one key mostly follow each other: the group of the row before
    // is taken again without a search.
    auto group = read->groups.end();
    while (MYSQL_ROW row = halvo::mariadb().mysql_fetch_row(result)) {
        if (row[0] == nullptr)
            continue;
        const unsigned long *lengths = halvo::mariadb().mysql_fetch_lengths(result);
        if (group == read->groups.end() || std::string_view(row[0], lengths[0]) != group->first) {
            group = read->groups.try_emplace(std::string(row[0], lengths[0])).first;
            if (read->decimalKeys && !shortest_decimal(group->first))
                read->decimalKeys = false;
        }
        CachedRow values;
        values.reserve(columns - 1);
        for (unsigned column = 1; column < columns; column++) {
            if (row[column] == nullptr)
                values.push_back(CachedValue{std::string(), true});
            else
                values.push_back(CachedValue{std::string(row[column], lengths[column]), false});
        }
        group->second.push_back(std::move(values));
    }
    halvo::mariadb().mysql_free_result(result);
    stored = std::move(read);
    return stored.get();
}

extern "C" char *panel_db_escape(MYSQL *connection, const char *text)
{
    if (text == nullptr)
        return nullptr;
    if (connection == nullptr)
        connection = halvo::paneldb::shared_connection();
    MYSQL *own = nullptr;
    if (connection == nullptr) {
        own = panel_db_connection();
        if (own == nullptr) {
            emit_error_message(0, 0, "Unable to connect to mysql database\n");
            return nullptr;
        }
        connection = own;
    }
    size_t length = strlen(text);
    char *escaped_text = static_cast<char *>(checked_realloc(nullptr, length * 2 + 1));
    halvo::mariadb().mysql_real_escape_string(connection, escaped_text, text, length);
    if (own != nullptr)
        halvo::mariadb().mysql_close(own);
    return escaped_text;
}

extern "C" const char *panel_admin_password(void)
{
    static char password[4097];
    size_t length = 0;
    switch (read_password_file(password, sizeof password, &length)) {
    case PasswordRead::OpenFailed:
        emit_error_message(1, 0, "Unable to open admin password file");
        return nullptr;
    case PasswordRead::ReadFailed:
        wipe(password, sizeof password);
        emit_error_message(1, 0, "Unable to read admin password file");
        return nullptr;
    case PasswordRead::Done:
        break;
    }
    if (length > 0 && password[length - 1] == '\n')
        password[length - 1] = '\0';
    return password;
}

// ---------------------------------------------------------------- lookups ---

extern "C" int panel_db_query_list(MYSQL *connection, const char *statement, char ***rows)
{
    *rows = nullptr;
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        halvo_log(LOG_ERR, "Unable to connect to mysql database");
        return -1;
    }
    if (halvo::mariadb().mysql_real_query(handle, statement, strlen(statement)) != 0) {
        halvo_log(LOG_ERR, "Query error: %s", halvo::mariadb().mysql_error(handle));
        return -1;
    }
    MYSQL_RES *result = halvo::mariadb().mysql_store_result(handle);
    if (result == nullptr) {
        halvo_log(LOG_ERR, "Unable to get data from mysql database");
        return -1;
    }
    my_ulonglong count = halvo::mariadb().mysql_num_rows(result);
    char **list = nullptr;
    size_t used = 0;
    if (count > 0 && halvo::mariadb().mysql_num_fields(result) > 0) {
        list = static_cast<char **>(checked_malloc((count + 1) * sizeof(char *)));
        while (MYSQL_ROW row = halvo::mariadb().mysql_fetch_row(result)) {
            // SQL NULL is no name: such rows give no item.
            if (row[0] == nullptr)
                continue;
            unsigned long length = halvo::mariadb().mysql_fetch_lengths(result)[0];
            char *item = static_cast<char *>(checked_malloc(length + 1));
            memcpy(item, row[0], length);
            item[length] = '\0';
            list[used++] = item;
        }
        list[used] = nullptr;
        if (used == 0) {
            free(list);
            list = nullptr;
        }
    }
    halvo::mariadb().mysql_free_result(result);
    *rows = list;
    return 0;
}

namespace {

// The database half of the four lookups: escapes the one or two names, builds
// the statement from them and reads its first column into `rows`. Every
// failure is logged with `failure` (a format naming the same one or two
// names) and gives -1.
int query_name_list(MYSQL *connection, char ***rows, const char *statement_format,
                    const char *failure, const char *first, const char *second = nullptr)
{
    ConnectionScope scope(connection);
    if (scope.get() == nullptr) {
        halvo_log(LOG_ERR, failure, first, second);
        return -1;
    }
    Text first_name = escaped(scope.get(), first);
    Text second_name = second != nullptr ? escaped(scope.get(), second) : Text();
    char statement[kBufferSize];
    if (!first_name || (second != nullptr && !second_name) ||
        !build_statement(statement, statement_format, first_name.get(), second_name.get())) {
        halvo_log(LOG_ERR, "%s", kNoStatement);
        return -1;
    }
    if (panel_db_query_list(scope.get(), statement, rows) != 0) {
        halvo_log(LOG_ERR, failure, first, second);
        return -1;
    }
    return 0;
}

using halvo::paneldb::LookupCache;
using halvo::paneldb::lookup_cache;

// What the list lookups log when they fail, and what their list forms throw.
const char kAliasesFailure[] = "Unable to get domain aliases from database for: %s";
const char kMailnamesFailure[] = "Unable to get mailnames from domain: %s";
const char kMailAliasesFailure[] = "Unable to get aliases for mailname: %s@%s";

std::vector<std::string> list_items(char *const *list)
{
    std::vector<std::string> items;
    if (list != nullptr)
        for (; *list != nullptr; list++)
            items.emplace_back(*list);
    return items;
}

// A new null-terminated list of the items; null for none.
char **new_list(const std::vector<std::string> &items)
{
    if (items.empty())
        return nullptr;
    char **list = static_cast<char **>(checked_malloc((items.size() + 1) * sizeof(char *)));
    for (size_t index = 0; index < items.size(); index++)
        list[index] = copy_text(items[index].c_str());
    list[items.size()] = nullptr;
    return list;
}

// The list of the domain from the cache, or from query (into the cache
// when it works).
int cached_list(std::map<std::string, std::vector<std::string>> &lists, const char *domain, char ***rows,
                const std::function<int()> &query)
{
    const auto found = lists.find(domain);
    if (found != lists.end()) {
        *rows = new_list(found->second);
        return 0;
    }
    const int result = query();
    if (result == 0)
        lists[domain] = list_items(*rows);
    return result;
}

// Texts that the collation of the panel's names (utf8mb4_general_ci)
// compares as ASCII letters without case: no byte beyond ASCII, no trailing
// blank (which it ignores).
bool plain_name(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return text.empty() || text.back() != ' ';
}

bool same_plain_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string folded_name(const std::string &text)
{
    std::string folded(text);
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// Whole-table reads keyed by domain name, one statement each for every
// domain of the run.
const char kAliasesByDomain[] =
    "SELECT d.name, da.name FROM domain_aliases da, domains d WHERE da.dom_id = d.id ORDER BY da.id";
const char kMailnamesByDomain[] =
    "SELECT d.name, m.mail_name FROM mail m, domains d WHERE m.dom_id = d.id ORDER BY m.id";
const char kMailAliasesByDomain[] =
    "SELECT d.name, m.mail_name, ma.alias FROM mail_aliases ma, mail m, domains d"
    " WHERE ma.mn_id = m.id AND m.dom_id = d.id ORDER BY ma.id";

// The rows of the whole-table read (keyed by domain name) that the per-name
// statement "... AND d.name = '<name>' ORDER BY <the same column>" gives:
// true with *group null when no key matches. false when the read cannot
// tell: it failed, name or a key is not plain, or two keys fold alike.
bool name_group(const char *statement, const char *name, const std::vector<halvo::paneldb::CachedRow> **group)
{
    if (!plain_name(name))
        return false;
    auto found = lookup_cache->folded.find(statement);
    if (found == lookup_cache->folded.end()) {
        LookupCache::FoldedGroups &folded = lookup_cache->folded.emplace(statement, LookupCache::FoldedGroups()).first->second;
        if (const halvo::paneldb::RowGroups *read = halvo::paneldb::panel_db_grouped_rows(statement)) {
            folded.usable = true;
            for (const auto &entry : read->groups) {
                if (!plain_name(entry.first)) {
                    folded.usable = false;
                    folded.byName.clear();
                    break;
                }
                const auto added = folded.byName.emplace(folded_name(entry.first), &entry.second);
                if (!added.second)
                    added.first->second = nullptr;
            }
        }
        found = lookup_cache->folded.find(statement);
    }
    if (!found->second.usable)
        return false;
    const auto match = found->second.byName.find(folded_name(name));
    if (match == found->second.byName.end()) {
        *group = nullptr;
        return true;
    }
    *group = match->second;
    return match->second != nullptr;
}

// The first column's non-NULL values of the whole-table read for the domain
// into *rows (null for none); false when the read cannot tell.
bool name_group_list(const char *statement, const char *domain, char ***rows)
{
    const std::vector<halvo::paneldb::CachedRow> *group = nullptr;
    if (!name_group(statement, domain, &group))
        return false;
    std::vector<std::string> items;
    if (group != nullptr)
        for (const auto &row : *group)
            if (!row[0].null)
                items.push_back(row[0].text);
    *rows = new_list(items);
    return true;
}

// Reads the mail aliases of every mailname of the domain into the cache:
// the rows the statement of get_mailname_aliases gives, with their
// mailnames, from the whole-table read or else in one statement for the
// domain. false when that fails or a mailname is not plain.
bool cache_mail_aliases(const char *domain)
{
    LookupCache::MailAliases &rows = lookup_cache->mailAliases.emplace(domain, LookupCache::MailAliases()).first->second;
    rows.usable = false;
    const std::vector<halvo::paneldb::CachedRow> *group = nullptr;
    if (name_group(kMailAliasesByDomain, domain, &group)) {
        if (group != nullptr)
            for (const auto &row : *group) {
                if (row[0].null || row[1].null)
                    continue;
                if (!plain_name(row[0].text)) {
                    rows.items.clear();
                    return false;
                }
                rows.items.emplace_back(row[0].text, row[1].text);
            }
        rows.usable = true;
        return true;
    }
    ConnectionScope scope(nullptr);
    if (scope.get() == nullptr)
        return false;
    Text name = escaped(scope.get(), domain);
    char statement[kBufferSize];
    if (!name || !build_statement(statement,
                                  "SELECT m.mail_name, ma.alias FROM mail_aliases ma, mail m, domains d"
                                  " WHERE ma.mn_id = m.id AND m.dom_id = d.id AND d.name = '%s' ORDER BY ma.id",
                                  name.get()))
        return false;
    if (halvo::mariadb().mysql_real_query(scope.get(), statement, strlen(statement)) != 0)
        return false;
    MYSQL_RES *result = halvo::mariadb().mysql_store_result(scope.get());
    if (result == nullptr)
        return false;
    bool plain = halvo::mariadb().mysql_num_fields(result) == 2;
    while (MYSQL_ROW row = plain ? halvo::mariadb().mysql_fetch_row(result) : nullptr) {
        if (row[0] == nullptr || row[1] == nullptr)
            continue;
        const unsigned long *lengths = halvo::mariadb().mysql_fetch_lengths(result);
        std::string mailname(row[0], lengths[0]);
        if (!plain_name(mailname)) {
            plain = false;
            break;
        }
        rows.items.emplace_back(mailname, std::string(row[1], lengths[1]));
    }
    halvo::mariadb().mysql_free_result(result);
    rows.usable = plain;
    return plain;
}

}  // namespace

extern "C" int get_domain_aliases(MYSQL *connection, char ***aliases, const char *domain)
{
    if (const PanelDataSeam *seam = panel_data_seam())
        return seam->domain_aliases(connection, aliases, domain);
    *aliases = nullptr;
    if (const StdinDomainData *data = get_stdin_domain_data()) {
        if (stdin_domain_is(data, domain))
            *aliases = copy_list(data->dom_aliases);
        return 0;
    }
    const auto query = [&] {
        return query_name_list(connection, aliases,
                               "SELECT da.name FROM domain_aliases da, domains d"
                               " WHERE da.dom_id = d.id AND d.name = '%s' ORDER BY da.id",
                               kAliasesFailure, domain);
    };
    if (connection == nullptr && lookup_cache != nullptr) {
        if (name_group_list(kAliasesByDomain, domain, aliases))
            return 0;
        return cached_list(lookup_cache->aliases, domain, aliases, query);
    }
    return query();
}

extern "C" int get_domain_mailnames(MYSQL *connection, char ***mailnames, const char *domain)
{
    if (const PanelDataSeam *seam = panel_data_seam())
        return seam->domain_mailnames(connection, mailnames, domain);
    *mailnames = nullptr;
    if (const StdinDomainData *data = get_stdin_domain_data()) {
        if (stdin_domain_is(data, domain))
            *mailnames = copy_list(data->mailbox_list);
        return 0;
    }
    const auto query = [&] {
        return query_name_list(connection, mailnames,
                               "SELECT m.mail_name FROM mail m, domains d"
                               " WHERE m.dom_id = d.id AND d.name = '%s' ORDER BY m.id",
                               kMailnamesFailure, domain);
    };
    if (connection == nullptr && lookup_cache != nullptr) {
        if (name_group_list(kMailnamesByDomain, domain, mailnames))
            return 0;
        return cached_list(lookup_cache->mailnames, domain, mailnames, query);
    }
    return query();
}

extern "C" int get_mailname_aliases(MYSQL *connection, char ***aliases, const char *mailname,
                                    const char *domain)
{
    if (const PanelDataSeam *seam = panel_data_seam())
        return seam->mailname_aliases(connection, aliases, mailname, domain);
    *aliases = nullptr;
    if (const StdinDomainData *data = get_stdin_domain_data()) {
        if (stdin_domain_is(data, domain) && list_contains(data->mailbox_list, mailname))
            *aliases = copy_list(data->mail_aliases);
        return 0;
    }
    if (connection == nullptr && lookup_cache != nullptr && plain_name(mailname)) {
        auto found = lookup_cache->mailAliases.find(domain);
        if (found != lookup_cache->mailAliases.end() ? found->second.usable : cache_mail_aliases(domain)) {
            if (found == lookup_cache->mailAliases.end())
                found = lookup_cache->mailAliases.find(domain);
            std::vector<std::string> items;
            for (const auto &row : found->second.items)
                if (same_plain_name(row.first, mailname))
                    items.push_back(row.second);
            *aliases = new_list(items);
            return 0;
        }
    }
    return query_name_list(connection, aliases,
                           "SELECT ma.alias FROM mail_aliases ma, mail m, domains d"
                           " WHERE ma.mn_id = m.id AND m.dom_id = d.id"
                           " AND m.mail_name = '%s' AND d.name = '%s' ORDER BY ma.id",
                           kMailAliasesFailure, mailname, domain);
}

extern "C" int get_domain_by_alias(MYSQL *connection, char **domain, const char *alias)
{
    if (const PanelDataSeam *seam = panel_data_seam())
        return seam->domain_by_alias(connection, domain, alias);
    *domain = nullptr;
    if (const StdinDomainData *data = get_stdin_domain_data()) {
        if (data->domain != nullptr && list_contains(data->dom_aliases, alias))
            *domain = copy_text(data->domain);
        return 0;
    }
    char **names = nullptr;
    if (query_name_list(connection, &names,
                        "SELECT d.name FROM domains d, domain_aliases da"
                        " WHERE d.id = da.dom_id AND da.name = '%s'",
                        "Unable to get domain by domainalias: %s", alias) != 0)
        return -1;
    if (names != nullptr) {
        *domain = names[0];
        names[0] = nullptr;
        for (char **rest = names + 1; *rest != nullptr; rest++)
            free(*rest);
        free(names);
    }
    return 0;
}

namespace {

// The texts of the list a lookup gave (the list is freed); a lookup that
// failed (result not 0) throws std::runtime_error with its failure text
// instead of reading as no rows.
std::vector<std::string> lookup_list(int result, char **rows, const char *failure, const char *first,
                                     const char *second = nullptr)
{
    std::vector<std::string> items = list_items(rows);
    strarray_free(rows);
    // A filled seam (the split tools' session data) keeps its own rule: what
    // it was not given reads as no rows, after its log line.
    if (result != 0 && panel_data_seam() == nullptr) {
        char text[kBufferSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(text, sizeof text, failure, first, second);
#pragma GCC diagnostic pop
        throw std::runtime_error(text);
    }
    return items;
}

} // namespace

std::vector<std::string> domainAliasList(const std::string &domain)
{
    char **aliases = nullptr;
    const int result = get_domain_aliases(nullptr, &aliases, domain.c_str());
    return lookup_list(result, aliases, kAliasesFailure, domain.c_str());
}

std::vector<std::string> halvo::paneldb::domainMailnames(const std::string &domain)
{
    char **mailnames = nullptr;
    const int result = get_domain_mailnames(nullptr, &mailnames, domain.c_str());
    return lookup_list(result, mailnames, kMailnamesFailure, domain.c_str());
}

std::vector<std::string> halvo::paneldb::mailnameAliases(const std::string &mailname, const std::string &domain)
{
    char **aliases = nullptr;
    const int result = get_mailname_aliases(nullptr, &aliases, mailname.c_str(), domain.c_str());
    return lookup_list(result, aliases, kMailAliasesFailure, mailname.c_str(), domain.c_str());
}

// ----------------------------------------------------------- value queries ---

extern "C" const char *get_do_id_by_alias(const char *alias, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "get_do_id_by_alias: Unable to connect to the mysql database");
        return nullptr;
    }
    Text name = escaped(handle, alias);
    if (!name) {
        report_failure(0, "%s", kNoStatement);
        return nullptr;
    }
    char statement[kBufferSize];
    if (!build_statement(statement, "SELECT dom_id FROM domain_aliases WHERE name='%s'",
                         name.get())) {
        report_failure(0, "domain alias '%s' is too long\n", alias);
        return nullptr;
    }
    switch (first_value(handle, statement, 0, value)) {
    case halvo::paneldb::VALUE_FAILED:
        report_failure(0, "SQL query error: %s\n", halvo::mariadb().mysql_error(handle));
        return nullptr;
    case halvo::paneldb::VALUE_NONE:
        return nullptr;
    default:
        return value;
    }
}

namespace {

// The frame of the value queries whose result is empty when absent: the
// connection, the escaped arguments, the statement, the first value.
// report(handle) prints the query failure.
template <size_t N, typename Report>
const char *query_static_value(char *value, MYSQL *connection, const char *const (&arguments)[N],
                               const char *format, Report report)
{
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoConnection);
        return nullptr;
    }
    static_assert(N >= 1 && N <= 3, "one to three values per statement");
    Text texts[N];
    for (size_t index = 0; index < N; index++) {
        texts[index] = escaped(handle, arguments[index]);
        if (!texts[index]) {
            report_failure(0, "%s", kNoStatement);
            return nullptr;
        }
    }
    char statement[kBufferSize];
    bool built = false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if constexpr (N == 1)
        built = build_statement(statement, format, texts[0].get());
    else if constexpr (N == 2)
        built = build_statement(statement, format, texts[0].get(), texts[1].get());
    else
        built = build_statement(statement, format, texts[0].get(), texts[1].get(), texts[2].get());
#pragma GCC diagnostic pop
    if (!built) {
        report_failure(0, "%s", kNoStatement);
        return nullptr;
    }
    if (first_value(handle, statement, 0, value) == halvo::paneldb::VALUE_FAILED) {
        report(handle, statement);
        return nullptr;
    }
    return value;
}

} // namespace

extern "C" const char *get_ip_address(const char *domain_id, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection);
    if (scope.get() == nullptr) {
        emit_error_message(0, 0, "get_ip_address: Unable to connect to the mysql database");
        return nullptr;
    }
    const char *const arguments[] = {domain_id};
    return query_static_value(value, scope.get(), arguments,
                              "SELECT dns_zone_id FROM domains WHERE id='%s'",
                              [](MYSQL *handle, const char *) {
                                  report_failure(0, "Unable to query dns_zone_id: %s\n",
                                                     halvo::mariadb().mysql_error(handle));
                              });
}

extern "C" const char *get_domain_limit(const char *domain_id, const char *limit_name,
                                        MYSQL *connection)
{
    static char value[kBufferSize];
    const char *const arguments[] = {domain_id, limit_name};
    return query_static_value(value, connection, arguments,
                              "SELECT l.value FROM Limits l, domains d WHERE d.id='%s'"
                              " AND l.id = d.limits_id AND l.limit_name='%s'",
                              [limit_name](MYSQL *handle, const char *) {
                                  report_failure(0, "Unable to query domain limit %s: %s\n",
                                                     limit_name, halvo::mariadb().mysql_error(handle));
                              });
}

extern "C" const char *get_domain_service_param(const char *domain_id, const char *service_type,
                                                const char *parameter, MYSQL *connection)
{
    static char value[kBufferSize];
    const char *const arguments[] = {domain_id, service_type, parameter};
    return query_static_value(value, connection, arguments,
                              "SELECT p.value FROM Parameters p, DomainServices ds"
                              " WHERE ds.dom_id='%s' AND ds.type='%s'"
                              " AND p.id = ds.parameters_id AND p.parameter='%s'",
                              [parameter](MYSQL *handle, const char *) {
                                  report_failure(0, "Unable to query domain parameter %s: %s\n",
                                                     parameter, halvo::mariadb().mysql_error(handle));
                              });
}

extern "C" const char *get_dom_param(const char *domain_id, const char *parameter,
                                     MYSQL *connection)
{
    static char value[kBufferSize];
    const char *const arguments[] = {domain_id, parameter};
    return query_static_value(value, connection, arguments,
                              "SELECT val FROM dom_param WHERE dom_id='%s' AND param='%s'",
                              [parameter](MYSQL *handle, const char *) {
                                  report_failure(0, "Unable to query domain parameter %s: %s\n",
                                                     parameter, halvo::mariadb().mysql_error(handle));
                              });
}

extern "C" const char *get_mail_server_setting(const char *name, MYSQL *connection)
{
    static char value[kBufferSize];
    const char *const arguments[] = {name};
    return query_static_value(value, connection, arguments,
                              "SELECT value FROM ServiceNodeConfiguration WHERE name='%s'"
                              " AND serviceNodeId=1 AND section='mailServer'",
                              [name](MYSQL *handle, const char *) {
                                  report_failure(0, "Unable to query domain parameter %s: %s\n",
                                                     name, halvo::mariadb().mysql_error(handle));
                              });
}

namespace {

void report_value_query(MYSQL *handle, const char *statement)
{
    report_failure(0, "Unable to query parameter by query %s: %s\n", statement,
                       halvo::mariadb().mysql_error(handle));
}

} // namespace

extern "C" const char *get_misc_param(const char *parameter, MYSQL *connection)
{
    static char value[kBufferSize];
    const char *const arguments[] = {parameter};
    return query_static_value(value, connection, arguments,
                              "SELECT val FROM misc WHERE param='%s'", report_value_query);
}

extern "C" const char *get_domain_htype(const char *domain_id, MYSQL *connection)
{
    static char value[kBufferSize];
    const char *const arguments[] = {domain_id};
    return query_static_value(value, connection, arguments,
                              "SELECT htype FROM domains WHERE id='%s'", report_value_query);
}

extern "C" const char *get_client_email(const char *domain_id, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoConnection);
        return nullptr;
    }
    Text id = escaped(handle, domain_id);
    char statement[kBufferSize];
    if (!id || !build_statement(statement,
                                "SELECT c.email FROM clients c, domains d"
                                " WHERE d.id='%s' AND c.id = d.cl_id",
                                id.get())) {
        report_failure(0, "%s", kNoStatement);
        return nullptr;
    }
    if (first_value(handle, statement, 0, value) == halvo::paneldb::VALUE_FAILED) {
        report_failure(0, "Unable to define clients email: %s\n", halvo::mariadb().mysql_error(handle));
        return nullptr;
    }
    if (value[0] != '\0')
        return value;
    if (first_value(handle, "SELECT val FROM misc WHERE param='admin_email'", 0, value) ==
            halvo::paneldb::VALUE_FAILED ||
        value[0] == '\0') {
        report_failure(0, "Unable to define admin email\n");
        return nullptr;
    }
    return value;
}

extern "C" long get_client_id(const char *domain_id, MYSQL *connection)
{
    if (connection == nullptr) {
        report_failure(0, "Unable to define client's ID: %s\n", "no connection");
        return -1;
    }
    Text id = escaped(connection, domain_id);
    char statement[kBufferSize];
    if (!id ||
        !build_statement(statement, "SELECT cl_id FROM domains WHERE id='%s'", id.get())) {
        report_failure(0, "%s", kNoStatement);
        return -1;
    }
    char value[kBufferSize];
    if (first_value(connection, statement, 0, value) == halvo::paneldb::VALUE_FAILED) {
        report_failure(0, "Unable to define client's ID: %s\n", halvo::mariadb().mysql_error(connection));
        return -1;
    }
    return strtol(value, nullptr, 10);
}

extern "C" int get_domain_status(const char *domain_id, unsigned int *status, MYSQL *connection)
{
    const char *shown = domain_id != nullptr ? domain_id : "";
    if (connection == nullptr) {
        report_failure(0, "Unable to get status for domain with id=\"%s\": %s", shown,
                           "no connection");
        return -1;
    }
    Text id = escaped(connection, domain_id);
    char statement[kBufferSize];
    if (!id ||
        !build_statement(statement, "SELECT status FROM domains WHERE id='%s'", id.get())) {
        report_failure(0, "%s", kNoStatement);
        return -1;
    }
    char value[kBufferSize];
    switch (first_value(connection, statement, 0, value)) {
    case halvo::paneldb::VALUE_FAILED:
        report_failure(0, "Unable to get status for domain with id=\"%s\": %s", shown,
                           halvo::mariadb().mysql_error(connection));
        return -1;
    case halvo::paneldb::VALUE_NONE:
        report_failure(0, "Unable to get status for domain with id=\"%s\": such domain is not exist.",
                           shown);
        return -2;
    default:
        break;
    }
    // Decimal digits only, within the range of an unsigned int.
    bool digits = value[0] != '\0';
    for (const char *c = value; *c != '\0'; c++)
        if (*c < '0' || *c > '9')
            digits = false;
    unsigned long number = digits ? strtoul(value, nullptr, 10) : 0;
    if (!digits || number > UINT_MAX) {
        report_failure(0, "Unable to get status for domain with id=\"%s\": error translate status"
                           " value from char to unsigned int.",
                           shown);
        return -3;
    }
    *status = static_cast<unsigned int>(number);
    return 0;
}

extern "C" long get_next_id(const char *table, MYSQL *connection)
{
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoConnection);
        return 0;
    }
    // The table name is an identifier: quoted with backticks, each backtick
    // in it doubled.
    char quoted[kBufferSize];
    size_t used = 0;
    bool fits = table != nullptr;
    for (const char *c = table; fits && *c != '\0'; c++) {
        if (used + (*c == '`' ? 2 : 1) >= sizeof quoted) {
            fits = false;
            break;
        }
        if (*c == '`')
            quoted[used++] = '`';
        quoted[used++] = *c;
    }
    quoted[used] = '\0';
    char statement[kBufferSize];
    if (!fits || !build_statement(statement, "SELECT MAX(id) FROM `%s`", quoted)) {
        report_failure(0, "%s", kNoStatement);
        return 0;
    }
    char value[kBufferSize];
    if (first_value(handle, statement, 0, value) == halvo::paneldb::VALUE_FAILED) {
        report_failure(0, "Unable to define max id: %s", halvo::mariadb().mysql_error(handle));
        return 0;
    }
    return strtol(value, nullptr, 10) + 1;
}

extern "C" const char *find_domain_name(const char *name, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(1, 0, "%s", kNoConnection);
        return nullptr;
    }
    Text escaped_name = escaped(handle, name);
    char statement[kBufferSize];
    if (!escaped_name || !build_statement(statement, "SELECT name FROM domains WHERE name='%s'",
                                          escaped_name.get())) {
        report_failure(0, "%s", kNoStatement);
        return nullptr;
    }
    switch (first_value(handle, statement, 0, value)) {
    case halvo::paneldb::VALUE_FAILED:
        report_failure(1, "Unable to query domain name: %s\n", halvo::mariadb().mysql_error(handle));
        return nullptr;
    case halvo::paneldb::VALUE_NONE:
        return nullptr;
    default:
        str_tolower(value);
        return value;
    }
}

extern "C" int needs_www_subdomain(const char *domain_id, MYSQL *connection)
{
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoConnection);
        return -1;
    }
    Text id = escaped(handle, domain_id);
    char records[kBufferSize];
    char subdomains[kBufferSize];
    if (!id ||
        !build_statement(records,
                         "SELECT COUNT(*) FROM domains d, dns_zone z, dns_recs r"
                         " WHERE d.id='%s' AND z.id = d.dns_zone_id AND r.dns_zone_id = z.id"
                         " AND r.type IN ('A', 'CNAME') AND r.host LIKE 'www.%%'",
                         id.get()) ||
        !build_statement(subdomains,
                         "SELECT COUNT(*) FROM subdomains WHERE dom_id='%s' AND name='www'",
                         id.get())) {
        report_failure(0, "%s", kNoStatement);
        return -1;
    }
    char count[kBufferSize];
    if (first_value(handle, records, 0, count) == halvo::paneldb::VALUE_FAILED) {
        report_failure(0, "Unable to query www prefix: %s\n", halvo::mariadb().mysql_error(handle));
        return -1;
    }
    if (strtol(count, nullptr, 10) == 0)
        return 0;
    if (first_value(handle, subdomains, 0, count) == halvo::paneldb::VALUE_FAILED) {
        report_failure(0, "Unable to query www subdomain: %s\n", halvo::mariadb().mysql_error(handle));
        return -1;
    }
    return strtol(count, nullptr, 10) == 0 ? 1 : 0;
}

extern "C" const char *panel_db_query_value(const char *statement, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoConnection);
        return nullptr;
    }
    if (first_value(handle, statement, 0, value) == halvo::paneldb::VALUE_FAILED) {
        report_value_query(handle, statement);
        return nullptr;
    }
    return value;
}

// ---------------------------------------------------------------- changes ---

namespace {

const char kNoChangeConnection[] = "Unable to connect to mysql database\n";

// Runs a change statement, when it could be built; `failure` names the
// parameter and the server's reason.
int run_change(MYSQL *handle, const char *statement, bool built, const char *failure,
               const char *parameter)
{
    if (!built) {
        report_failure(0, "%s", kNoStatement);
        return -1;
    }
    if (!execute(handle, statement)) {
        report_failure(0, failure, parameter, halvo::mariadb().mysql_error(handle));
        return -1;
    }
    return 0;
}

} // namespace

extern "C" int delete_domain_service_param(const char *id, const char *parameter,
                                           const char *value, MYSQL *connection)
{
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoChangeConnection);
        return -1;
    }
    Text escaped_id = escaped(handle, id);
    Text escaped_parameter = escaped(handle, parameter);
    Text escaped_value = escaped(handle, value);
    char statement[kBufferSize];
    bool built = escaped_id && escaped_parameter;
    if (built && value != nullptr)
        built = build_statement(statement,
                                "DELETE FROM Parameters WHERE id='%s' AND parameter='%s'"
                                " AND value='%s'",
                                escaped_id.get(), escaped_parameter.get(), escaped_value.get());
    else if (built)
        built = build_statement(statement, "DELETE FROM Parameters WHERE id='%s' AND parameter='%s'",
                                escaped_id.get(), escaped_parameter.get());
    return run_change(handle, statement, built,
                      "Unable to delete parameter %s from Parameters: %s", parameter);
}

extern "C" int delete_dom_param(const char *domain_id, const char *parameter, MYSQL *connection)
{
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoChangeConnection);
        return -1;
    }
    Text id = escaped(handle, domain_id);
    Text name = escaped(handle, parameter);
    char statement[kBufferSize];
    const bool built =
        id && name &&
        build_statement(statement, "DELETE FROM dom_param WHERE dom_id='%s' AND param='%s'",
                        id.get(), name.get());
    return run_change(handle, statement, built, "Unable to delete parameter %s from dom_param: %s",
                      parameter);
}

extern "C" int delete_misc_param(const char *parameter, MYSQL *connection)
{
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoChangeConnection);
        return -1;
    }
    Text name = escaped(handle, parameter);
    char statement[kBufferSize];
    const bool built =
        name && build_statement(statement, "DELETE FROM misc WHERE param='%s'", name.get());
    return run_change(handle, statement, built, "Unable to delete parameter %s from misc: %s",
                      parameter);
}

extern "C" int set_misc_param(const char *parameter, const char *value, MYSQL *connection)
{
    ConnectionScope scope(connection);
    MYSQL *handle = scope.get();
    if (handle == nullptr) {
        emit_error_message(0, 0, "%s", kNoChangeConnection);
        return -1;
    }
    Text name = escaped(handle, parameter);
    Text text = escaped(handle, value);
    char statement[kBufferSize];
    bool built = name != nullptr;
    if (built && value != nullptr)
        built = build_statement(statement, "REPLACE INTO misc (param, val) VALUES ('%s', '%s')",
                                name.get(), text.get());
    else if (built)
        built = build_statement(statement, "REPLACE INTO misc (param) VALUES ('%s')", name.get());
    return run_change(handle, statement, built, "Unable to put parameter %s into misc: %s",
                      parameter);
}
