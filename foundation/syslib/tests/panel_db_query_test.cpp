// The lookups, value queries and changes against the sandbox's MariaDB with
// seeded rows, each with the caller's connection and with a connection of
// its own.

#include <unistd.h>

#include <functional>
#include <string>

#include "foundation/syslib/panel_db.h"
#include "tests/support/panel_db_support.h"

namespace {

using namespace paneldb_test;

// Runs the lookups, value queries and changes against real tables and compares what they return,
// print and log as text. Lookups are wrapped as a Call, a function from a connection to text, so
// that one table of cases serves a given connection, a null one and a shared one. The fixture
// seeds the rows and opens the connection before the body of a test runs. Sharing is state outside
// the arguments: after panel_db_share_connection the calls given null use the shared connection,
// until a null ends it. Failures that print or exit run in a child process, whose result, streams
// and exit status are then compared.
std::string routine(const std::string &message, int error)
{
    std::string text = message + system_error_suffix(error);
    // A text that already ends in a newline gets no second one. The check for an empty text has to
    // come first, since back() on an empty string is undefined.
    if (text.empty() || text.back() != '\n')
        text += "\n";
    return text;
}

// Renames a table for the scope, so that the statements reading it fail.
class TableGone {
public:
    // The name goes into the statement unquoted, so it must be a plain identifier: "mail" becomes
    // "mail_gone". The rename holds for the other connections too, so a call that opens its own
    // also fails.
    explicit TableGone(const std::string &table) : table_(table)
    {
        sql("RENAME TABLE " + table_ + " TO " + table_ + "_gone");
    }
    // Puts the name back at the end of the scope, also when an ASSERT leaves the test early;
    // otherwise later statements on the table would fail as well.
    ~TableGone() { sql("RENAME TABLE " + table_ + "_gone TO " + table_); }

private:
    std::string table_;
};

class PanelDbQueryTest : public PanelDbTest {
protected:
    // The base fixture is set up first and the rows are seeded before the connection is opened. A
    // failed ASSERT here makes the test framework skip the test body but still run TearDown, which
    // therefore checks for null.
    void SetUp() override
    {
        PanelDbTest::SetUp();
        seed_panel();
        connection_ = panel_db_connection();
        ASSERT_NE(connection_, nullptr);
    }
    void TearDown() override
    {
        if (connection_ != nullptr)
            mysql_close(connection_);
    }
    // Owned by the fixture and closed in TearDown. Sharing just borrows it: the tests share it,
    // end the sharing and share it again, so ending the sharing must leave it open.
    MYSQL *connection_ = nullptr;
};

using Call = std::function<std::string(MYSQL *)>;
// The expected text holds for both connections of run_cases, so a call must give the same answer
// whether it borrows a connection or opens one.
struct Case {
    const char *name;
    Call call;
    std::string expected;
};

// Each case once with the test's connection and once with none.
void run_cases(MYSQL *connection, const std::vector<Case> &cases)
{
    // The cast gives both elements of the list the same type, without which the type of the braced
    // list could not be deduced.
    for (MYSQL *given : {connection, static_cast<MYSQL *>(nullptr)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (given ? " (given connection)" : " (own connection)"));
            EXPECT_EQ(c.call(given), c.expected);
        }
    }
}

// The text is the return code, a blank and the list: "0 [a, b]" for rows, "0 null" for a lookup
// that found none, "-1 null" for one that failed.
Call aliases_of(const char *domain)
{
    // Captures the pointer and not the characters, so the name must outlive the Call; the string
    // literals passed in this file do.
    return [domain](MYSQL *c) {
        char **list = nullptr;
        int result = get_domain_aliases(c, &list, domain);
        return std::to_string(result) + " " + list_text(list);
    };
}
Call mailnames_of(const char *domain)
{
    return [domain](MYSQL *c) {
        char **list = nullptr;
        int result = get_domain_mailnames(c, &list, domain);
        return std::to_string(result) + " " + list_text(list);
    };
}
// Takes the mailname and the domain apart, because the same mailname can exist in several domains:
// info has other aliases in Mixed.Example than in example.com.
Call mail_aliases_of(const char *mailname, const char *domain)
{
    return [mailname, domain](MYSQL *c) {
        char **list = nullptr;
        int result = get_mailname_aliases(c, &list, mailname, domain);
        return std::to_string(result) + " " + list_text(list);
    };
}
Call domain_of_alias(const char *alias)
{
    return [alias](MYSQL *c) {
        char *domain = nullptr;
        int result = get_domain_by_alias(c, &domain, alias);
        std::string text = std::to_string(result) + " " + text_or_null(domain);
        // The caller owns the name that was returned. It is copied into text before this, and free
        // accepts the null of an unknown alias.
        free(domain);
        return text;
    };
}
// Passes the statement on as it stands, which lets a test feed in rows with NULL or empty values,
// or a statement that returns no rows at all, such as "DO 1".
Call rows_of(const char *statement)
{
    return [statement](MYSQL *c) {
        char **list = nullptr;
        int result = panel_db_query_list(c, statement, &list);
        return std::to_string(result) + " " + list_text(list);
    };
}

