// The MySQL client wrapper on the sandbox's panel database: NULL against
// empty columns, the exceptions and their whole texts, and escaping that
// survives a round trip through the server.

#include "tools/mxrebuild/mysql/cpp_mysql.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/panel_db.h"
#include "tests/support/panel_db_support.h"

namespace {

using halvo::mysql::Connection;
using halvo::mysql::EscapeMode;
using halvo::mysql::Field;
using halvo::mysql::Result;
using halvo::mysql::Row;
using halvo::mysql::mError;
using paneldb_test::PanelDbTest;
using paneldb_test::sql;
using paneldb_test::sql_value;

// The message of the mError that body throws, "no exception" otherwise.
template <typename Body>
std::string failure(Body body)
{
    try {
        body();
    } catch (const mError& error) {
        return error.what();
    }
    return "no exception";
}

// A single-row query's row.
Row onlyRow(Connection& connection)
{
    Result result = connection.query();
    Row row;
    EXPECT_TRUE(result.fetchRow(row));
    Row after;
    EXPECT_FALSE(result.fetchRow(after));
    return row;
}

TEST_F(PanelDbTest, NullAndEmptyColumnsStayApart)
{
    sql("INSERT INTO misc (param, val) VALUES ('empty', ''), ('nullval', NULL), ('text', 'a b')");
    Connection connection;
    connection << "SELECT val, param FROM misc ORDER BY param";
    Result result = connection.query();
    const struct {
        const char* param;
        const char* text;
        bool null;
    } expected[] = {{"empty", "", false}, {"nullval", "", true}, {"text", "a b", false}};
    Row row;
    for (const auto& want : expected) {
        SCOPED_TRACE(want.param);
        ASSERT_TRUE(result.fetchRow(row));
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row.field("param"), want.param);
        EXPECT_EQ(static_cast<const std::string&>(row.field("val")), want.text);
        EXPECT_EQ(row.field("val").null, want.null);
    }
    // After the last row the row keeps the values of the one before.
    EXPECT_FALSE(result.fetchRow(row));
    EXPECT_EQ(row.field("param"), "text");
    EXPECT_EQ(row.field("val"), "a b");
}

TEST_F(PanelDbTest, BadResultsAndBadStatementsThrowTheirWholeTexts)
{
    Connection connection;
    // A column name twice: the first fetch fails.
    connection << "SELECT 1 AS a, 2 AS a";
    Result twice = connection.query();
    Row row;
    EXPECT_EQ(failure([&] { twice.fetchRow(row); }), "duplicated field a in query");

    connection << "SELECT 1 AS a";
    const Row one = onlyRow(connection);
    EXPECT_EQ(failure([&] { one.field("b"); }), "No field named b in result set");

    // A statement the server cannot parse: its number and text, then the
    // statement.
    connection << "SELEC" << "T FROM";
    const std::string parse = failure([&] { connection.query(); });
    EXPECT_EQ(mysql_errno(connection.handle()), 1064u);
    EXPECT_EQ(parse, std::string("MySQL error 1064: ") + mysql_error(connection.handle()) +
                         " executing query: SELECT FROM");
    connection << "SELECT nothing FROM misc";
    const std::string unknown = failure([&] { connection.execute(); });
    EXPECT_EQ(mysql_errno(connection.handle()), 1054u);
    EXPECT_EQ(unknown, std::string("MySQL error 1054: ") + mysql_error(connection.handle()) +
                           " executing query: SELECT nothing FROM misc");
    EXPECT_EQ(std::string(mysql_error(connection.handle())).rfind("Unknown column 'nothing' in ", 0), 0u);

    // A statement without a result set has no error number.
    connection << "DO 1";
    EXPECT_EQ(failure([&] { connection.query(); }), "Unknown error\n fetching result of query: DO 1");

    // Each failure left the statement empty: the connection goes on.
    connection << "SELECT 'again' AS a";
    EXPECT_EQ(onlyRow(connection).field("a"), "again");
}

TEST_F(PanelDbTest, NoServerIsConnectionFailed)
{
    paneldb_test::SocketAway away;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(failure([] { Connection connection(true); }), "connection failed");
    // A lazy connection fails at its first statement.
    Connection lazy(false);
    lazy << "SELECT 1";
    EXPECT_EQ(failure([&] { lazy.query(); }), "connection failed");
    const std::string printed = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // panel_db_connection prints its own reason, once per attempt.
    const std::string reason = "Unable to connect to Halvo Database: Can't connect to local server "
                               "through socket '/run/mysqld/mysqld.sock' (2)\n";
    EXPECT_EQ(printed, reason + reason);
}

// Texts that need every escape: quotes, backslashes, backticks, a NUL, line
// ends, a percent sign and UTF-8.
const std::vector<std::string>& hardTexts()
{
    static const std::vector<std::string> texts = {
        "plain",
        "it's",
        "\"double\"",
        "back\\slash\\",
        "\\'; DROP TABLE misc; -- ",
        "tick`s``",
        std::string("nul\0byte", 8),
        "line\nend\r\x1a",
        "100% _like_",
        "\xc3\xa9t\xc3\xa9",
    };
    return texts;
}

