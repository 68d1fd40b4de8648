// The quota operations of the mail storage against the panel database of
// the sandbox's MariaDB, on real mailboxes (the mail root is a tmpfs).

#include <string>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "mail/MailStorage.h"
#include "tests/support/maildir_fixture.h"

namespace {

using namespace halvo::mail;
using maildir_test::kMailRoot;
using maildir_test::read_file;

// Gives each test a domain whose database rows and directories carry the same names: info has no
// quota of its own (-1), sales has 2000, and the domain's limit is 4000.
class MailStorageQuotaTest : public maildir_test::MaildirTest {
protected:
    void SetUp() override
    {
        MaildirTest::SetUp();
        // A fatal failure here leaves SetUp before any table is touched or directory made.
        ASSERT_NE(paneldb_test::root_connection(), nullptr);
        // The rows below use fixed ids, so those of the test before have to go first.
        paneldb_test::reset_tables();
        paneldb_test::sql(R"(INSERT INTO Limits (id, limit_name, value) VALUES
            (10, 'mbox_quota', '4000'))");
        paneldb_test::sql(R"(INSERT INTO domains (id, name, limits_id, webspace_id) VALUES
            (1, 'example.com', 10, '0'))");
        paneldb_test::sql(R"(INSERT INTO mail (id, mail_name, dom_id, mbox_quota) VALUES
            (1, 'info', 1, '-1'), (2, 'sales', 1, '2000'))");
        owner = getMailUser();
        createDomainDir(owner, "example.com");
        createMailbox(owner, "example.com", "info");
        createMailbox(owner, "example.com", "sales");
    }

    // The quota header of the mailbox's maildirsize, attachments included
    // (their directory counts against the quota).
    static std::string header(const std::string& mailname, long long quota)
    {
        // The usage is measured at the time of the call. If the attachments directory took 60
        // bytes, a quota of 9000 would give "8940S,0C", followed by two zero counters, each 12
        // characters wide.
        const std::string mailbox = std::string(kMailRoot) + "/example.com/" + mailname;
        return std::to_string(quota - disk_usage((mailbox + "/@attachments").c_str(), 0)) +
               "S,0C\n           0           0\n";
    }

    static std::string maildirsize(const std::string& mailname)
    {
        return read_file(std::string(kMailRoot) + "/example.com/" + mailname + "/Maildir/maildirsize");
    }

    MailUser owner{};
};

TEST_F(MailStorageQuotaTest, NegativeMailboxQuotaGivesTheMailboxItsDomainsLimit)
{
    // Storing 9000 first makes the 4000 below a real change of an existing maildirsize.
    storeMailboxQuota(owner, "example.com", "info", 9000);
    EXPECT_EQ(header("info", 9000), maildirsize("info"));
    storeMailboxQuota(owner, "example.com", "info", -1);
    EXPECT_EQ(header("info", 4000), maildirsize("info"));
    // Back to 9000, so that the removal too has a different value to replace.
    storeMailboxQuota(owner, "example.com", "info", 9000);
    removeMailboxQuota(owner, "example.com", "info");
    EXPECT_EQ(header("info", 4000), maildirsize("info"));
}

TEST_F(MailStorageQuotaTest, DomainQuotasReachTheMailboxesWithoutTheirOwn)
{
    storeMailboxQuota(owner, "example.com", "sales", 2000);
    // Kept to show at the end that none of the domain-wide calls rewrote a mailbox with its own
    // quota.
    const std::string sales = maildirsize("sales");
    storeDomainQuota(owner, "example.com", 6000);
    EXPECT_EQ(header("info", 6000), maildirsize("info"));
    // The default mailbox quota takes the place of the domain's 6000 in the same file.
    storeDefaultMailboxQuota(owner, "example.com", 5000);
    EXPECT_EQ(header("info", 5000), maildirsize("info"));
    removeDefaultMailboxQuota(owner, "example.com");
    // A removed quota is written as a plain 0 with no attachments taken off, so header() does not
    // fit here. The 4000 still in the database is not used either.
    EXPECT_EQ("0S,0C\n           0           0\n", maildirsize("info"));
    // Without a new quota the file would already hold 0, and the removal below would show nothing.
    storeDomainQuota(owner, "example.com", 6000);
    removeDomainQuota(owner, "example.com");
    EXPECT_EQ("0S,0C\n           0           0\n", maildirsize("info"));
    EXPECT_EQ(sales, maildirsize("sales"));
}

}  // namespace