TEST_F(PanelDbQueryTest, ListLookupsSelectByTheWholeEscapedName)
{
    // The names are passed raw, so the lookups have to escape them. Pasted in unescaped, x' OR
    // '1'='1 would close the quote and make the condition true for every row; escaped, it is one
    // odd name that matches nothing and gives "0 null".
    run_cases(connection_, {
        {"aliases", aliases_of("example.com"), "0 [alias-one.example, alias-two.example]"},
        {"aliases, quote and backslash", aliases_of("quo'te\\back.example"),
         "0 [quo'te-alias\\.example]"},
        {"aliases, none", aliases_of("xn--bcher-kva.example"), "0 null"},
        {"aliases, injection attempt", aliases_of("x' OR '1'='1"), "0 null"},
        {"mailnames", mailnames_of("example.com"), "0 [info, sales]"},
        {"mailnames, quote and backslash", mailnames_of("quo'te\\back.example"), "0 [o'neil]"},
        {"mail aliases", mail_aliases_of("info", "example.com"), "0 [contact, hello]"},
        {"mail aliases, quotes and backslashes", mail_aliases_of("o'neil", "quo'te\\back.example"),
         "0 [back\\slash]"},
        {"mail aliases, same mailname elsewhere", mail_aliases_of("info", "Mixed.Example"),
         "0 [mixed-only]"},
        {"mail aliases, none", mail_aliases_of("sales", "example.com"), "0 null"},
        {"domain of alias", domain_of_alias("alias-two.example"), "0 \"example.com\""},
        {"domain of alias, quote and backslash", domain_of_alias("quo'te-alias\\.example"),
         "0 \"quo'te\\back.example\""},
        {"domain of alias, unknown", domain_of_alias("unknown.example"), "0 null"},
        {"rows: NULL left out, empty kept", rows_of("SELECT val FROM misc ORDER BY param"),
         "0 [admin@panel.example, , quoted]"},
        {"rows: none", rows_of("SELECT val FROM misc WHERE param='none'"), "0 null"},
    });
}

// On a shared connection the lookups give what the database gives for each
// name as written (the panel's collation ignores case), and read each
// domain once: a row added meanwhile shows only after the sharing ends.
TEST_F(PanelDbQueryTest, SharedConnectionAnswersAsTheDatabaseOncePerDomain)
{
    // The calls below ask for these names in another case: 'Müller' as müller and MÜLLER, 'Boss'
    // as boss. Of the two aliases of 'Boss', a sort by bytes puts 'Head' before 'chief' and one
    // that ignores case puts it after, so a wrong order in the shared answers would show.
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (5, 'Müller', 3), (6, 'Boss', 3))");
    sql(R"(INSERT INTO mail_aliases (id, mn_id, alias) VALUES (5, 5, 'mu'), (6, 6, 'chief'), (7, 6, 'Head'))");
    const std::vector<Call> calls = {
        aliases_of("example.com"),     aliases_of("EXAMPLE.com"),          aliases_of("unknown.example"),
        mailnames_of("example.com"),   mailnames_of("Mixed.Example"),      mailnames_of("mixed.example"),
        mail_aliases_of("info", "example.com"), mail_aliases_of("INFO", "example.com"),
        mail_aliases_of("info", "Mixed.Example"), mail_aliases_of("sales", "example.com"),
        mail_aliases_of("o'neil", "quo'te\\back.example"), mail_aliases_of("boss", "mixed.example"),
        mail_aliases_of("müller", "mixed.example"), mail_aliases_of("MÜLLER", "Mixed.Example"),
    };
    // Taken before the sharing begins, when a null connection makes the calls ask the database
    // directly; these answers are the measure for both rounds.
    std::vector<std::string> expected;
    for (const Call &call : calls)
        expected.push_back(call(nullptr));
    // A name with a trailing blank is read from the database each time.
    const Call blank = mail_aliases_of("info ", "example.com");
    const std::string blankExpected = blank(nullptr);
    panel_db_share_connection(connection_);
    EXPECT_EQ(blank(nullptr), blankExpected);
    // The first round makes the lookups read their domains, the second must repeat the same
    // answers although rows were added in between.
    for (int round = 1; round <= 2; round++) {
        for (size_t i = 0; i < calls.size(); i++)
            EXPECT_EQ(calls[i](nullptr), expected[i]) << "round " << round << ", call " << i;
        if (round == 1) {
            sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'later'))");
            sql(R"(INSERT INTO domain_aliases (name, dom_id) VALUES ('later.example', 1))");
        }
    }
    EXPECT_EQ(mail_aliases_of("info", "example.com")(nullptr), "0 [contact, hello]");
    // Ending the sharing drops what was read, so the same calls now go to the database and find
    // the added rows.
    panel_db_share_connection(nullptr);
    EXPECT_EQ(mail_aliases_of("info", "example.com")(nullptr), "0 [contact, hello, later]");
    EXPECT_EQ(aliases_of("example.com")(nullptr), "0 [alias-one.example, alias-two.example, later.example]");
}

