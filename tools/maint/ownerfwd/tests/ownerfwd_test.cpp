// ownerfwd in the sandbox: the eight administrative aliases of the real
// aliases table (as "postmap -s" dumps them) from the argument and from the
// MariaDB fixture's admin_email; the warning of an unset address; usage,
// conversion and check failures, and an unreadable database, which leave
// the table as it was.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/golden.h"
#include "tests/support/panel_db_support.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"

namespace {

using halvo::testing::golden;
using paneldb_test::sql;

const std::string kAliases = "hash:/var/spool/postfix/halvo/aliases";
const std::string kAliasesDb = "/var/spool/postfix/halvo/aliases.db";
const char* const kAliasNames[] = {"mailer-daemon", "postmaster", "root",   "anonymous",
                                   "drweb-daemon",  "drweb",      "kluser", "mailman"};

// The table's records, sorted, one "key\tvalue" per line.
std::string records()
{
    std::string text;
    for (const std::string& line : postmap_test::dump(kAliases))
        text += line + "\n";
    return text;
}

// The eight aliases pointing at address, with the record other beside them.
std::string aliasesOf(const std::string& address)
{
    std::vector<std::string> lines = {"other\tkept@example.org"};
    for (const char* alias : kAliasNames)
        lines.push_back(std::string(alias) + "\t" + address);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string transcriptOf(const halvo::testing::ProgramRun& run)
{
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

std::string transcript(int status, const std::string& out, const std::string& err)
{
    return "exit " + std::to_string(status) + "\nstdout:\n" + out + "stderr:\n" + err;
}

halvo::testing::ProgramRun ownerfwd(const std::vector<std::string>& words)
{
    return halvo::testing::runProgram(HALVO_OWNERFWD, words);
}

// Empty panel tables; an aliases table with an unrelated record and an old
// root alias, its database dated back so that a postmap run shows.
class OwnerfwdTest : public paneldb_test::PanelDbTest {
protected:
    void SetUp() override
    {
        paneldb_test::PanelDbTest::SetUp();
        postmap_test::writeFile("/var/spool/postfix/halvo/aliases",
                                "other kept@example.org\nroot old@example.org\n");
        const postmap_test::Run run =
            postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postmap", kAliases));
        ASSERT_EQ(0, run.status) << run.err;
        ::unlink("/var/spool/postfix/halvo/aliases");
        std::filesystem::last_write_time(
            kAliasesDb, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
        before_ = records();
    }

    // Whether the table's database was written since SetUp.
    static bool tableWritten()
    {
        return std::filesystem::last_write_time(kAliasesDb) >
               std::filesystem::file_time_type::clock::now() - std::chrono::seconds(5);
    }

    std::string before_;
};

// One sequence: each run replaces the eight records; other records stay.
// The domain part is written in ASCII form, the local part as given.
TEST_F(OwnerfwdTest, TheArgumentBecomesTheValueOfTheEightAliases)
{
    struct Step {
        std::vector<std::string> words;
        std::string address;
    } const steps[] = {
        {{"Admin.Name@bücher.example"}, "Admin.Name@xn--bcher-kva.example"},
        {{"second@example.net", "ignored", "words"}, "second@example.net"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(transcript(0, "", ""), transcriptOf(ownerfwd(step.words))) << step.address;
        EXPECT_EQ(aliasesOf(step.address), records()) << step.address;
    }
}

TEST_F(OwnerfwdTest, WithoutArgumentTheDatabaseAddressIsUsed)
{
    sql("INSERT INTO misc (param, val) VALUES ('admin_email', 'admin@panel.example'), ('other', 'x@y.example')");
    EXPECT_EQ(transcript(0, "", ""), transcriptOf(ownerfwd({})));
    EXPECT_EQ(aliasesOf("admin@panel.example"), records());
}

// No row, a NULL or an empty value: the warning (on stderr and, through the
// error stream, on stdout), status 0, no postmap run.
TEST_F(OwnerfwdTest, AnUnsetDatabaseAddressWarnsAndWritesNothing)
{
    const std::string warning = "Warning : admin_email is not defined yet\n";
    for (const char* row : {"", "('admin_email', NULL)", "('admin_email', '')"}) {
        sql("TRUNCATE TABLE misc");
        if (*row != '\0')
            sql(std::string("INSERT INTO misc (param, val) VALUES ") + row);
        EXPECT_EQ(transcript(0, warning, warning), transcriptOf(ownerfwd({}))) << row;
        EXPECT_EQ(before_, records()) << row;
        EXPECT_FALSE(tableWritten()) << row;
    }
}

// The usage, a domain part without ASCII form, and an address that fails
// the names unit's check (from the argument or the database: it would
// become the value of eight records) leave the table as it was.
TEST_F(OwnerfwdTest, RefusedAddressesLeaveTheTable)
{
    const std::string usage = golden("usage.txt");
    std::string longLabel;
    for (int i = 0; i < 70; ++i)
        longLabel += "ü";
    struct Case {
        std::vector<std::string> words;
        const char* stored;  // admin_email, or null for no row
        std::string expected;
    } const cases[] = {
        {{""}, nullptr, transcript(1, "", usage)},
        {{"", "admin@example.com"}, nullptr, transcript(1, "", usage)},
        {{"a@" + longLabel + ".example"}, nullptr,
         transcript(1, "Fatal error: halvo::idn::IdnaError(Invalid length)\n",
                    "Fatal error: halvo::idn::IdnaError(Invalid length)\n")},
        {{"two words@example.com"}, nullptr,
         transcript(1, "Fatal error: std::runtime_error(two words@example.com - e-mail address has incorrect format.)\n",
                    "Fatal error: std::runtime_error(two words@example.com - e-mail address has incorrect format.)\n")},
        {{}, "a@example.com\nroot evil@example.com",
         transcript(1,
                    "Fatal error: std::runtime_error(a@example.com\nroot evil@example.com - e-mail address has "
                    "incorrect format.)\n",
                    "Fatal error: std::runtime_error(a@example.com\nroot evil@example.com - e-mail address has "
                    "incorrect format.)\n")},
        {{}, "postmaster",
         transcript(1, "Fatal error: std::runtime_error(postmaster - e-mail address has incorrect format.)\n",
                    "Fatal error: std::runtime_error(postmaster - e-mail address has incorrect format.)\n")},
    };
    for (const Case& c : cases) {
        sql("TRUNCATE TABLE misc");
        if (c.stored != nullptr) {
            MYSQL* connection = paneldb_test::root_connection();
            ASSERT_NE(connection, nullptr);
            std::vector<char> escaped(2 * std::string(c.stored).size() + 1);
            mysql_real_escape_string(connection, escaped.data(), c.stored, std::string(c.stored).size());
            sql(std::string("INSERT INTO misc (param, val) VALUES ('admin_email', '") + escaped.data() + "')");
        }
        EXPECT_EQ(c.expected, transcriptOf(ownerfwd(c.words))) << ::testing::PrintToString(c.words);
        EXPECT_EQ(before_, records()) << ::testing::PrintToString(c.words);
        EXPECT_FALSE(tableWritten()) << ::testing::PrintToString(c.words);
    }
}

// A database that refuses the connection: the reasons of the error routine
// (on stderr and stdout), then the fatal report.
TEST_F(OwnerfwdTest, AnUnreadableDatabaseEndsInTheFatalReport)
{
    sql("INSERT INTO misc (param, val) VALUES ('admin_email', 'admin@panel.example')");
    const std::string shadow = postmap_test::readFile(paneldb_test::kShadow);
    postmap_test::writeFile(paneldb_test::kShadow, "not-the-password\n");
    const halvo::testing::ProgramRun run = ownerfwd({});
    postmap_test::writeFile(paneldb_test::kShadow, shadow);
    const std::string reasons =
        "Unable to connect to Halvo Database: Access denied for user 'admin'@'localhost' (using password: YES)\n"
        "Unable to connect to the mysql database\n";
    const std::string fatal =
        "Fatal error: std::out_of_range(Unable to get admin e-mail address from database)\n";
    EXPECT_EQ(transcript(1, reasons + fatal, reasons + fatal), transcriptOf(run));
    EXPECT_EQ(before_, records());
    EXPECT_FALSE(tableWritten());
}

}  // namespace
