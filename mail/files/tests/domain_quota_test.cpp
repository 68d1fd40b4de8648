// Quotas of the panel database applied to real mailboxes: the sandbox's
// MariaDB holds the mailnames and limits, the mail root is a tmpfs.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/panel_db.h"
#include "tests/support/panel_db_support.h"
#include "mail/files/domain_quota.h"
#include "tests/support/maildir_fixture.h"

namespace {

using namespace maildir_test;

// The end of a message about an ENOENT failure. The reason text closes the message's own line, and
// a second line repeats it with the error number.
const std::string kNoEntry = "No such file or directory\nSystem error 2: No such file or directory\n";

// A maildirsize right after a recount of a mailbox without mail: the quota header, then 0 bytes
// and 0 messages, each right-aligned in 12 columns.
std::string fresh(const char *header)
{
    return std::string(header) + "           0           0\n";
}

class DomainQuotaTest : public MaildirTest {
protected:
    // The base fixture comes first, then the tables, then the mailboxes. A failed ASSERT leaves
    // SetUp at once, so no statement runs without a root connection.
    void SetUp() override
    {
        MaildirTest::SetUp();
        ASSERT_NE(paneldb_test::root_connection(), nullptr);
        paneldb_test::reset_tables();
        // Limit 30 holds text instead of a number, and limit set 40 has a row, but none named
        // mbox_quota. Both have to end up as no limit.
        paneldb_test::sql(R"(INSERT INTO Limits (id, limit_name, value) VALUES
            (10, 'mbox_quota', '4000'), (20, 'mbox_quota', '7000'), (30, 'mbox_quota', 'lots'),
            (40, 'max_box', '5'))");
        // A webspace_id of 0 or NULL leaves a domain with its own limits_id. Domain 3 points to
        // webspace 2, so its 4000 from limit 10 must give way to the 7000 of limit 20.
        paneldb_test::sql(R"(INSERT INTO domains (id, name, limits_id, webspace_id) VALUES
            (1, 'own.example', 10, '0'), (2, 'webspace.example', 20, '0'),
            (3, 'sub.example', 10, '2'), (4, 'odd.example', 30, '0'),
            (5, 'nolimit.example', 40, '0'), (6, 'o\'q.example', 10, '0'),
            (7, 'xn--bcher-kva.example', 10, NULL), (8, 'broken.example', 10, '0'))");
        // Of these quotas just 2000 is one of the mailname's own; -1, NULL and 'abc' all leave the
        // mailbox to the default.
        paneldb_test::sql(R"(INSERT INTO mail (id, mail_name, dom_id, mbox_quota) VALUES
            (1, 'info', 1, '-1'), (2, 'sales', 1, '2000'), (3, 'nulled', 1, NULL),
            (4, 'odd', 1, 'abc'), (5, 'info', 6, '-1'), (6, 'gone', 8, '-1'))");
        // broken.example is left out on purpose: its mailname 'gone' then has a row but no
        // directory. The four mailboxes are made in each listed domain whether or not the mail
        // table knows them.
        for (const char *domain : {"own.example", "sub.example", "odd.example", "nolimit.example",
                                   "o'q.example", "xn--bcher-kva.example"}) {
            for (const char *mailname : {"info", "sales", "nulled", "odd"}) {
                const std::string mailbox = make_mailbox(domain, mailname);
                // No call in these tests asks for 123 bytes, so a file that still reads this way
                // was not rewritten.
                write_file(mailbox + "/Maildir/maildirsize", "123S,0C\n");
            }
            give_to_popuser(std::string(kMailRoot) + "/" + domain);
        }
    }