// On a shared connection the lookups read each table once; stored domain
// names that the plain comparison cannot match (beyond ASCII, with a
// trailing blank, which the collation ignores) make them read per domain
// again, so the answers stay those of the database.
TEST_F(PanelDbQueryTest, SharedConnectionFallsBackWhereStoredNamesAreNotPlain)
{
    // The checks on expected[3], expected[5] and expected[10] go by position in this list: info at
    // Example.COM, the aliases of BÜCHER.example and the mailname pad at PAD.example. A call added
    // before them shifts these numbers.
    const std::vector<Call> calls = {
        aliases_of("example.com"),  aliases_of("MIXED.example"), mailnames_of("example.com"),
        mail_aliases_of("info", "Example.COM"),
        aliases_of("bucher.example"), aliases_of("BÜCHER.example"), aliases_of("pad.example"),
        mailnames_of("bucher.example"), mailnames_of("pad.example"),
        mail_aliases_of("leser", "bucher.example"), mail_aliases_of("pad", "PAD.example"),
    };
    // The plain round has to come first, because the rows inserted for the other round stay in the
    // tables.
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain names" : "names beyond the plain comparison");
        if (!plain) {
            sql(R"(INSERT INTO domains (id, name) VALUES (50, 'Bücher.example'), (51, 'pad.example '))");
            sql(R"(INSERT INTO domain_aliases (name, dom_id) VALUES ('b-alias.example', 50), ('p-alias.example', 51))");
            sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (50, 'leser', 50), (51, 'pad', 51))");
            sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES (50, 'reader'), (51, 'padded'))");
        }
        std::vector<std::string> expected;
        for (const Call &call : calls)
            expected.push_back(call(nullptr));
        // Fixed answers beside the comparison: without them the loop below would also pass if both
        // ways failed alike or found nothing.
        EXPECT_EQ(expected[3], "0 [contact, hello]");
        if (!plain) {
            EXPECT_EQ(expected[5], "0 [b-alias.example]");
            EXPECT_EQ(expected[10], "0 [padded]");
        }
        // Begins after the expected answers were taken, so that those come from the database and
        // not from the reads of the shared connection.
        panel_db_share_connection(connection_);
        for (size_t i = 0; i < calls.size(); i++)
            EXPECT_EQ(calls[i](nullptr), expected[i]) << "call " << i;
        // Without this the next round would insert its rows behind reads already made, and its
        // expected answers would come from the sharing they are meant to check.
        panel_db_share_connection(nullptr);
    }
}

// A whole-table read groups rows by their first column in the order of the
// statement, flags NULL values, leaves out NULL keys and tells whether every
// key is a decimal number in its shortest form.
TEST_F(PanelDbQueryTest, GroupedRowsKeepOrderAndNullsAndTellDecimalKeys)
{
    using halvo::paneldb::panel_db_grouped_rows;
    // Without a shared connection there is no read at all, not an empty one: the result is null
    // although the statement is valid.
    EXPECT_EQ(panel_db_grouped_rows("SELECT dom_id, mail_name FROM mail"), nullptr);
    panel_db_share_connection(connection_);
    const halvo::paneldb::RowGroups *read =
        panel_db_grouped_rows("SELECT dom_id, mail_name, NULL AS nothing FROM mail ORDER BY dom_id, id DESC");
    ASSERT_NE(read, nullptr);
    // Compares pointers, not contents: asking again with the same statement must give the read
    // already made.
    EXPECT_EQ(read, panel_db_grouped_rows("SELECT dom_id, mail_name, NULL AS nothing FROM mail ORDER BY dom_id, id DESC"));
    // The first column, dom_id, is the key and is not listed, so index 0 of a row is mail_name,
    // the second column selected.
    EXPECT_EQ(read->columns, (std::vector<std::string>{"mail_name", "nothing"}));
    EXPECT_TRUE(read->decimalKeys);
    ASSERT_EQ(read->groups.count("1"), 1u);
    const halvo::paneldb::CachedGroup &first = read->groups.at("1");
    ASSERT_EQ(first.size(), 2u);
    // The ids run downwards in the statement, so sales stands before info; the rows keep that
    // order and are not sorted by name.
    EXPECT_EQ(first[0][0].text(), "sales");
    EXPECT_FALSE(first[0][0].null);
    EXPECT_EQ(first[1][0].text(), "info");
    EXPECT_TRUE(first[1][1].null);
    // Four keys that are no decimal number in shortest form: a leading zero, an empty text, a sign
    // and a letter. A single such key must turn decimalKeys off, while the read itself still
    // succeeds.
    for (const char *key : {"SELECT '05', 1", "SELECT '', 1", "SELECT '-1', 1", "SELECT 'a1', 1"}) {
        ASSERT_NE(panel_db_grouped_rows(key), nullptr) << key;
        EXPECT_FALSE(panel_db_grouped_rows(key)->decimalKeys) << key;
    }
    // The rows of a key that the statement gives apart still come together,
    // in its order, each with its own values.
    const halvo::paneldb::RowGroups *apart = panel_db_grouped_rows(
        "SELECT 'a', 'one', 1 UNION ALL SELECT 'b', '', NULL UNION ALL SELECT NULL, 'lost', 0"
        " UNION ALL SELECT 'a', 'three', NULL UNION ALL SELECT 'b', 'four', 4");
    ASSERT_NE(apart, nullptr);
    // Five rows but two groups: a and b come twice each, and the row with 'lost' goes because its
    // key is NULL.
    ASSERT_EQ(apart->groups.size(), 2u);
    std::vector<std::string> seen;
    for (const char *key : {"a", "b"})
        for (const halvo::paneldb::CachedRow row : apart->groups.at(key)) {
            ASSERT_EQ(row.size(), 2u);
            // Writes a NULL value as NULL and an empty one as nothing, so that "b::NULL" shows an
            // empty first value and a NULL second one in the same row.
            seen.push_back(std::string(key) + ":" + std::string(row[0].text()) + ":" +
                           (row[1].null ? "NULL" : std::string(row[1].text())));
        }
    EXPECT_EQ(seen, (std::vector<std::string>{"a:one:1", "a:three:NULL", "b::NULL", "b:four:4"}));
    // So do those of a number that comes back after greater ones.
    const halvo::paneldb::RowGroups *back = panel_db_grouped_rows(
        "SELECT 9, 'one' UNION ALL SELECT 10, 'two' UNION ALL SELECT 11, 'three' UNION ALL SELECT 9, 'four'");
    ASSERT_NE(back, nullptr);
    // The statement gives the keys 9, 10, 11 and 9 again; the last row must join the first group
    // instead of opening a fourth.
    ASSERT_EQ(back->groups.size(), 3u);
    seen.clear();
    for (const char *key : {"9", "10", "11"})
        for (const halvo::paneldb::CachedRow row : back->groups.at(key))
            seen.push_back(std::string(key) + ":" + std::string(row[0].text()));
    EXPECT_EQ(seen, (std::vector<std::string>{"9:one", "9:four", "10:two", "11:three"}));
    // The groups come in the order of their keys' numbers (the shorter key
    // first, then by bytes), however the statement gives them, and are
    // found by their key.
    const auto keyOrder = [](const halvo::paneldb::RowGroups *read) {
        // Walks the groups by iteration and not by key, since the order in which they come is what
        // is checked. The first row of a group stands for it, so 9 shows "one" and not "four".
        std::string keys;
        for (const auto &group : read->groups)
            keys += std::string(group.first) + "=" + std::string(group.second.front()[0].text()) + " ";
        return keys;
    };
    EXPECT_EQ(keyOrder(back), "9=one 10=two 11=three ");
    const halvo::paneldb::RowGroups *unordered = panel_db_grouped_rows(
        "SELECT 10, 'ten' UNION ALL SELECT 9, 'nine' UNION ALL SELECT 100, 'hundred' UNION ALL SELECT 2, 'two'");
    ASSERT_NE(unordered, nullptr);
    // The statement gives 10, 9, 100, 2. Sorted by bytes alone the keys would come as 10, 100, 2,
    // 9; with the shorter key first they come as 2, 9, 10, 100.
    EXPECT_EQ(keyOrder(unordered), "2=two 9=nine 10=ten 100=hundred ");
    ASSERT_EQ(unordered->groups.count("9"), 1u);
    EXPECT_EQ(unordered->groups.at("9").front()[0].text(), "nine");
    EXPECT_EQ(unordered->groups.count("1"), 0u);
    // A statement whose rows all have a NULL key is a successful read without groups. The failed
    // statement on the next line gives null instead, so callers can tell the two apart.
    EXPECT_TRUE(panel_db_grouped_rows("SELECT NULL, 1")->groups.empty());
    EXPECT_EQ(panel_db_grouped_rows("SELECT id FROM no_such_table"), nullptr);
    // A statement that fails after its first rows were sent gives no read,
    // not the rows before the failure.
    EXPECT_EQ(panel_db_grouped_rows("SELECT seq, IF(seq < 3, 'x', (SELECT 1 UNION SELECT 2)) FROM seq_1_to_5"),
              nullptr);
    panel_db_share_connection(nullptr);
}

