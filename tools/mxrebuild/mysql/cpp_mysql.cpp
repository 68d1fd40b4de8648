/*
 * Turns stream insertions into MySQL statements, sends them over one client handle and hands rows
 * back as maps of text. Every inserted item, numbers included, passes through insert(), which uses
 * up the escape mode and appends to the statement stream. query() and execute() drain that stream
 * before they touch the connection, which is opened on first need. Ownership of stored rows goes
 * from a StoredRows to the Result that query() returns, and fetchRow() borrows them back for one
 * row at a time.
 */
#include "tools/mxrebuild/mysql/cpp_mysql.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <utility>

#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/str_util.h"
#include "tools/common/decimal/IntToDecimal.h"

namespace halvo {
namespace mysql {

namespace {

std::string handleMessage(MYSQL* handle, const std::string& suffix)
{
    const unsigned number = handle != nullptr ? paneldb::panel_db_errno(handle) : 0;
    // Zero covers both a null handle and a failure the client library has no number for, such as
    // query() on "DO 1", which gives no result set.
    if (number == 0)
        return "Unknown error\n" + suffix;
    return "MySQL error " + intToDecimalText(static_cast<int>(number)) + ": " + paneldb::panel_db_error(handle) +
           suffix;
}

// A text from str_printf, freed at the end of the scope.
std::string printed(char* text)
{
    // The owner frees the buffer even when building the string throws.
    std::unique_ptr<char, void (*)(void*)> owner(text, std::free);
    return std::string(text);
}

}  // namespace

// ----------------------------------------------------------------- mError ---

mError::mError(const char* message) : message_(message) {}

mError::mError(const std::string& message) : message_(message) {}

// The text is copied from the handle here, so later statements on that handle do not change it.
mError::mError(MYSQL* handle, const std::string& suffix) : message_(handleMessage(handle, suffix)) {}

mError::~mError() noexcept = default;

const char* mError::what() const noexcept
{
    return message_.c_str();
}

// -------------------------------------------------------------------- Row ---

const Field& Row::field(const std::string& name) const
{
    const const_iterator found = find(name);
    if (found == end())
        throw mError("No field named " + name + " in result set");
    // The reference points into this map: the next fetchRow() into the same Row clears it and
    // leaves the reference dangling.
    return found->second;
}

// ----------------------------------------------------------------- Result ---

Result::Result(MYSQL_RES* result, MYSQL_FIELD* fields) noexcept : result_(result), fields_(fields) {}

Result::Result(Result&& other) noexcept : result_(other.result_), fields_(other.fields_)
{
    // The source must let go of the rows, or both destructors would free them.
    other.result_ = nullptr;
    other.fields_ = nullptr;
}

Result& Result::operator=(Result&& other) noexcept
{
    // Without this test a self-move would free the rows and leave the object empty.
    if (this != &other) {
        paneldb::StoredRows(std::exchange(result_, nullptr));
        result_ = std::exchange(other.result_, nullptr);
        fields_ = std::exchange(other.fields_, nullptr);
    }
    return *this;
}

Result::~Result()
{
    // The temporary takes over the rows and frees them at the end of this statement.
    paneldb::StoredRows(std::exchange(result_, nullptr));
}

bool Result::fetchRow(Row& row)
{
    if (result_ == nullptr)
        return false;
    // Read through the panel-data layer, the result staying this object's.
    paneldb::StoredRows rows(result_);
    // Gives the rows back on every way out, the throw below included; otherwise the end of rows
    // would free a result that this object still owns. Being declared after rows, it is destroyed
    // first.
    struct Keep {
        paneldb::StoredRows& rows;
        ~Keep() { rows.release(); }
    } keep{rows};
    MYSQL_ROW values = rows.next();
    if (values == nullptr)
        return false;
    const unsigned long* lengths = rows.lengths();
    const unsigned count = rows.columns();
    // Cleared only once a row is there, so the end of the result leaves the caller's row alone.
    // Names left from the previous row would make emplace() below report duplicates.
    row.clear();
    for (unsigned i = 0; i < count; ++i) {
        // A default Field is SQL NULL, so a null value pointer needs no branch of its own.
        Field field;
        if (values[i] != nullptr)
            field = Field(values[i], lengths[i] != 0 ? lengths[i] : std::strlen(values[i]));
        const std::string name(fields_[i].name, fields_[i].name_length);
        // For "SELECT 1 AS a, 2 AS a" the second emplace() finds "a" taken and throws, with the
        // first column already in row.
        if (!row.emplace(name, std::move(field)).second)
            throw mError("duplicated field " + name + " in query");
    }
    return true;
}

// ------------------------------------------------------------- Connection ---

Connection::Connection(bool connectNow) : handle_(nullptr), owns_(true), mode_(EscapeMode::Raw)
{
    if (connectNow)
        connect();
}

Connection::Connection(MYSQL* handle, bool owns) : handle_(handle), owns_(owns), mode_(EscapeMode::Raw) {}

Connection::~Connection()
{
    if (owns_ && handle_ != nullptr)
        paneldb::panel_db_close(handle_);
}

void Connection::connect()
{
    // Makes repeated calls harmless; escape(), send() and query() each call this first.
    if (handle_ != nullptr)
        return;
    handle_ = panel_db_connection();
    if (handle_ == nullptr)
        throw mError("connection failed");
    // A handle opened here is closed here, even if the object was built with owns false.
    owns_ = true;
}

Connection& Connection::operator<<(EscapeMode mode)
{
    mode_ = mode;
    return *this;
}

Connection& Connection::operator<<(const char* text)
{
    return insert(std::string(text));
}

Connection& Connection::operator<<(const std::string& text)
{
    return insert(text);
}

Connection& Connection::operator<<(int value)
{
    return insert(printed(str_printf("%d", value)));
}

Connection& Connection::operator<<(double value)
{
    // "%f" gives six decimals: 2.5 goes in as 2.500000.
    return insert(printed(str_printf("%f", value)));
}

Connection& Connection::operator<<(std::uint64_t value)
{
    char buffer[24];
    char* p = buffer + sizeof buffer;
    // Digits are written from the end backwards, 407 as 7, 0, 4. The loop body runs once even for
    // 0, giving "0", and the largest value has 20 digits, which fit the buffer.
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return insert(std::string(p, buffer + sizeof buffer));
}

Connection& Connection::insert(const std::string& text)
{
    const EscapeMode mode = mode_;
    // Reset before escaping, so that an escape() that throws does not leave its mode to the next
    // item.
    mode_ = EscapeMode::Raw;
    switch (mode) {
    case EscapeMode::Value:
        statement_ << escape(text);
        break;
    case EscapeMode::Name:
        statement_ << escape_name(text);
        break;
    case EscapeMode::Raw:
        statement_ << text;
        break;
    }
    return *this;
}

std::string Connection::escape(const char* text, std::size_t length)
{
    if (text == nullptr)
        return std::string();
    if (length == 0)
        length = std::strlen(text);
    // Escaping follows the rules of the live connection, so a handle is needed before the
    // statement is sent.
    connect();
    std::string escaped;
    // Nothing of a text that cannot be escaped may reach a statement.
    if (!paneldb::panel_db_escape_text(handle_, text, length, escaped))
        throw mError(handle_, " escaping a value");
    return escaped;
}

std::string Connection::escape(const std::string& text)
{
    // An empty text is answered without opening a connection; a length of 0 passed on would mean
    // "measure it".
    if (text.empty())
        return std::string();
    return escape(text.data(), text.size());
}

std::string Connection::escape_name(const char* text, std::size_t length)
{
    if (text == nullptr)
        return std::string();
    if (length == 0)
        length = std::strlen(text);
    std::string escaped;
    escaped.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The extra backtick goes in before the original: "a`bc" with length 2 becomes "a``".
        if (text[i] == '`')
            escaped += '`';
        escaped += text[i];
    }
    return escaped;
}

std::string Connection::escape_name(const std::string& text)
{
    if (text.empty())
        return std::string();
    return escape_name(text.data(), text.size());
}

std::string Connection::takeStatement()
{
    std::string statement = statement_.str();
    statement_.str(std::string());
    // str() replaces only the text; clear() resets the stream's error flags, which would make
    // later insertions do nothing.
    statement_.clear();
    mode_ = EscapeMode::Raw;
    return statement;
}

void Connection::send(const std::string& statement)
{
    connect();
    if (!paneldb::panel_db_run(handle_, statement.data(), statement.size()))
        throw mError(handle_, " executing query: " + statement);
}

Result Connection::query()
{
    // Taken before connect(), so a failed connection also drops the statement.
    const std::string statement = takeStatement();
    connect();
    paneldb::StoredRows rows;
    switch (paneldb::panel_db_query_rows(handle_, statement.data(), statement.size(), rows)) {
    case paneldb::ROWS_STORED:
        break;
    case paneldb::ROWS_QUERY_FAILED:
        throw mError(handle_, " executing query: " + statement);
    case paneldb::ROWS_STORE_FAILED:
        throw mError(handle_, " fetching result of query: " + statement);
    }
    // Read before release(), which leaves rows without the result. Inside the call below, the
    // order of the two arguments would not be fixed.
    MYSQL_FIELD* fields = rows.fields();
    return Result(rows.release(), fields);
}

int Connection::execute()
{
    const std::string statement = takeStatement();
    send(statement);
    return static_cast<int>(paneldb::panel_db_changed_rows(handle_));
}

void Connection::test()
{
    // escape_name() needs no connection, but this constructor connects at once, so without a
    // server the function throws before it prints.
    Connection conn(true);
    static const struct {
        int line;
        const char* name;
    } names[] = {
        {213, "aaaa"},
        {214, "a`aaa"},
        {215, "a``aaa"},
        {216, "a``aa`a"},
    };
    for (const auto& name : names)
        std::cerr << "static void halvo::mysql::Connection::test()(cpp_mysql:" << name.line
                  << ")conn.escape_name(\"" << name.name << "\")=" << conn.escape_name(name.name) << "\n";
}

}  // namespace mysql
}  // namespace halvo