    static std::string maildirsize(const char *domain, const char *mailname)
    {
        return read_file(std::string(kMailRoot) + "/" + domain + "/" + mailname + "/Maildir/maildirsize");
    }
};

TEST_F(DomainQuotaTest, DefaultQuotaReachesOnlyMailnamesWithoutTheirOwn)
{
    // The steps run in order on the same mailboxes, and each header differs from the one before,
    // so a step that writes nothing is noticed. A quota of 0 is stored as 1S because 0S stands for
    // no limit, which is what the two removals write.
    struct Step {
        const char *name;
        std::function<int()> call;
        const char *header;
    } steps[] = {
        {"set default", [] { return set_default_mbox_quota("own.example", 5000); }, "5000S,0C\n"},
        {"set domain", [] { return set_domain_mbox_quota("own.example", 6000); }, "6000S,0C\n"},
        {"remove default", [] { return remove_default_mbox_quota("own.example"); }, "0S,0C\n"},
        {"set zero", [] { return set_domain_mbox_quota("own.example", 0); }, "1S,0C\n"},
        {"remove domain", [] { return remove_domain_mbox_quota("own.example"); }, "0S,0C\n"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ("result 1\n", transcript(step.call));
        EXPECT_EQ(fresh(step.header), maildirsize("own.example", "info"));
        EXPECT_EQ(fresh(step.header), maildirsize("own.example", "nulled"));
        EXPECT_EQ(fresh(step.header), maildirsize("own.example", "odd"));
        // sales has its own 2000 in the mail table, so even the domain-wide calls pass it by.
        EXPECT_EQ("123S,0C\n", maildirsize("own.example", "sales"));
    }
    // The domain goes into the statement escaped: the quote is data.
    EXPECT_EQ("result 1\n", transcript([] { return set_default_mbox_quota("o'q.example", 3000); }));
    EXPECT_EQ(fresh("3000S,0C\n"), maildirsize("o'q.example", "info"));
    // The directory exists, but no row of the mail table names sales in this domain; the mailnames
    // come from the database, not from the disk.
    EXPECT_EQ("123S,0C\n", maildirsize("o'q.example", "sales"));
    // A domain without mailnames has nothing to change.
    EXPECT_EQ("result 1\n", transcript([] { return set_default_mbox_quota("unknown.example", 3000); }));
}

TEST_F(DomainQuotaTest, DefaultQuotaStopsAtTheFirstMailboxThatFails)
{
    // The first two lines come from the attempt on the mailbox itself; the caller then adds which
    // mailname it was processing.
    EXPECT_EQ("result 0\nunable to change to mbox folder " + std::string(kMailRoot) +
                  "/broken.example/gone: " + kNoEntry +
                  "unable to set default mbox quota for domain 'broken.example' (processing 'gone')\n"
                  "System error 2: No such file or directory\n",
              transcript([] { return set_default_mbox_quota("broken.example", 5000); }));
    // The byte FF cannot occur in UTF-8, so the conversion to the ASCII form of the name fails.
    EXPECT_EQ("result 0\nidn_toascii(\xFF.example) failed: Iconv error\n",
              transcript([] { return set_default_mbox_quota("\xFF.example", 5000); }));
    // 70 labels of 60 letters and a dot make 4270 characters, 4277 with "example". Each label
    // stays under the 63 that DNS allows, so it is the total length that is refused.
    std::string long_domain;
    for (int label = 0; label < 70; ++label)
        long_domain += std::string(60, 'd') + ".";
    EXPECT_EQ("result 0\ndomain name is too long to fit query buffer\n",
              transcript([&long_domain] { return set_default_mbox_quota((long_domain + "example").c_str(), 1); }));
}

TEST_F(DomainQuotaTest, DomainQuotaInfoAppliesTheLimitOfTheWebspace)
{
    // domain is what the caller passes and directory is where the result must appear. A null
    // maildirsize means that just the printed text is checked.
    struct Case {
        const char *domain;
        const char *directory;
        std::string printed;
        const char *maildirsize;
    } cases[] = {
        {"own.example", "own.example", "result 1\n", "4000S,0C\n"},
        {"sub.example", "sub.example", "result 1\n", "7000S,0C\n"},           // its webspace's limit
        {"odd.example", "odd.example", "result 1\n", "0S,0C\n"},              // no number: no limit
        {"nolimit.example", "nolimit.example", "result 1\n", "0S,0C\n"},      // no limit row
        {"o'q.example", "o'q.example", "result 1\n", "4000S,0C\n"},
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example", "result 1\n", "4000S,0C\n"},  // no webspace stored
        {"missing.example", "own.example", "result 0\nNo such domain missing.example\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain);
        // sales has its own quota of 2000 in own.example, yet the file gets 4000: this call
        // applies the domain's limit and does not look at the mailname's row.
        EXPECT_EQ(c.printed, transcript([&c] { return get_domain_quota_info(c.domain, "sales"); }));
        if (c.maildirsize != nullptr) {
            EXPECT_EQ(fresh(c.maildirsize), maildirsize(c.directory, "sales"));
        }
    }
    EXPECT_EQ("123S,0C\n", maildirsize("own.example", "info"));
}

TEST_F(DomainQuotaTest, FailedLookupsWriteNoQuota)
{
    {
        // Renaming a table makes the query fail while the connection still works. The name is put
        // back before the comparison, so the blocks that follow find the schema whole.
        paneldb_test::sql("RENAME TABLE Limits TO Limits_gone");
        const std::string printed = transcript([] { return get_domain_quota_info("own.example", "info"); });
        paneldb_test::sql("RENAME TABLE Limits_gone TO Limits");
        EXPECT_EQ("result 0\nUnable to query domain limit mbox_quota: Table 'oxa.Limits' doesn't exist\n", printed);
    }
    {
        // Both calls need this table, one to find the domain's ID and the other to list the
        // mailnames, and each reports the failure in its own words.
        paneldb_test::sql("RENAME TABLE domains TO domains_gone");
        const std::string info = transcript([] { return get_domain_quota_info("own.example", "info"); });
        const std::string defaults = transcript([] { return set_default_mbox_quota("own.example", 1); });
        paneldb_test::sql("RENAME TABLE domains_gone TO domains");
        EXPECT_EQ("result 0\nUnable to query domain ID: Table 'oxa.domains' doesn't exist\n", info);
        EXPECT_EQ("result 0\nUnable to query mailnames: Table 'oxa.domains' doesn't exist\n", defaults);
    }
    {
        // This stays in scope for the whole block, so the call meets a missing socket, error 2,
        // and fails before there is any query to run.
        paneldb_test::SocketAway away;
        const std::string printed = transcript([] { return set_default_mbox_quota("own.example", 1); });
        EXPECT_EQ("result 0\nUnable to connect to Halvo Database: Can't connect to local server through socket "
                  "'/run/mysqld/mysqld.sock' (2)\nunable to connect to MySQL\n",
                  printed);
    }
    // After four failed calls the marker from SetUp is still there: a failed lookup must not be
    // taken for "no limit" and written as 0S.
    EXPECT_EQ("123S,0C\n", maildirsize("own.example", "info"));
}

TEST_F(DomainQuotaTest, EscapedDomainIsTheAceFormQuoted)
{
    MYSQL *connection = panel_db_connection();
    ASSERT_NE(connection, nullptr);
    // In the second case the domain is o'q\x.example, and a backslash goes in front of both the
    // quote and the backslash. The third is converted to its xn-- form.
    struct Case {
        const char *domain;
        std::string expected;
    } cases[] = {
        {"own.example", "own.example"},
        {"o'q\\x.example", "o\\'q\\\\x.example"},
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
    };
    for (const Case &c : cases) {
        char *escaped = panel_escape_domain(connection, c.domain);
        // A null result is replaced by a text, since comparing a std::string with a null pointer
        // is undefined.
        EXPECT_EQ(c.expected, escaped != nullptr ? escaped : "(null)") << c.domain;
        // The caller owns the returned string and releases it with free.
        free(escaped);
    }
    EXPECT_EQ("result 0\nidn_toascii(\xFF) failed: Iconv error\n", transcript([connection] {
                  char *escaped = panel_escape_domain(connection, "\xFF");
                  return escaped == nullptr ? 0 : 1;
              }));
    mysql_close(connection);
}

}  // namespace