// A read ahead runs on a connection of its own while the caller goes on:
// with its table locked, the caller still returns and a session of its own
// waits for the lock. Once asked for, the read gives the rows that a read on
// the shared connection gives; a read ahead that fails is read again on the
// shared connection; an end of the sharing with reads under way waits for
// them.
TEST_F(PanelDbQueryTest, ReadsAheadRunBesideTheCallerAndGiveWhatTheSharedConnectionReads)
{
    using halvo::paneldb::panel_db_grouped_rows;
    using halvo::paneldb::panel_db_read_ahead;
    const std::string statement = "SELECT dom_id, mail_name FROM mail ORDER BY dom_id, id";
    const auto text = [](const halvo::paneldb::RowGroups *read) {
        std::string all;
        // The keys are asked for in a fixed order, and a domain without mail adds nothing, so two
        // reads with the same rows give the same text.
        for (const char *key : {"1", "2", "3"})
            if (read->groups.count(key) != 0)
                for (const halvo::paneldb::CachedRow row : read->groups.at(key))
                    all += std::string(key) + "=" + std::string(row[0].text()) + " ";
        return all;
    };
    panel_db_share_connection(connection_);
    const std::string expected = text(panel_db_grouped_rows(statement));
    // Guards the comparisons below, which would prove little if the expected text were empty.
    EXPECT_NE(expected, "");
    // Drops the read just made; otherwise the statement could later be answered from it, without
    // any read ahead.
    panel_db_share_connection(nullptr);

    // Nothing is read ahead without a shared connection.
    panel_db_read_ahead({statement});
    EXPECT_EQ(panel_db_grouped_rows(statement), nullptr);

    // The lock is held on a connection of the test's own.
    const auto lock_mail = [] {
        MYSQL *locker = mysql_init(nullptr);
        // Connects as root, so that the searches for waiting sessions, which look for the user
        // admin, do not count this one. The write lock keeps other sessions from reading mail
        // until it is released or this connection is closed.
        if (mysql_real_connect(locker, "localhost", "root", "", "oxa", 0, kSocket, 0) == nullptr ||
            mysql_query(locker, "LOCK TABLES mail WRITE") != 0) {
            // The error text belongs to the handle, so it has to be read before the handle is
            // closed.
            ADD_FAILURE() << "lock: " << mysql_error(locker);
            mysql_close(locker);
            return static_cast<MYSQL *>(nullptr);
        }
        return locker;
    };
    MYSQL *locker = lock_mail();
    ASSERT_NE(locker, nullptr);
    // The lock is already held here, so the read ahead cannot finish before the loop below has
    // looked for it.
    panel_db_share_connection(connection_);
    // This call must return while the table is locked: the unlock comes further down in the same
    // thread, so a call that waited for its reads would hang the test. The second statement fails
    // at once and needs no lock.
    panel_db_read_ahead({statement, "SELECT id FROM no_such_table"});
    std::string waiting = "none";
    // Up to 3000 tries with pauses of 10 ms, so about 30 seconds before the test gives up; it
    // stops at the first waiting session.
    for (int attempt = 0; attempt < 3000 && waiting == "none"; ++attempt) {
        // HAVING removes the row when the count is 0, so the query gives no row, sql_value gives
        // "none" and the loop goes on.
        waiting = sql_value("SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                            " WHERE USER = 'admin' AND STATE LIKE '%lock%' HAVING COUNT(*) > 0");
        if (waiting == "none")
            ::usleep(10000);
    }
    EXPECT_EQ(waiting, "1") << "no read ahead waited for the lock";
    // The unlock must come before the rows are asked for, because a read that still waits for the
    // lock could not deliver them.
    EXPECT_EQ(mysql_query(locker, "UNLOCK TABLES"), 0) << mysql_error(locker);
    mysql_close(locker);
    const halvo::paneldb::RowGroups *read = panel_db_grouped_rows(statement);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(text(read), expected);
    // The read ahead of this statement failed and so does the repeat on the shared connection,
    // which leaves null and not an empty read.
    EXPECT_EQ(panel_db_grouped_rows("SELECT id FROM no_such_table"), nullptr);

    // A read ahead whose connection the server ends is read again.
    panel_db_share_connection(connection_);
    locker = lock_mail();
    ASSERT_NE(locker, nullptr);
    panel_db_read_ahead({statement});
    std::string session = "none";
    for (int attempt = 0; attempt < 3000 && session == "none"; ++attempt) {
        session = sql_value("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'admin' AND STATE LIKE '%lock%'");
        if (session == "none")
            ::usleep(10000);
    }
    ASSERT_NE(session, "none");
    // Ends the session while it waits, before the unlock; the other way round the read could
    // finish first and the repeat would not be tested.
    sql("KILL " + session);
    EXPECT_EQ(mysql_query(locker, "UNLOCK TABLES"), 0) << mysql_error(locker);
    mysql_close(locker);
    // The session that was to bring these rows is gone, so they must come from the shared
    // connection, with the same text as before.
    read = panel_db_grouped_rows(statement);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(text(read), expected);

    // Ending the sharing waits for a read still under way.
    panel_db_share_connection(connection_);
    panel_db_read_ahead({statement});
    panel_db_share_connection(nullptr);
}

TEST_F(PanelDbQueryTest, DomainAliasListAppendsInLookupOrder)
{
    // The order is that of the C lookup get_domain_aliases; an unknown domain gives an empty list
    // and does not throw.
    EXPECT_EQ(domainAliasList("example.com"),
              (std::vector<std::string>{"alias-one.example", "alias-two.example"}));
    EXPECT_EQ(domainAliasList("unknown.example"), std::vector<std::string>{});
}

// A list form never reads a failed lookup as "no rows": the records its
// caller builds would silently lack the ones the failure hid.
TEST_F(PanelDbQueryTest, ListFormsOfFailedLookupsThrowTheirMessage)
{
    TableGone aliases("domain_aliases");
    TableGone mail("mail");
    struct Case {
        std::function<std::vector<std::string>()> call;
        std::string message;
    };
    // Of the two lines that a failed lookup logs, the exception carries the lookup's own message,
    // not the client's "Query error" line.
    const Case cases[] = {
        {[] { return domainAliasList("example.com"); }, "Unable to get domain aliases from database for: example.com"},
        {[] { return halvo::paneldb::domainMailnames("example.com"); },
         "Unable to get mailnames from domain: example.com"},
        {[] { return halvo::paneldb::mailnameAliases("info", "example.com"); },
         "Unable to get aliases for mailname: info@example.com"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        // Stays in place if the call returns normally, so that a missing exception shows up as a
        // wrong message.
        std::string thrown = "nothing thrown";
        try {
            c.call();
        } catch (const std::runtime_error &error) {
            thrown = error.what();
        }
        EXPECT_EQ(thrown, c.message);
    }
}

TEST_F(PanelDbQueryTest, ListFormsGiveTheRowsInLookupOrder)
{
    EXPECT_EQ(halvo::paneldb::domainMailnames("example.com"), (std::vector<std::string>{"info", "sales"}));
    EXPECT_EQ(halvo::paneldb::mailnameAliases("info", "example.com"), (std::vector<std::string>{"contact", "hello"}));
    // The counterpart of the throwing case: a lookup that worked and found no rows gives an empty
    // list.
    EXPECT_EQ(halvo::paneldb::domainMailnames("unknown.example"), std::vector<std::string>{});
}

TEST_F(PanelDbQueryTest, FailedLookupsLogTheClientErrorAndTheirOwnMessage)
{
    TableGone aliases("domain_aliases");
    TableGone mail("mail");
    struct Failure {
        Call call;
        std::string logged;
    };
    // A failed statement logs two lines, the client's error and then the message of the lookup.
    // "DO 1" succeeds but has no result set, so there is no client error and a single line is
    // logged.
    const Failure failures[] = {
        {aliases_of("example.com"),
         "3 Query error: Table 'oxa.domain_aliases' doesn't exist\n"
         "3 Unable to get domain aliases from database for: example.com\n"},
        {mailnames_of("example.com"),
         "3 Query error: Table 'oxa.mail' doesn't exist\n"
         "3 Unable to get mailnames from domain: example.com\n"},
        {mail_aliases_of("info", "example.com"),
         "3 Query error: Table 'oxa.mail' doesn't exist\n"
         "3 Unable to get aliases for mailname: info@example.com\n"},
        {domain_of_alias("alias-one.example"),
         "3 Query error: Table 'oxa.domain_aliases' doesn't exist\n"
         "3 Unable to get domain by domainalias: alias-one.example\n"},
        {rows_of("DO 1"), "3 Unable to get data from mysql database\n"},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.logged);
        // Declared inside the loop so that each case is compared with its own log.
        LogCapture log;
        EXPECT_EQ(f.call(connection_), "-1 null");
        EXPECT_EQ(log.text(), f.logged);
    }
}

TEST_F(PanelDbQueryTest, EscapeQuotesQuotesAndBackslashes)
{
    // The outer quotes come from text_or_null and are not part of the result: o'neil is escaped to
    // o\'neil, without quotes around it. They set an empty result, "", apart from the null pointer
    // given for a null text, which shows as null.
    const struct {
        const char *text;
        const char *escaped;
    } cases[] = {
        {"plain.example", "\"plain.example\""},
        {"o'neil", "\"o\\'neil\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"two \"words\"\n", "\"two \\\"words\\\"\\n\""},
        {"", "\"\""},
        {nullptr, "null"},
    };
    for (MYSQL *given : {connection_, static_cast<MYSQL *>(nullptr)}) {
        for (const auto &c : cases) {
            char *escaped = panel_db_escape(given, c.text);
            EXPECT_EQ(text_or_null(escaped), c.escaped) << (c.text ? c.text : "null");
            // The caller owns the escaped text, and the comparison above must be done with it by
            // now.
            free(escaped);
        }
    }
}

// Shows a null pointer as null and a text in quotes, which keeps null and empty apart. Unlike the
// name in domain_of_alias, the result is not freed here.
Call text_of(std::function<const char *(MYSQL *)> query)
{
    return [query](MYSQL *c) { return text_or_null(query(c)); };
}

TEST_F(PanelDbQueryTest, ValueQueriesTellAbsentNullAndEmptyApart)
{
    // An expected null means a null pointer, and two quotes an empty text. An unknown alias or
    // domain name gives null, whereas a missing parameter or setting gives an empty text, and so
    // does a stored NULL. The client email is the exception: when it is NULL, empty or there is no
    // client, the admin_email value from misc is given. The next id is one above the greatest, so
    // 1 for an empty table.
    run_cases(connection_, {
        {"dom_id by alias", text_of([](MYSQL *c) { return get_do_id_by_alias("alias-one.example", c); }), "\"1\""},
        {"dom_id by escaped alias", text_of([](MYSQL *c) { return get_do_id_by_alias("quo'te-alias\\.example", c); }), "\"2\""},
        {"dom_id by unknown alias", text_of([](MYSQL *c) { return get_do_id_by_alias("none.example", c); }), "null"},
        {"dns zone", text_of([](MYSQL *c) { return get_ip_address("1", c); }), "\"100\""},
        {"dns zone NULL", text_of([](MYSQL *c) { return get_ip_address("2", c); }), "\"\""},
        {"dns zone, no domain", text_of([](MYSQL *c) { return get_ip_address("99", c); }), "\"\""},
        {"limit", text_of([](MYSQL *c) { return get_domain_limit("1", "mbox_quota", c); }), "\"1048576\""},
        {"limit NULL", text_of([](MYSQL *c) { return get_domain_limit("2", "mbox_quota", c); }), "\"\""},
        {"limit, no limit set", text_of([](MYSQL *c) { return get_domain_limit("3", "mbox_quota", c); }), "\"\""},
        {"service parameter", text_of([](MYSQL *c) { return get_domain_service_param("1", "mail", "nonexist_mail", c); }), "\"bounce\""},
        {"service parameter of another type", text_of([](MYSQL *c) { return get_domain_service_param("1", "maillists", "nonexist_mail", c); }), "\"catch\""},
        {"service parameter NULL", text_of([](MYSQL *c) { return get_domain_service_param("1", "mail", "bounce_mess", c); }), "\"\""},
        {"dom_param", text_of([](MYSQL *c) { return get_dom_param("1", "wildcard", c); }), "\"true\""},
        {"dom_param NULL", text_of([](MYSQL *c) { return get_dom_param("1", "nullval", c); }), "\"\""},
        {"dom_param of another domain", text_of([](MYSQL *c) { return get_dom_param("2", "wildcard", c); }), "\"\""},
        {"mail server setting of node 1", text_of([](MYSQL *c) { return get_mail_server_setting("relay", c); }), "\"auth\""},
        {"mail server setting absent", text_of([](MYSQL *c) { return get_mail_server_setting("rbl", c); }), "\"\""},
        {"misc", text_of([](MYSQL *c) { return get_misc_param("admin_email", c); }), "\"admin@panel.example\""},
        {"misc, quoted name", text_of([](MYSQL *c) { return get_misc_param("it's", c); }), "\"quoted\""},
        {"misc NULL", text_of([](MYSQL *c) { return get_misc_param("nullval", c); }), "\"\""},
        {"misc empty", text_of([](MYSQL *c) { return get_misc_param("empty", c); }), "\"\""},
        {"htype", text_of([](MYSQL *c) { return get_domain_htype("1", c); }), "\"vrt_hst\""},
        {"htype NULL", text_of([](MYSQL *c) { return get_domain_htype("2", c); }), "\"\""},
        {"client email", text_of([](MYSQL *c) { return get_client_email("1", c); }), "\"owner@client.example\""},
        {"client email NULL", text_of([](MYSQL *c) { return get_client_email("2", c); }), "\"admin@panel.example\""},
        {"client email empty", text_of([](MYSQL *c) { return get_client_email("3", c); }), "\"admin@panel.example\""},
        {"no client", text_of([](MYSQL *c) { return get_client_email("4", c); }), "\"admin@panel.example\""},
        {"domain name as stored, lower-cased", text_of([](MYSQL *c) { return find_domain_name("mixed.example", c); }), "\"mixed.example\""},
        {"domain name unknown", text_of([](MYSQL *c) { return find_domain_name("none.example", c); }), "null"},
        {"domain id of an IDN name", text_of([](MYSQL *c) { return get_dom_id("b\xc3\xbc" "cher.example", 1, c); }), "\"4\""},
        {"domain id, missing allowed", text_of([](MYSQL *c) { return get_dom_id("none.example", 1, c); }), "null"},
        {"domain id required", text_of([](MYSQL *c) { return get_dom_id_required("quo'te\\back.example", c); }), "\"2\""},
        {"query value", text_of([](MYSQL *c) { return panel_db_query_value("SELECT val FROM misc WHERE param='admin_email'", c); }), "\"admin@panel.example\""},
        {"query value NULL", text_of([](MYSQL *c) { return panel_db_query_value("SELECT val FROM misc WHERE param='nullval'", c); }), "\"\""},
        {"query value, no row", text_of([](MYSQL *c) { return panel_db_query_value("SELECT val FROM misc WHERE param='none'", c); }), "\"\""},
        {"next id", [](MYSQL *c) { return std::to_string(get_next_id("domains", c)); }, "6"},
        {"next id of an empty table", [](MYSQL *c) { return std::to_string(get_next_id("badmailfrom", c)); }, "1"},
        {"www wanted", [](MYSQL *c) { return std::to_string(needs_www_subdomain("1", c)); }, "1"},
        {"www subdomain exists", [](MYSQL *c) { return std::to_string(needs_www_subdomain("3", c)); }, "0"},
        {"www only as MX", [](MYSQL *c) { return std::to_string(needs_www_subdomain("4", c)); }, "0"},
        {"no DNS zone", [](MYSQL *c) { return std::to_string(needs_www_subdomain("2", c)); }, "0"},
    });
}

TEST_F(PanelDbQueryTest, ClientIdAndStatusReadNumbers)
{
    const struct {
        const char *id;
        std::string status;
    } statuses[] = {
        {"1", "0 0"}, {"2", "0 16"}, {"3", "-3"}, {"4", "-3"}, {"5", "-3"}, {"99", "-2"},
    };
    for (const auto &s : statuses) {
        ChildRun run = run_child(Stdin::Waiting, "", [&] {
            // The child opens its own connection, because two processes using the one inherited
            // from the parent would mix their traffic on a single socket.
            MYSQL *connection = panel_db_connection();
            // A number that no case expects, so a call that reports success without setting the
            // status is noticed.
            unsigned int status = 12345;
            int result = get_domain_status(s.id, &status, connection);
            // The status is shown just for a successful call: "0 16" is code 0 with status 16,
            // while "-3" stands alone.
            return std::to_string(result) + (result == 0 ? " " + std::to_string(status) : "");
        });
        EXPECT_EQ(run.result, s.status) << s.id;
    }
    EXPECT_EQ(get_client_id("1", connection_), 1);
    // Domain 4, which has no client, and the unknown domain 99 both give 0, so this result does
    // not tell them apart.
    EXPECT_EQ(get_client_id("4", connection_), 0);
    EXPECT_EQ(get_client_id("99", connection_), 0);
}

TEST_F(PanelDbQueryTest, ValueQueryFailuresPrintTheirMessages)
{
    // Captured by reference in the case below, so it has to live until the loop has run.
    const std::string long_alias(5000, 'a');
    struct Failure {
        const char *name;
        std::function<std::string()> call;
        std::string result;
        int exit_status;
        std::string printed;  // by the error routine, on stderr and on stdout
    };
    // The last case ends the process with status 1 instead of returning, so its result is empty.
    // In the first case the server names the table with its backquote intact, which shows that the
    // name was quoted as an identifier.
    const Failure failures[] = {
        {"identifier quoted", [] { return std::to_string(get_next_id("no`such", nullptr)); }, "0", 0,
         "Unable to define max id: Table 'oxa.no`such' doesn't exist"},
        {"statement too long", [&] { return text_or_null(get_do_id_by_alias(long_alias.c_str(), nullptr)); },
         "null", 0, "domain alias '" + long_alias + "' is too long\n"},
        {"no such domain",
         [] {
             unsigned int status = 0;
             return std::to_string(get_domain_status("99", &status, panel_db_connection()));
         },
         "-2", 0, "Unable to get status for domain with id=\"99\": such domain is not exist."},
        {"status no number",
         [] {
             unsigned int status = 0;
             return std::to_string(get_domain_status("4", &status, panel_db_connection()));
         },
         "-3", 0,
         "Unable to get status for domain with id=\"4\": error translate status value from char to "
         "unsigned int."},
        {"bad statement",
         [] { return text_or_null(panel_db_query_value("SELECT nosuch FROM misc", nullptr)); }, "null", 0,
         "Unable to query parameter by query SELECT nosuch FROM misc: Unknown column 'nosuch' in "
         "'SELECT'\n"},
        {"domain id required but missing",
         [] { return text_or_null(get_dom_id("none.example", 0, nullptr)); }, "", 1,
         "get_dom_id(): domains record not found in DB for 'none.example'\n"},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        ChildRun run = run_child(Stdin::Waiting, "", f.call);
        // The exit status has a meaning only for a child that exited by itself, so the test stops
        // here if it did not.
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), f.exit_status);
        EXPECT_EQ(run.result, f.result);
        EXPECT_EQ(run.err, routine(f.printed, 0));
        EXPECT_EQ(run.out, routine(f.printed, 0));
    }
}