TEST_F(PanelDbTest, EscapedValuesAndNamesComeBackUnchanged)
{
    Connection connection;
    int id = 0;
    for (const std::string& text : hardTexts()) {
        SCOPED_TRACE(text);
        ++id;
        // As a value into a table and back.
        connection << "INSERT INTO misc (param, val) VALUES (" << id << ", '" << EscapeMode::Value << text
                   << "')";
        EXPECT_EQ(connection.execute(), 1);
        EXPECT_EQ(sql_value("SELECT HEX(val) FROM misc WHERE param='" + std::to_string(id) + "'"),
                  sql_value("SELECT HEX('" + connection.escape(text) + "')"));
        connection << "SELECT val FROM misc WHERE param=" << id;
        EXPECT_EQ(static_cast<const std::string&>(onlyRow(connection).field("val")), text);

        // As a column name between backticks (names hold no NUL).
        if (text.find('\0') != std::string::npos)
            continue;
        connection << "SELECT 1 AS `" << EscapeMode::Name << text << "`";
        const Row row = onlyRow(connection);
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row.begin()->first, text);
    }
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM misc"), std::to_string(hardTexts().size()));

    // The mode covers one item only: the next text goes in raw.
    connection << "SELECT '" << EscapeMode::Value << "it's" << "' AS a, " << "'x'" << " AS b";
    const Row row = onlyRow(connection);
    EXPECT_EQ(row.field("a"), "it's");
    EXPECT_EQ(row.field("b"), "x");
}

TEST(EscapeName, DoublesEveryBacktickAndAddsNoQuotes)
{
    const struct {
        const char* name;
        const char* escaped;
    } cases[] = {
        {"aaaa", "aaaa"}, {"a`aaa", "a``aaa"}, {"a``aaa", "a````aaa"}, {"`", "``"}, {"", ""}, {"it's", "it's"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Connection::escape_name(c.name), c.escaped);
        EXPECT_EQ(Connection::escape_name(std::string(c.name)), c.escaped);
    }
    // An explicit length takes that many characters.
    EXPECT_EQ(Connection::escape_name("a`bc", 2), "a``");
}

TEST_F(PanelDbTest, NumbersAreInsertedInTheirDecimalForms)
{
    Connection connection;
    connection << "SELECT '" << -2147483647 - 1 << "' AS i, '" << 2.5 << "' AS d, '"
               << static_cast<std::uint64_t>(18446744073709551615u) << "' AS u";
    const Row row = onlyRow(connection);
    EXPECT_EQ(row.field("i"), "-2147483648");
    EXPECT_EQ(row.field("d"), "2.500000");
    EXPECT_EQ(row.field("u"), "18446744073709551615");
}

TEST_F(PanelDbTest, ExecuteCountsRowsAndLeavesTheConnectionUsable)
{
    Connection connection;
    connection << "INSERT INTO misc (param, val) VALUES ('a', '1'), ('b', '1'), ('c', '2')";
    EXPECT_EQ(connection.execute(), 3);  // "Records: 3  Duplicates: 0  Warnings: 0"
    connection << "UPDATE misc SET val='2' WHERE param IN ('a', 'c')";
    EXPECT_EQ(connection.execute(), 2);  // "Rows matched: 2  Changed: 1  Warnings: 0"
    connection << "DELETE FROM misc WHERE val='2'";
    EXPECT_EQ(connection.execute(), 2);  // no info: the affected rows
    // A statement with a result set through execute: the set is dropped and
    // the next statement still runs.
    connection << "SELECT * FROM misc";
    connection.execute();
    connection << "SELECT COUNT(*) AS n FROM misc";
    EXPECT_EQ(onlyRow(connection).field("n"), "1");
}

TEST_F(PanelDbTest, AnAdoptedHandleIsClosedOnlyWhenOwned)
{
    MYSQL* handle = panel_db_connection();
    ASSERT_NE(handle, nullptr);
    {
        Connection borrowed(handle, false);
        borrowed << "SELECT 1 AS a";
        EXPECT_EQ(onlyRow(borrowed).field("a"), "1");
    }
    EXPECT_EQ(mysql_ping(handle), 0);
    Connection owner(handle, true);
    owner << "SELECT 2 AS a";
    EXPECT_EQ(onlyRow(owner).field("a"), "2");
}

TEST_F(PanelDbTest, SelfTestPrintsFourEscapedNames)
{
    testing::internal::CaptureStderr();
    Connection::test();
    const std::string prefix = "static void halvo::mysql::Connection::test()(cpp_mysql:";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + "213)conn.escape_name(\"aaaa\")=aaaa\n" +
              prefix + "214)conn.escape_name(\"a`aaa\")=a``aaa\n" +
              prefix + "215)conn.escape_name(\"a``aaa\")=a````aaa\n" +
              prefix + "216)conn.escape_name(\"a``aa`a\")=a````aa``a\n");
}

}  // namespace
