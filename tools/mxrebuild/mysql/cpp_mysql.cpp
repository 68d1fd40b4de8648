#include "tools/mxrebuild/mysql/cpp_mysql.h"

#include <cctype>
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
    const unsigned number = handle != nullptr ? mysql_errno(handle) : 0;
    if (number == 0)
        return "Unknown error\n" + suffix;
    return "MySQL error " + intToDecimalText(static_cast<int>(number)) + ": " + mysql_error(handle) + suffix;
}

// A text from str_printf, freed at the end of the scope.
std::string printed(char* text)
{
    std::unique_ptr<char, void (*)(void*)> owner(text, std::free);
    return std::string(text);
}

}  // namespace

// ----------------------------------------------------------------- mError ---

mError::mError(const char* message) : message_(message) {}

mError::mError(const std::string& message) : message_(message) {}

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
    return found->second;
}

// ----------------------------------------------------------------- Result ---

Result::Result(MYSQL_RES* result, MYSQL_FIELD* fields) noexcept : result_(result), fields_(fields) {}

Result::Result(Result&& other) noexcept : result_(other.result_), fields_(other.fields_)
{
    other.result_ = nullptr;
    other.fields_ = nullptr;
}

Result& Result::operator=(Result&& other) noexcept
{
    if (this != &other) {
        if (result_ != nullptr)
            mysql_free_result(result_);
        result_ = std::exchange(other.result_, nullptr);
        fields_ = std::exchange(other.fields_, nullptr);
    }
    return *this;
}

Result::~Result()
{
    if (result_ != nullptr)
        mysql_free_result(result_);
}

bool Result::fetchRow(Row& row)
{
    if (result_ == nullptr)
        return false;
    MYSQL_ROW values = mysql_fetch_row(result_);
    if (values == nullptr)
        return false;
    const unsigned long* lengths = mysql_fetch_lengths(result_);
    const unsigned count = mysql_num_fields(result_);
    row.clear();
    for (unsigned i = 0; i < count; ++i) {
        Field field;
        if (values[i] != nullptr)
            field = Field(values[i], lengths[i] != 0 ? lengths[i] : std::strlen(values[i]));
        const std::string name(fields_[i].name, fields_[i].name_length);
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
        mysql_close(handle_);
}

void Connection::connect()
{
    if (handle_ != nullptr)
        return;
    handle_ = panel_db_connection();
    if (handle_ == nullptr)
        throw mError("connection failed");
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
    return insert(printed(str_printf("%f", value)));
}

Connection& Connection::operator<<(std::uint64_t value)
{
    char buffer[24];
    char* p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return insert(std::string(p, buffer + sizeof buffer));
}

Connection& Connection::insert(const std::string& text)
{
    const EscapeMode mode = mode_;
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
    connect();
    std::string escaped(2 * length + 1, '\0');
    const unsigned long written = mysql_real_escape_string(handle_, &escaped[0], text, length);
    // (unsigned long)-1: the text cannot be escaped in the connection's
    // character set; nothing of it may reach a statement.
    if (written == static_cast<unsigned long>(-1))
        throw mError(handle_, " escaping a value");
    escaped.resize(written);
    return escaped;
}

std::string Connection::escape(const std::string& text)
{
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
    statement_.clear();
    mode_ = EscapeMode::Raw;
    return statement;
}

void Connection::send(const std::string& statement)
{
    connect();
    if (mysql_real_query(handle_, statement.data(), statement.size()) != 0)
        throw mError(handle_, " executing query: " + statement);
}

Result Connection::query()
{
    const std::string statement = takeStatement();
    send(statement);
    MYSQL_RES* result = mysql_store_result(handle_);
    if (result == nullptr)
        throw mError(handle_, " fetching result of query: " + statement);
    return Result(result, mysql_fetch_fields(result));
}

int Connection::execute()
{
    const std::string statement = takeStatement();
    send(statement);
    // A result set left unread would refuse every later statement on this
    // connection ("Commands out of sync").
    if (MYSQL_RES* result = mysql_store_result(handle_))
        mysql_free_result(result);
    if (const char* info = mysql_info(handle_)) {
        const char* digit = info;
        while (*digit != '\0' && !std::isdigit(static_cast<unsigned char>(*digit)))
            ++digit;
        if (*digit != '\0') {
            const long number = std::strtol(digit, nullptr, 10);
            if (number != 0)
                return static_cast<int>(number);
        }
    }
    return static_cast<int>(mysql_affected_rows(handle_));
}

void Connection::test()
{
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