TEST_F(PanelDbQueryTest, ChangesTouchOnlyTheNamedRows)
{
    // Sorted by name and value, so that the text does not depend on the order in which the server
    // finds the rows.
    const char *params = "SELECT GROUP_CONCAT(CONCAT(parameter, '=', value) ORDER BY parameter, value)"
                         " FROM Parameters WHERE id=30";
    // The row for it's is already seeded, so this replaces its value. The backslash and the double
    // quote must come back unchanged.
    EXPECT_EQ(set_misc_param("it's", "va\\lue\"x", connection_), 0);
    EXPECT_EQ(sql_value("SELECT val FROM misc WHERE param='it\\'s'"), "va\\lue\"x");
    // A null value is stored as NULL in a row that exists; a row that is missing reads as "none",
    // as after the delete below.
    EXPECT_EQ(set_misc_param("flag", nullptr, nullptr), 0);
    EXPECT_EQ(sql_value("SELECT val FROM misc WHERE param='flag'"), "NULL");
    EXPECT_EQ(delete_misc_param("x' OR '1'='1", connection_), 0);
    // The four seeded rows and the new flag. Unescaped, the name in the delete above would have
    // made its condition true for every row and emptied the table.
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM misc"), "5");
    EXPECT_EQ(delete_misc_param("it's", nullptr), 0);
    EXPECT_EQ(sql_value("SELECT val FROM misc WHERE param='it\\'s'"), "none");

    EXPECT_EQ(delete_dom_param("1", "wildcard", connection_), 0);
    EXPECT_EQ(sql_value("SELECT GROUP_CONCAT(param) FROM dom_param"), "nullval");

    // With a value, just the pair multi=a goes and multi=b stays; with a null value, as in the
    // second call, the remaining rows named multi go too.
    EXPECT_EQ(delete_domain_service_param("30", "multi", "a", connection_), 0);
    EXPECT_EQ(sql_value(params), "multi=b,other=c");
    EXPECT_EQ(delete_domain_service_param("30", "multi", nullptr, nullptr), 0);
    EXPECT_EQ(sql_value(params), "other=c");
}

