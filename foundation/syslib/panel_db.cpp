// Access to the panel's MySQL database: connection, escaping, the
// whole-table reads of a shared connection, value queries and changes. The
// lookups of mail data are in panel_db_mail_data.cpp.

#include "foundation/syslib/panel_db.h"

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/syslib/background_thread.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/mariadb_library.h"
#include "foundation/syslib/panel_db_internal.h"
#include "foundation/syslib/str_util.h"

using halvo::paneldb::ConnectionScope;
using halvo::paneldb::ValueState;
using halvo::paneldb::build_statement;
using halvo::paneldb::escaped_first_value;
using halvo::paneldb::escaped_statement;
using halvo::paneldb::kNoStatement;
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

} // namespace

// ------------------------------------------------------------ connection ---

namespace {

// What every connection to the panel's database is opened with: the
// password, wiped when the terms end, and the server's socket.
struct ConnectionTerms {
    ConnectionTerms() = default;
    ConnectionTerms(const ConnectionTerms &) = delete;
    ConnectionTerms &operator=(const ConnectionTerms &) = delete;
    ~ConnectionTerms() { wipe(password, sizeof password); }

    char password[kPasswordLineSize] = "";
    const char *socket = nullptr;
};

// Reads the password file and the socket's setting, and opens the client
// library (on its first use); false, with the reason in error, when one of
// them fails.
bool read_connection_terms(ConnectionTerms &terms, char *error, size_t error_size)
{
    size_t length = 0;
    switch (read_password_file(terms.password, sizeof terms.password, &length)) {
    case PasswordRead::OpenFailed:
        snprintf(error, error_size, "Unable to open admin password file: %s", strerror(errno));
        return false;
    case PasswordRead::ReadFailed:
        snprintf(error, error_size, "Unable to read admin password file: %s", strerror(errno));
        return false;
    case PasswordRead::Done:
        break;
    }
    if (length == 0) {
        // Nothing failed: errno holds whatever an earlier call left there.
        snprintf(error, error_size, "Unable to read admin password file: %s", "file is empty");
        errno = 0;
        return false;
    }
    // The first line is the password.
    char *line_end = strchr(terms.password, '\n');
    if (line_end != nullptr)
        *line_end = '\0';

    // The client library is opened with the first connection.
    if (halvo::mariadb_library() == nullptr) {
        snprintf(error, error_size, "Unable to initialize MySQL connection structure: %s",
                 halvo::mariadb_library_error());
        errno = 0;
        return false;
    }
    terms.socket = conf_value(CONF_MYSQL_SOCKET);
    return true;
}

// A connection opened with the terms, which any thread may use once
// read_connection_terms has filled them; null, with the reason in error,
// when none is made.
MYSQL *connect_with(const ConnectionTerms &terms, char *error, size_t error_size)
{
    MYSQL *connection = halvo::mariadb().mysql_init(nullptr);
    if (connection == nullptr) {
        errno = ENOMEM;
        snprintf(error, error_size, "Unable to initialize MySQL connection structure: %s",
                 strerror(ENOMEM));
        return nullptr;
    }
    MYSQL *connected = halvo::mariadb().mysql_real_connect(connection, kHost, kUser, terms.password, kDatabase, 0,
                                                           terms.socket, 0);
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

// connect_with, the connection then talking utf8mb4 (as the panel's tables
// are); one that failed to is returned with its error.
MYSQL *connect_utf8_with(const ConnectionTerms &terms, char *error, size_t error_size)
{
    MYSQL *connection = connect_with(terms, error, error_size);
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

// connect_utf8_with, a connection that failed to talk utf8mb4 closed.
MYSQL *try_connect_with(const ConnectionTerms &terms, char *error, size_t error_size)
{
    MYSQL *connection = connect_utf8_with(terms, error, error_size);
    if (connection != nullptr && halvo::mariadb().mysql_errno(connection) != 0) {
        int saved = errno;
        halvo::mariadb().mysql_close(connection);
        errno = saved;
        return nullptr;
    }
    return connection;
}

} // namespace

extern "C" MYSQL *panel_db_connect(char *error, size_t error_size)
{
    ConnectionTerms terms;
    if (!read_connection_terms(terms, error, error_size))
        return nullptr;
    return connect_with(terms, error, error_size);
}

extern "C" MYSQL *panel_db_connect_utf8(char *error, size_t error_size)
{
    ConnectionTerms terms;
    if (!read_connection_terms(terms, error, error_size))
        return nullptr;
    return connect_utf8_with(terms, error, error_size);
}

extern "C" MYSQL *panel_db_try_connect(char *error, size_t error_size)
{
    ConnectionTerms terms;
    if (!read_connection_terms(terms, error, error_size))
        return nullptr;
    return try_connect_with(terms, error, error_size);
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

bool shortest_decimal(std::string_view text)
{
    if (text.empty() || (text[0] == '0' && text.size() > 1))
        return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

halvo::paneldb::CachedGroups::const_iterator halvo::paneldb::CachedGroups::find(std::string_view key) const
{
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                        [](const value_type &entry, std::string_view wanted) {
                                            return keyBefore(entry.first, wanted);
                                        });
    return found != entries_.end() && found->first == key ? found : entries_.end();
}

const halvo::paneldb::CachedGroup &halvo::paneldb::CachedGroups::at(std::string_view key) const
{
    const const_iterator found = find(key);
    if (found == end())
        throw std::out_of_range("no group of key " + std::string(key));
    return found->second;
}

void halvo::paneldb::StoredResultFree::operator()(MYSQL_RES *result) const
{
    halvo::mariadb().mysql_free_result(result);
}

MYSQL_ROW halvo::paneldb::StoredRows::next()
{
    return result_ ? halvo::mariadb().mysql_fetch_row(result_.get()) : nullptr;
}

const unsigned long *halvo::paneldb::StoredRows::lengths() const
{
    return halvo::mariadb().mysql_fetch_lengths(result_.get());
}

unsigned halvo::paneldb::StoredRows::columns() const
{
    return result_ ? halvo::mariadb().mysql_num_fields(result_.get()) : 0;
}

MYSQL_FIELD *halvo::paneldb::StoredRows::fields() const
{
    return result_ ? halvo::mariadb().mysql_fetch_fields(result_.get()) : nullptr;
}

halvo::paneldb::RowsState halvo::paneldb::panel_db_query_rows(MYSQL *connection, const char *statement,
                                                              StoredRows &rows)
{
    return panel_db_query_rows(connection, statement, strlen(statement), rows);
}

halvo::paneldb::RowsState halvo::paneldb::panel_db_query_rows(MYSQL *connection, const char *statement,
                                                              size_t length, StoredRows &rows)
{
    rows.result_.reset();
    if (!panel_db_run(connection, statement, length))
        return ROWS_QUERY_FAILED;
    rows.result_.reset(halvo::mariadb().mysql_store_result(connection));
    return rows.result_ ? ROWS_STORED : ROWS_STORE_FAILED;
}

bool halvo::paneldb::panel_db_run(MYSQL *connection, const char *statement)
{
    return panel_db_run(connection, statement, strlen(statement));
}

bool halvo::paneldb::panel_db_run(MYSQL *connection, const char *statement, size_t length)
{
    return halvo::mariadb().mysql_real_query(connection, statement, length) == 0;
}

long halvo::paneldb::panel_db_changed_rows(MYSQL *connection)
{
    {
        StoredRows unread(halvo::mariadb().mysql_store_result(connection));
    }
    if (const char *info = halvo::mariadb().mysql_info(connection)) {
        const char *digit = info;
        while (*digit != '\0' && !isdigit(static_cast<unsigned char>(*digit)))
            ++digit;
        if (*digit != '\0') {
            const long number = strtol(digit, nullptr, 10);
            if (number != 0)
                return number;
        }
    }
    return static_cast<long>(halvo::mariadb().mysql_affected_rows(connection));
}

bool halvo::paneldb::panel_db_escape_text(MYSQL *connection, const char *text, size_t length, std::string &escaped)
{
    escaped.assign(2 * length + 1, '\0');
    const unsigned long written = halvo::mariadb().mysql_real_escape_string(connection, &escaped[0], text, length);
    // (unsigned long)-1: the text cannot be escaped in the connection's
    // character set; nothing of it may reach a statement.
    if (written == static_cast<unsigned long>(-1)) {
        escaped.clear();
        return false;
    }
    escaped.resize(written);
    return true;
}

unsigned halvo::paneldb::panel_db_errno(MYSQL *connection)
{
    return halvo::mariadb().mysql_errno(connection);
}

const char *halvo::paneldb::panel_db_error(MYSQL *connection)
{
    return halvo::mariadb().mysql_error(connection);
}

void halvo::paneldb::panel_db_close(MYSQL *connection)
{
    const int error = errno;
    halvo::mariadb().mysql_close(connection);
    errno = error;
}

namespace {

using halvo::paneldb::CachedGroups;
using halvo::paneldb::CachedValue;
using halvo::paneldb::RowGroups;

template <class T>
using LargeVector = std::vector<T, halvo::LargeBufferAllocator<T>>;

// The rows of a whole-table read as the server sent them: the keys in the
// order they first came, and each row's values with the number of its key.
struct SentRows {
    LargeVector<std::string_view> keys;
    // The rows of each key.
    LargeVector<size_t> counts;
    LargeVector<uint32_t> rowKeys;
    LargeVector<CachedValue> cells;
    // Whether the rows of each key came one after the other.
    bool grouped = true;
    // Whether each new key came after the one before (CachedGroups::keyBefore).
    bool ordered = true;
};

// Reads the rows of the result into rows, their keys and values kept in
// read's text; false when the connection fails before the last row. Rows of
// one key mostly follow each other (the statements order them by the key):
// the key of the row before is taken again without a search. While every
// new key comes after the one before, none of them can have come before:
// the keys are looked up in a map only from the first key that does not.
bool read_rows(MYSQL *connection, MYSQL_RES *result, RowGroups &read, SentRows &rows)
{
    const unsigned columns = halvo::mariadb().mysql_num_fields(result);
    halvo::LargeBlocks &text = read.text;
    const auto keep = [&text](const char *data, size_t size) {
        char *const kept = text.room(size);
        if (size > 0)
            memcpy(kept, data, size);
        return kept;
    };
    std::unordered_map<std::string_view, uint32_t> numbers;
    while (MYSQL_ROW row = halvo::mariadb().mysql_fetch_row(result)) {
        if (row[0] == nullptr)
            continue;
        const unsigned long *lengths = halvo::mariadb().mysql_fetch_lengths(result);
        const std::string_view key(row[0], lengths[0]);
        if (rows.keys.empty() || key != rows.keys[rows.rowKeys.back()]) {
            if (rows.ordered && !rows.keys.empty() && !CachedGroups::keyBefore(rows.keys.back(), key)) {
                rows.ordered = false;
                numbers.reserve(rows.keys.size());
                for (size_t number = 0; number < rows.keys.size(); number++)
                    numbers.emplace(rows.keys[number], static_cast<uint32_t>(number));
            }
            const auto found = rows.ordered ? numbers.end() : numbers.find(key);
            if (found != numbers.end()) {
                rows.grouped = false;
                rows.rowKeys.push_back(found->second);
            } else {
                const std::string_view kept(keep(key.data(), key.size()), key.size());
                if (!rows.ordered)
                    numbers.emplace(kept, static_cast<uint32_t>(rows.keys.size()));
                rows.rowKeys.push_back(static_cast<uint32_t>(rows.keys.size()));
                rows.keys.push_back(kept);
                rows.counts.push_back(0);
                if (read.decimalKeys && !shortest_decimal(kept))
                    read.decimalKeys = false;
            }
        } else {
            rows.rowKeys.push_back(rows.rowKeys.back());
        }
        rows.counts[rows.rowKeys.back()]++;
        for (unsigned column = 1; column < columns; column++) {
            const bool null = row[column] == nullptr;
            const size_t size = null ? 0 : lengths[column];
            rows.cells.push_back(CachedValue{keep(row[column], size), static_cast<uint32_t>(size), null});
        }
    }
    // The rows end early on a failure of the connection.
    return halvo::mariadb().mysql_errno(connection) == 0;
}

// Puts the values of the rows into read, key by key in the order the keys
// first came, the rows of each key in their order.
void group_rows(SentRows &rows, RowGroups &read)
{
    const size_t width = read.columns.size();
    if (rows.grouped) {
        read.values = std::move(rows.cells);
        return;
    }
    LargeVector<size_t> places(rows.keys.size());
    for (size_t key = 0, place = 0; key < rows.keys.size(); key++) {
        places[key] = place;
        place += rows.counts[key] * width;
    }
    read.values.resize(rows.cells.size());
    for (size_t at = 0; at < rows.rowKeys.size(); at++) {
        size_t &place = places[rows.rowKeys[at]];
        std::copy_n(rows.cells.begin() + static_cast<std::ptrdiff_t>(at * width), width,
                    read.values.begin() + static_cast<std::ptrdiff_t>(place));
        place += width;
    }
}

// The groups of read's values (grouped by group_rows) by their key, in the
// order of CachedGroups: sorted only when the keys did not come so.
void order_groups(const SentRows &rows, RowGroups &read)
{
    const size_t width = read.columns.size();
    CachedGroups::Entries groups;
    groups.reserve(rows.keys.size());
    for (size_t key = 0, place = 0; key < rows.keys.size(); key++) {
        groups.emplace_back(rows.keys[key],
                            halvo::paneldb::CachedGroup(read.values.data() + place, width, rows.counts[key]));
        place += rows.counts[key] * width;
    }
    if (!rows.ordered)
        std::sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) {
            return CachedGroups::keyBefore(a.first, b.first);
        });
    read.groups.assign(std::move(groups));
}

// The rows of statement on connection, grouped; null when it fails.
std::unique_ptr<RowGroups> read_groups(MYSQL *connection, const std::string &statement)
{
    using namespace halvo::paneldb;
    if (halvo::mariadb().mysql_real_query(connection, statement.data(), statement.size()) != 0)
        return nullptr;
    // The rows are taken as the server sends them, each copied once into
    // the read: the client library holds one row at a time, not the whole
    // result beside the copy.
    std::unique_ptr<MYSQL_RES, StoredResultFree> result(halvo::mariadb().mysql_use_result(connection));
    if (result == nullptr)
        return nullptr;
    const unsigned columns = halvo::mariadb().mysql_num_fields(result.get());
    if (columns == 0)
        return nullptr;
    std::unique_ptr<RowGroups> read(new RowGroups());
    const MYSQL_FIELD *fields = halvo::mariadb().mysql_fetch_fields(result.get());
    for (unsigned column = 1; column < columns; column++)
        read->columns.emplace_back(fields[column].name, fields[column].name_length);
    SentRows rows;
    if (!read_rows(connection, result.get(), *read, rows))
        return nullptr;
    result.reset();
    read->text.trim();
    halvo::trimLarge(rows.cells.data(), rows.cells.size() * sizeof(CachedValue),
                     rows.cells.capacity() * sizeof(CachedValue));
    group_rows(rows, *read);
    order_groups(rows, *read);
    return read;
}

struct ConnectionClose {
    void operator()(MYSQL *connection) const { halvo::mariadb().mysql_close(connection); }
};

} // namespace

const halvo::paneldb::RowGroups *halvo::paneldb::panel_db_grouped_rows(const std::string &statement)
{
    if (lookup_cache == nullptr || shared == nullptr)
        return nullptr;
    const auto found = lookup_cache->grouped.find(statement);
    if (found != lookup_cache->grouped.end())
        return found->second.get();
    std::unique_ptr<RowGroups> read;
    const auto ahead = lookup_cache->ahead.find(statement);
    if (ahead != lookup_cache->ahead.end()) {
        std::future<std::unique_ptr<RowGroups>> pending = std::move(ahead->second);
        lookup_cache->ahead.erase(ahead);
        read = pending.get();
    }
    // A read ahead that failed is tried once more, as if none had been made.
    if (read == nullptr)
        read = read_groups(shared, statement);
    // A statement that failed stays failed for the run.
    std::unique_ptr<RowGroups> &stored = lookup_cache->grouped[statement];
    stored = std::move(read);
    return stored.get();
}

void halvo::paneldb::panel_db_read_ahead(const std::vector<std::string> &statements)
{
    if (lookup_cache == nullptr || shared == nullptr)
        return;
    const int saved = errno;
    // Each read's connection is made in its thread, so that the server has
    // every read at once and the caller goes on at once; the terms are
    // read here, and their password is wiped once this call has returned
    // and every thread has tried to connect. A read whose connection fails
    // gives nothing, and is read again when it is asked for.
    char error[4097] = "";
    auto terms = std::make_shared<ConnectionTerms>();
    if (!read_connection_terms(*terms, error, sizeof error)) {
        errno = saved;
        return;
    }
    for (const std::string &statement : statements) {
        if (lookup_cache->grouped.count(statement) != 0 || lookup_cache->ahead.count(statement) != 0)
            continue;
        try {
            lookup_cache->ahead.emplace(
                statement, halvo::startInBackground([terms, statement]() mutable {
                    char reason[4097] = "";
                    std::unique_ptr<MYSQL, ConnectionClose> own(try_connect_with(*terms, reason, sizeof reason));
                    terms.reset();
                    if (own == nullptr)
                        return std::unique_ptr<RowGroups>();
                    return read_groups(own.get(), statement);
                }));
        } catch (const std::system_error &) {
            // No thread to be had: the rest is read when it is asked for.
            break;
        }
    }
    errno = saved;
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

// ----------------------------------------------------------- value queries ---

extern "C" const char *get_do_id_by_alias(const char *alias, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection, 0, "get_do_id_by_alias: Unable to connect to the mysql database");
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return nullptr;
    if (alias == nullptr) {
        report_failure(0, "%s", kNoStatement);
        return nullptr;
    }
    char statement[kBufferSize];
    if (!escaped_statement(statement, handle, "SELECT dom_id FROM domain_aliases WHERE name='%s'", alias)) {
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
// connection, the statement of the escaped names, the first value.
// report(handle, statement) prints the query failure.
template <typename Report, typename... Names>
const char *query_static_value(char *value, MYSQL *connection, const char *format, Report report,
                               Names... names)
{
    ConnectionScope scope(connection, 0, kNoConnection);
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return nullptr;
    char statement[kBufferSize];
    if (!escaped_statement(statement, handle, format, names...)) {
        report_failure(0, "%s", kNoStatement);
        return nullptr;
    }
    if (first_value(handle, statement, 0, value) == halvo::paneldb::VALUE_FAILED) {
        report(handle, statement);
        return nullptr;
    }
    return value;
}

// A report of a failed value query: failure, with the name asked for and
// the server's reason.
auto reports_failure(const char *failure, const char *name)
{
    return [failure, name](MYSQL *handle, const char *) {
        report_failure(0, failure, name, halvo::mariadb().mysql_error(handle));
    };
}

void report_value_query(MYSQL *handle, const char *statement)
{
    report_failure(0, "Unable to query parameter by query %s: %s\n", statement,
                   halvo::mariadb().mysql_error(handle));
}

} // namespace

extern "C" const char *get_ip_address(const char *domain_id, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection, 0, "get_ip_address: Unable to connect to the mysql database");
    if (scope.get() == nullptr)
        return nullptr;
    return query_static_value(value, scope.get(), "SELECT dns_zone_id FROM domains WHERE id='%s'",
                              [](MYSQL *handle, const char *) {
                                  report_failure(0, "Unable to query dns_zone_id: %s\n",
                                                 halvo::mariadb().mysql_error(handle));
                              },
                              domain_id);
}

extern "C" const char *get_domain_limit(const char *domain_id, const char *limit_name,
                                        MYSQL *connection)
{
    static char value[kBufferSize];
    return query_static_value(value, connection,
                              "SELECT l.value FROM Limits l, domains d WHERE d.id='%s'"
                              " AND l.id = d.limits_id AND l.limit_name='%s'",
                              reports_failure("Unable to query domain limit %s: %s\n", limit_name), domain_id,
                              limit_name);
}

extern "C" const char *get_domain_service_param(const char *domain_id, const char *service_type,
                                                const char *parameter, MYSQL *connection)
{
    static char value[kBufferSize];
    return query_static_value(value, connection,
                              "SELECT p.value FROM Parameters p, DomainServices ds"
                              " WHERE ds.dom_id='%s' AND ds.type='%s'"
                              " AND p.id = ds.parameters_id AND p.parameter='%s'",
                              reports_failure("Unable to query domain parameter %s: %s\n", parameter),
                              domain_id, service_type, parameter);
}

extern "C" const char *get_dom_param(const char *domain_id, const char *parameter,
                                     MYSQL *connection)
{
    static char value[kBufferSize];
    return query_static_value(value, connection, "SELECT val FROM dom_param WHERE dom_id='%s' AND param='%s'",
                              reports_failure("Unable to query domain parameter %s: %s\n", parameter),
                              domain_id, parameter);
}

extern "C" const char *get_mail_server_setting(const char *name, MYSQL *connection)
{
    static char value[kBufferSize];
    return query_static_value(value, connection,
                              "SELECT value FROM ServiceNodeConfiguration WHERE name='%s'"
                              " AND serviceNodeId=1 AND section='mailServer'",
                              reports_failure("Unable to query domain parameter %s: %s\n", name), name);
}

extern "C" const char *get_misc_param(const char *parameter, MYSQL *connection)
{
    static char value[kBufferSize];
    return query_static_value(value, connection, "SELECT val FROM misc WHERE param='%s'", report_value_query,
                              parameter);
}

extern "C" const char *get_domain_htype(const char *domain_id, MYSQL *connection)
{
    static char value[kBufferSize];
    return query_static_value(value, connection, "SELECT htype FROM domains WHERE id='%s'", report_value_query,
                              domain_id);
}

extern "C" const char *get_client_email(const char *domain_id, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection, 0, kNoConnection);
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return nullptr;
    switch (escaped_first_value(handle, value,
                                "SELECT c.email FROM clients c, domains d WHERE d.id='%s' AND c.id = d.cl_id",
                                domain_id)) {
    case halvo::paneldb::VALUE_UNBUILT:
        return nullptr;
    case halvo::paneldb::VALUE_FAILED:
        report_failure(0, "Unable to define clients email: %s\n", halvo::mariadb().mysql_error(handle));
        return nullptr;
    default:
        break;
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
    char value[kBufferSize];
    switch (escaped_first_value(connection, value, "SELECT cl_id FROM domains WHERE id='%s'", domain_id)) {
    case halvo::paneldb::VALUE_UNBUILT:
        return -1;
    case halvo::paneldb::VALUE_FAILED:
        report_failure(0, "Unable to define client's ID: %s\n", halvo::mariadb().mysql_error(connection));
        return -1;
    default:
        return strtol(value, nullptr, 10);
    }
}

extern "C" int get_domain_status(const char *domain_id, unsigned int *status, MYSQL *connection)
{
    const char *shown = domain_id != nullptr ? domain_id : "";
    if (connection == nullptr) {
        report_failure(0, "Unable to get status for domain with id=\"%s\": %s", shown,
                           "no connection");
        return -1;
    }
    char value[kBufferSize];
    switch (escaped_first_value(connection, value, "SELECT status FROM domains WHERE id='%s'", domain_id)) {
    case halvo::paneldb::VALUE_UNBUILT:
        return -1;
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
    ConnectionScope scope(connection, 0, kNoConnection);
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return 0;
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
    ConnectionScope scope(connection, 1, kNoConnection);
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return nullptr;
    switch (escaped_first_value(handle, value, "SELECT name FROM domains WHERE name='%s'", name)) {
    case halvo::paneldb::VALUE_UNBUILT:
        return nullptr;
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
    ConnectionScope scope(connection, 0, kNoConnection);
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return -1;
    // The subdomain statement is the shorter of the two with the same id:
    // it builds whenever the first one does.
    char count[kBufferSize];
    switch (escaped_first_value(handle, count,
                                "SELECT COUNT(*) FROM domains d, dns_zone z, dns_recs r"
                                " WHERE d.id='%s' AND z.id = d.dns_zone_id AND r.dns_zone_id = z.id"
                                " AND r.type IN ('A', 'CNAME') AND r.host LIKE 'www.%%'",
                                domain_id)) {
    case halvo::paneldb::VALUE_UNBUILT:
        return -1;
    case halvo::paneldb::VALUE_FAILED:
        report_failure(0, "Unable to query www prefix: %s\n", halvo::mariadb().mysql_error(handle));
        return -1;
    default:
        if (strtol(count, nullptr, 10) == 0)
            return 0;
    }
    switch (escaped_first_value(handle, count, "SELECT COUNT(*) FROM subdomains WHERE dom_id='%s' AND name='www'",
                                domain_id)) {
    case halvo::paneldb::VALUE_UNBUILT:
        return -1;
    case halvo::paneldb::VALUE_FAILED:
        report_failure(0, "Unable to query www subdomain: %s\n", halvo::mariadb().mysql_error(handle));
        return -1;
    default:
        return strtol(count, nullptr, 10) == 0 ? 1 : 0;
    }
}

extern "C" const char *panel_db_query_value(const char *statement, MYSQL *connection)
{
    static char value[kBufferSize];
    ConnectionScope scope(connection, 0, kNoConnection);
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return nullptr;
    if (first_value(handle, statement, 0, value) == halvo::paneldb::VALUE_FAILED) {
        report_value_query(handle, statement);
        return nullptr;
    }
    return value;
}

// ---------------------------------------------------------------- changes ---

namespace {

const char kNoChangeConnection[] = "Unable to connect to mysql database\n";

// Runs the change statement of the escaped names on the connection given,
// the shared one or one of its own; `failure` names the parameter and the
// server's reason.
template <typename... Names>
int run_change(MYSQL *connection, const char *failure, const char *parameter, const char *format,
               Names... names)
{
    ConnectionScope scope(connection, 0, kNoChangeConnection);
    MYSQL *handle = scope.get();
    if (handle == nullptr)
        return -1;
    char statement[kBufferSize];
    if (!escaped_statement(statement, handle, format, names...)) {
        report_failure(0, "%s", kNoStatement);
        return -1;
    }
    if (!halvo::paneldb::panel_db_run(handle, statement)) {
        report_failure(0, failure, parameter, halvo::mariadb().mysql_error(handle));
        return -1;
    }
    return 0;
}

} // namespace

extern "C" int delete_domain_service_param(const char *id, const char *parameter,
                                           const char *value, MYSQL *connection)
{
    const char failure[] = "Unable to delete parameter %s from Parameters: %s";
    if (value != nullptr)
        return run_change(connection, failure, parameter,
                          "DELETE FROM Parameters WHERE id='%s' AND parameter='%s' AND value='%s'", id,
                          parameter, value);
    return run_change(connection, failure, parameter, "DELETE FROM Parameters WHERE id='%s' AND parameter='%s'",
                      id, parameter);
}

extern "C" int delete_dom_param(const char *domain_id, const char *parameter, MYSQL *connection)
{
    return run_change(connection, "Unable to delete parameter %s from dom_param: %s", parameter,
                      "DELETE FROM dom_param WHERE dom_id='%s' AND param='%s'", domain_id, parameter);
}

extern "C" int delete_misc_param(const char *parameter, MYSQL *connection)
{
    return run_change(connection, "Unable to delete parameter %s from misc: %s", parameter,
                      "DELETE FROM misc WHERE param='%s'", parameter);
}

extern "C" int set_misc_param(const char *parameter, const char *value, MYSQL *connection)
{
    const char failure[] = "Unable to put parameter %s into misc: %s";
    if (value != nullptr)
        return run_change(connection, failure, parameter, "REPLACE INTO misc (param, val) VALUES ('%s', '%s')",
                          parameter, value);
    return run_change(connection, failure, parameter, "REPLACE INTO misc (param) VALUES ('%s')", parameter);
}
