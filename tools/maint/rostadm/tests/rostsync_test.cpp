// rostsync in the sandbox: panel lists and their domains' maillists service
// statuses in the MariaDB fixture -> the transport, virtual and aliases
// records of the real tables, read back with postmap; skipped rows, refused
// names and an unreadable database.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "tools/maint/rostadm/tests/list_tables_support.h"
#include "tests/support/ProgramRun.h"

namespace {

using listtables_test::expectedTables;
using listtables_test::tables;
using paneldb_test::sql;

std::string transcript(const halvo::testing::ProgramRun& run)
{
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

std::string transcript(int status, const std::string& both)
{
    return "exit " + std::to_string(status) + "\nstdout:\n" + both + "stderr:\n" + both;
}

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines = postmap_test::lines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class RostsyncTest : public paneldb_test::PanelDbTest {
protected:
    void SetUp() override
    {
        paneldb_test::PanelDbTest::SetUp();
        listtables_test::resetTables();
        sql("INSERT INTO domains (id, name) VALUES (1, 'example.com'), (2, 'example.org')");
    }
    static halvo::testing::ProgramRun rostsync() { return halvo::testing::runProgram(HALVO_ROSTSYNC, {}); }
};

TEST_F(RostsyncTest, NoListsWritesNothing)
{
    const std::string before = tables();
    EXPECT_EQ(transcript(0, ""), transcript(rostsync()));
    EXPECT_EQ(before, tables());
}

// One sequence of database states; after each run the tables as read back.
// The effective status is the list's OR its domain's service's: 0 enters a
// list, 1 takes its suffix records away (the mailman-loop records stay),
// 2 and 3 change nothing; a second run gives the same tables.
TEST_F(RostsyncTest, StatusesDecideTheRecords)
{
    struct Step {
        const char* what;
        std::vector<std::string> statements;
        std::string expected;
    } const steps[] = {
        {"two active lists, one off with its domain",
         {"INSERT INTO DomainServices (id, dom_id, type, status) VALUES (1, 1, 'maillists', '0'), "
          "(2, 2, 'maillists', '0'), (3, 2, 'mail', '1')",
          "INSERT INTO MailLists (id, dom_id, name, status) VALUES (1, 1, 'team', '0'), (2, 2, 'news', '0'), "
          "(3, 2, 'old', '2')"},
         expectedTables({{"team", "example.com"}, {"news", "example.org"}}, {"example.com", "example.org"})},
        {"the same again", {}, expectedTables({{"team", "example.com"}, {"news", "example.org"}},
                                              {"example.com", "example.org"})},
        {"team disabled", {"UPDATE MailLists SET status='1' WHERE id=1"},
         expectedTables({{"news", "example.org"}}, {"example.com", "example.org"})},
        {"example.org's service switched off with its domain, team back",
         {"UPDATE DomainServices SET status='2' WHERE id=2", "UPDATE MailLists SET status='0' WHERE id=1"},
         expectedTables({{"team", "example.com"}, {"news", "example.org"}}, {"example.com", "example.org"})},
        {"example.org's service disabled", {"UPDATE DomainServices SET status='1' WHERE id=2"},
         expectedTables({{"team", "example.com"}}, {"example.com", "example.org"})},
    };
    for (const Step& step : steps) {
        for (const std::string& statement : step.statements)
            sql(statement);
        EXPECT_EQ(transcript(0, ""), transcript(rostsync())) << step.what;
        EXPECT_EQ(step.expected, tables()) << step.what;
    }
}

// Rows that cannot be handled are reported and skipped, the others still
// handled; a name that the names unit refuses (it would become table keys)
// gets the fatal report of the entry operation, and the run still ends
// with 0.
TEST_F(RostsyncTest, BadRowsAreReportedAndSkipped)
{
    sql("INSERT INTO domains (id, name) VALUES (3, ''), (4, 'bad domain.example')");
    sql("INSERT INTO DomainServices (dom_id, type, status) VALUES (1, 'maillists', '0'), (3, 'maillists', '0'), "
        "(4, 'maillists', '0')");
    sql("INSERT INTO MailLists (id, dom_id, name, status) VALUES (1, 1, '', '0'), (2, 1, 'nostatus', NULL), "
        "(3, 3, 'nodomain', '0'), (4, 1, 'two words', '0'), (5, 4, 'team', '0'), (6, 1, 'good', '0')");
    const std::string expected =
        "empty maillist name in Halvo DB, skipping\n"
        "empty status field for list nostatus@example.com, skipping\n"
        "empty domain name in Halvo DB, skipping\n"
        "Fatal error: std::runtime_error(two words - local part of mailname has incorrect format.)\n"
        "Fatal error: std::runtime_error(bad domain.example - domain has incorrect format.)\n";
    // The join gives the rows in no fixed order: the lines are compared sorted.
    const halvo::testing::ProgramRun run = rostsync();
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(sortedLines(expected), sortedLines(run.out));
    EXPECT_EQ(sortedLines(expected), sortedLines(run.err));
    EXPECT_EQ(expectedTables({{"good", "example.com"}}, {"example.com"}), tables());
}

TEST_F(RostsyncTest, AnUnreadableDatabaseEndsWithOne)
{
    sql("INSERT INTO DomainServices (dom_id, type, status) VALUES (1, 'maillists', '0')");
    sql("INSERT INTO MailLists (dom_id, name, status) VALUES (1, 'team', '0')");
    const std::string before = tables();
    const std::string shadow = postmap_test::readFile(paneldb_test::kShadow);
    postmap_test::writeFile(paneldb_test::kShadow, "not-the-password\n");
    const halvo::testing::ProgramRun run = rostsync();
    postmap_test::writeFile(paneldb_test::kShadow, shadow);
    EXPECT_EQ(transcript(1,
                         "Unable to connect to Halvo Database: Access denied for user 'admin'@'localhost' (using "
                         "password: YES)\nUnable to connect to the mysql database\n"),
              transcript(run));
    EXPECT_EQ(before, tables());
}

}  // namespace