TEST_F(PanelDbQueryTest, FailedChangesPrintTheClientError)
{
    // The four changes work on these three tables, the two on misc sharing one; all are renamed
    // before the first child starts.
    TableGone misc("misc");
    TableGone dom_param("dom_param");
    TableGone parameters("Parameters");
    const struct {
        std::function<int()> call;
        std::string printed;
    } failures[] = {
        {[] { return set_misc_param("p", "v", nullptr); },
         "Unable to put parameter p into misc: Table 'oxa.misc' doesn't exist"},
        {[] { return delete_misc_param("p", nullptr); },
         "Unable to delete parameter p from misc: Table 'oxa.misc' doesn't exist"},
        {[] { return delete_dom_param("1", "p", nullptr); },
         "Unable to delete parameter p from dom_param: Table 'oxa.dom_param' doesn't exist"},
        {[] { return delete_domain_service_param("1", "p", nullptr, nullptr); },
         "Unable to delete parameter p from Parameters: Table 'oxa.Parameters' doesn't exist"},
    };
    for (const auto &f : failures) {
        // The child's connection is opened by the change itself, which is given none. A failed
        // change must return -1 and print the parameter, the table and the client's error on both
        // streams, without ending the process.
        ChildRun run = run_child(Stdin::Waiting, "", [&] { return std::to_string(f.call()); });
        EXPECT_EQ(run.result, "-1");
        EXPECT_EQ(run.out, routine(f.printed, 0));
        EXPECT_EQ(run.err, routine(f.printed, 0));
    }
}

}  // namespace
