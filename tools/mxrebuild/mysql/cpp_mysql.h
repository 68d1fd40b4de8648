#ifndef HALVO_TOOLS_MXREBUILD_MYSQL_CPP_MYSQL_H
#define HALVO_TOOLS_MXREBUILD_MYSQL_CPP_MYSQL_H

// A small class layer over the MySQL client library for reading the panel's
// database. A Connection builds the text of its next statement by stream
// insertion; each inserted text goes in as it is (raw), unless the
// insertion before it was EscapeMode::Value (the text is escaped for a
// string literal between single quotes, by the server connection's rules)
// or EscapeMode::Name (every backtick doubled, for an identifier between
// backticks). The mode applies to one item and falls back to raw after it.
// Whatever comes from outside the program goes in as a value or a name, or
// as a number through the integer insertions; raw is for the statement's
// own fixed text.
//
// query() and execute() take the statement built so far (the stream is
// emptied and the mode reset also when they fail, so the connection can be
// used again). query() gives a Result, which owns the client library's
// stored result and frees it when it ends; fetchRow() fills a Row, a map
// from column name to Field. A Field is the column's text with a flag for
// SQL NULL (whose text is empty), so NULL and an empty text stay apart.
//
// Every failure is an mError: "connection failed" when no connection can be
// had (panel_db_connection has already printed its reason), "MySQL error
// <number>: <client text>" followed by " executing query: <statement>" or
// " fetching result of query: <statement>", "duplicated field <name> in
// query" for a result with two columns of one name, "No field named <name>
// in result set" for a column that is not there; only memory exhaustion is
// std::bad_alloc. A Connection serves one thread, and one result at a time:
// open a second connection for a nested loop.

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <sstream>
#include <string>

#include "foundation/errors/Error.h"

namespace halvo {
namespace mysql {

class mError : public std::exception, public ErrorFamily {
public:
    explicit mError(const char* message);
    explicit mError(const std::string& message);
    // "MySQL error <mysql_errno>: <mysql_error><suffix>", or "Unknown
    // error", a newline and the suffix when the handle holds no error.
    mError(MYSQL* handle, const std::string& suffix);
    ~mError() noexcept override;

    const char* what() const noexcept override;

private:
    std::string message_;
};

// A column's text; null is true for SQL NULL (and the text is empty then).
class Field : public std::string {
public:
    Field() = default;
    Field(const char* data, std::size_t length) : std::string(data, length), null(false) {}

    bool null = true;
};

class Row : public std::map<std::string, Field> {
public:
    // The column of that name; mError "No field named <name> in result set"
    // when there is none.
    const Field& field(const std::string& name) const;
};

// The stored result of one query; frees it on destruction. Movable, not
// copyable.
class Result {
public:
    Result(MYSQL_RES* result, MYSQL_FIELD* fields) noexcept;
    Result(Result&& other) noexcept;
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result();

    // The next row into row, true; false after the last row (row keeps what
    // it held). A result with two columns of one name throws mError
    // "duplicated field <name> in query".
    bool fetchRow(Row& row);

private:
    MYSQL_RES* result_;
    MYSQL_FIELD* fields_;
};

// The escaping of the next inserted text.
enum class EscapeMode { Value = 0, Name = 1, Raw = 2 };

class Connection {
public:
    // Connects at once when connectNow is true; otherwise at the first
    // statement or escape (or connect()).
    explicit Connection(bool connectNow = true);
    // Adopts a client handle; closes it at the end when owns is true.
    Connection(MYSQL* handle, bool owns);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // A new connection from panel_db_connection when none is held; mError
    // "connection failed" when that gives none.
    void connect();
    MYSQL* handle() const noexcept { return handle_; }

    Connection& operator<<(EscapeMode mode);
    Connection& operator<<(const char* text);
    Connection& operator<<(const std::string& text);
    Connection& operator<<(int value);
    Connection& operator<<(double value);
    Connection& operator<<(std::uint64_t value);

    // text escaped for a string literal on this connection (length 0: up
    // to the terminating zero).
    std::string escape(const char* text, std::size_t length = 0);
    std::string escape(const std::string& text);
    // text with every backtick doubled (length 0: up to the terminating
    // zero); no quotes are added.
    static std::string escape_name(const char* text, std::size_t length = 0);
    static std::string escape_name(const std::string& text);

    // Sends the statement built so far and stores its result set; a
    // statement without one fails with " fetching result of query: ".
    Result query();
    // Sends the statement built so far; the first non-zero number of
    // mysql_info when it has one, else the number of affected rows. A
    // result set that comes back is dropped.
    int execute();

    // Prints escape_name of four names to stderr, on a connection of its own.
    static void test();

private:
    Connection& insert(const std::string& text);
    std::string takeStatement();
    void send(const std::string& statement);

    MYSQL* handle_;
    bool owns_;
    std::ostringstream statement_;
    EscapeMode mode_;
};

}  // namespace mysql
}  // namespace halvo

#endif
