// Mailnames with the real postmap and the panel database of the MariaDB
// fixture: records, Maildir tree, .qmail file and quota of an added
// mailname; removals in each mode; renames with their undos under a
// stand-in postmap that fails on chosen runs, and refused onto names in use;
// mail aliases (refused where they would take over another address) and
// redirects;
// the batch forms; a missing popuser.

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/fs_util.h"
#include "mail/DomainManager.h"
#include "mail/MailStorage.h"
#include "mail/MailnameManager.h"
#include "mail/MailnameQmail.h"
#include "mail/authdb/auth_db.h"
#include "mail/tests/mail_tables_fixture.h"
#include "postfix/Postmap.h"

using namespace halvo::mail;
using namespace halvo::mail::postfix;
using namespace mail_tables_test;
using maildir_test::listing;
using maildir_test::read_file;

namespace {

const std::string kDomainDir = kMailRoot + "/example.com";

// The text of whatever the call throws, "no exception" when it returns.
std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

std::string inodeOf(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? std::to_string(info.st_ino) : "missing";
}

// The records of the mailname `name` and of its mail alias `alias` in
// example.com with the domain aliases a1.example and a2.example.
std::vector<std::string> mailnameLines(const std::string& name, const std::string& target)
{
    return {name + "@example.com\t" + target, name + "@a1.example\t" + target, name + "@a2.example\t" + target};
}

// example.com (mailbox quota 4000 by its limits) with the domain aliases
// a1.example and a2.example.
class MailnameTest : public MailTablesTest {
protected:
    void SetUp() override
    {
        MailTablesTest::SetUp();
        if (HasFatalFailure())
            return;
        paneldb_test::sql("INSERT INTO Limits (id, limit_name, value) VALUES (10, 'mbox_quota', '4000')");
        paneldb_test::sql("INSERT INTO domains (id, name, limits_id, webspace_id) VALUES (1, 'example.com', 10, '0')");
        paneldb_test::sql("INSERT INTO domain_aliases (id, name, dom_id) VALUES (1, 'a1.example', 1), "
                          "(2, 'a2.example', 1)");
        paneldb_test::sql("INSERT INTO mail (id, mail_name, dom_id, mbox_quota) VALUES (1, 'info', 1, '-1')");
        createDomainDir(getMailUser(), "example.com");
    }

    // A mailbox's maildirsize: the quota (its attachment store counts
    // against it) and the usage line.
    static std::string maildirsize(const std::string& mailname, long long quota,
                                   const std::string& usage = "           0           0\n")
    {
        const std::string mailbox = kDomainDir + "/" + mailname;
        return std::to_string(quota - disk_usage((mailbox + "/@attachments").c_str(), 0)) + "S,0C\n" + usage;
    }
};

TEST_F(MailnameTest, AddedMailnamesGetTreeQmailQuotaAndRecords)
{
    addMailname("example.com", "info");
    addMailnameWithQuota("example.com", "sales", 9000);
    EXPECT_EQ(dump(kVmailbox), sorted({"info@example.com\texample.com/info/Maildir/",
                                       "sales@example.com\texample.com/sales/Maildir/"}));
    EXPECT_EQ(dump(kVirtual), sorted({"info@example.com\tinfo@example.com", "info@a1.example\tinfo@example.com",
                                      "info@a2.example\tinfo@example.com", "sales@example.com\tsales@example.com",
                                      "sales@a1.example\tsales@example.com", "sales@a2.example\tsales@example.com"}));
    const std::string info = kDomainDir + "/info";
    EXPECT_EQ(listing(info), ".qmail @attachments Maildir");
    EXPECT_EQ(listing(info + "/Maildir"), ".Spam cur maildirsize new tmp");
    EXPECT_EQ(read_file(info + "/.qmail"), "| true\n");
    EXPECT_EQ(maildir_test::owner_and_mode(info + "/.qmail"), "popuser:popuser 0600");
    EXPECT_EQ(read_file(info + "/Maildir/maildirsize"), maildirsize("info", 4000));
    EXPECT_EQ(read_file(kDomainDir + "/sales/Maildir/maildirsize"), maildirsize("sales", 9000));

    // Adding it again keeps its mail and resets its .qmail file and quota.
    maildir_test::write_file(info + "/Maildir/new/1.msg", "Subject: kept\n\n");
    const std::string kept = "          15           1\n";
    addMailbox("example.com", "info");
    addMailnameWithQuota("example.com", "info", 7000);
    EXPECT_EQ(read_file(info + "/Maildir/maildirsize"), maildirsize("info", 7000, kept));
    addMailname("example.com", "info");
    EXPECT_EQ(read_file(info + "/.qmail"), "| true\n");
    EXPECT_EQ(read_file(info + "/Maildir/maildirsize"), maildirsize("info", 4000, kept));
    EXPECT_EQ(read_file(info + "/Maildir/new/1.msg"), "Subject: kept\n\n");
    EXPECT_EQ(dump(kVirtual).size(), 6u);
}

TEST_F(MailnameTest, RedirectsAndLocalDeliveryEditTheQmailFile)
{
    addMailname("example.com", "info");
    const std::string deliver = "| /usr/bin/deliverquota ./Maildir\n";
    const struct {
        std::function<void()> step;
        std::string qmail;
    } steps[] = {
        {[] { addMailbox("example.com", "info"); }, "| true\n" + deliver},
        {[] { addRedirect("example.com", "info", "anna@other.example"); }, "| true\n" + deliver + "&anna@other.example\n"},
        {[] { addRedirect("example.com", "info", "bob@B\xc3\xbc" "cher.example"); },
         "| true\n" + deliver + "&anna@other.example\n&bob@xn--bcher-kva.example\n"},
        {[] { addMailbox("Example.COM", "INFO"); },
         "| true\n&anna@other.example\n&bob@xn--bcher-kva.example\n" + deliver},
        {[] { removeRedirect("example.com", "info", "anna@other.example"); },
         "| true\n&bob@xn--bcher-kva.example\n" + deliver},
        {[] { removeMailbox("example.com", "info"); }, "| true\n&bob@xn--bcher-kva.example\n"},
        {[] { removeRedirect("example.com", "info", "bob@B\xc3\xbc" "cher.example"); }, "| true\n"},
        {[] { removeRedirect("example.com", "info", "bob@B\xc3\xbc" "cher.example"); }, "| true\n"},
    };
    const std::string qmail = kDomainDir + "/info/.qmail";
    for (const auto& s : steps) {
        s.step();
        EXPECT_EQ(read_file(qmail), s.qmail);
        EXPECT_EQ(maildir_test::owner_and_mode(qmail), "popuser:popuser 0600");
    }
    EXPECT_EQ(mailnameQmailFile("Example.COM", "Info").string(), qmail);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(failureOf([] { addRedirect("example.com", "info", "a@example.org\n| id"); }),
              "unable to modify " + qmail + ": Invalid argument");
    EXPECT_EQ(failureOf([] { removeMailbox("example.com", "nobody"); }),
              "unable to modify " + kDomainDir + "/nobody/.qmail: No such file or directory");
    // The procedural layer's reasons, on both streams.
    const std::string reasons = "control character in redirect address\nUnable to remove string from " +
                                kDomainDir + "/nobody/.qmail file\nSystem error 2: No such file or directory\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), reasons);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), reasons);
    EXPECT_EQ(failureOf([] { addMailbox("example.com", "../info"); }), "invalid mailname '../info'");
    EXPECT_EQ(read_file(qmail), "| true\n");
}

// Mode 0 (and any unknown mode) keeps the directory, 1 removes it, 2 moves it
// aside; the mailname's records go in every mode, its mail aliases' stay.
TEST_F(MailnameTest, RemovedMailnameLosesItsRecordsAndItsDirectoryByMode)
{
    const struct {
        int mode;
        bool movedAside;
        bool kept;
    } cases[] = {{KEEP_MAIL_DIR, false, true}, {REMOVE_MAIL_DIR, false, false},
                 {MOVE_MAIL_DIR_ASIDE, true, false}, {7, false, true}};
    for (const auto& c : cases) {
        addMailname("example.com", "info");
        addMailAlias("example.com", "info", "contact");
        const std::string inode = inodeOf(kDomainDir + "/info");
        removeMailname("example.com", "info", c.mode);
        EXPECT_EQ(dump(kVmailbox), std::vector<std::string>{}) << c.mode;
        EXPECT_EQ(dump(kVirtual), sorted(mailnameLines("contact", "info@example.com"))) << c.mode;
        EXPECT_EQ(listing(kDomainDir), c.kept ? "info" : c.movedAside ? "info.HalvoSaved." + inode : "") << c.mode;

        // A mailname without a directory goes in every mode.
        removeMailname("example.com", "ghost", c.mode);
        removeMailAlias("example.com", "info", "contact");
        EXPECT_EQ(dump(kVirtual), std::vector<std::string>{}) << c.mode;
        for (const std::string& name : {std::string("info"), "info.HalvoSaved." + inode})
            std::filesystem::remove_all(kDomainDir + "/" + name);
    }
}

// What the recursive removal cannot take (here a mount point inside the
// Maildir) is moved aside with the rest of the directory.
TEST_F(MailnameTest, RemovalMovesAsideWhatCannotBeRemoved)
{
    addMailname("example.com", "info");
    const std::string inode = inodeOf(kDomainDir + "/info");
    ASSERT_EQ(0, ::mount("busy", (kDomainDir + "/info/Maildir/new").c_str(), "tmpfs", 0, "mode=700"));
    maildir_test::write_file(kDomainDir + "/info/Maildir/new/1.msg", "");
    removeMailname("example.com", "info", REMOVE_MAIL_DIR);
    const std::string aside = kDomainDir + "/info.HalvoSaved." + inode;
    // How much else is left depends on the order of the walk.
    EXPECT_EQ(listing(kDomainDir), "info.HalvoSaved." + inode);
    EXPECT_EQ(listing(aside + "/Maildir/new"), "");
    EXPECT_EQ(0, ::umount((aside + "/Maildir/new").c_str()));
    EXPECT_EQ(dump(kVmailbox), std::vector<std::string>{});
}

// popuser nests folders in the Maildir deeper than root may open
// descriptors (1 100 levels under a limit of 1 024): the removal takes the
// whole mailbox, nothing is left behind or moved aside.
TEST_F(MailnameTest, RemovalTakesATreeDeeperThanTheDescriptorLimit)
{
    addMailname("example.com", "info");
    const pid_t nester = fork();
    if (nester == 0) {
        const struct passwd* popuser = getpwnam("popuser");
        if (popuser == nullptr || setgid(popuser->pw_gid) != 0 || setuid(popuser->pw_uid) != 0)
            _exit(3);
        int directory = open((kDomainDir + "/info/Maildir").c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < 1100 && directory >= 0; ++level) {
            const char* name = level == 0 ? ".Deep" : "d";
            if (mkdirat(directory, name, 0700) != 0)
                _exit(4);
            const int next = openat(directory, name, O_RDONLY | O_DIRECTORY);
            close(directory);
            directory = next;
        }
        _exit(directory >= 0 ? 0 : 5);
    }
    int nested = -1;
    ASSERT_EQ(nester, waitpid(nester, &nested, 0));
    ASSERT_EQ(0, nested);
    const pid_t remover = fork();
    if (remover == 0) {
        const struct rlimit limit = {1024, 1024};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(3);
        removeMailname("example.com", "info", REMOVE_MAIL_DIR);
        _exit(0);
    }
    int removed = -1;
    ASSERT_EQ(remover, waitpid(remover, &removed, 0));
    EXPECT_EQ(0, removed);
    EXPECT_EQ(listing(kDomainDir), "");
}

// Every address of the mailname moves, under the domain and under its
// aliases, as adding the new name would make them; the mail aliases now
// deliver to the new address.
TEST_F(MailnameTest, RenamedMailnameMovesItsRecordsAndDirectory)
{
    addMailname("example.com", "info");
    addMailAlias("example.com", "info", "contact");
    addMailname("example.com", "sales");
    maildir_test::write_file(kDomainDir + "/info/Maildir/new/1.msg", "Subject: kept\n\n");
    renameMailname("example.com", "info", "anna");
    EXPECT_EQ(dump(kVmailbox), sorted({"anna@example.com\texample.com/anna/Maildir/",
                                       "sales@example.com\texample.com/sales/Maildir/"}));
    EXPECT_EQ(dump(kVirtual), joined({mailnameLines("anna", "anna@example.com"),
                                      mailnameLines("contact", "anna@example.com"),
                                      mailnameLines("sales", "sales@example.com")}));
    EXPECT_EQ(listing(kDomainDir), "anna sales");
    EXPECT_EQ(read_file(kDomainDir + "/anna/Maildir/new/1.msg"), "Subject: kept\n\n");

    renameVirtualAddress("example.com", "contact", "hello");
    EXPECT_EQ(dump(kVirtual), joined({mailnameLines("anna", "anna@example.com"),
                                      {"hello@example.com\tanna@example.com", "contact@a1.example\tanna@example.com",
                                       "contact@a2.example\tanna@example.com"},
                                      mailnameLines("sales", "sales@example.com")}));
}

// A new name that something uses already is refused before anything
// changes: its records would merge with the renamed ones.
TEST_F(MailnameTest, ARenameOntoANameInUseChangesNothing)
{
    addMailname("example.com", "info");
    addMailAlias("example.com", "info", "contact");
    addMailname("example.com", "sales");
    postmapAddRecord(kVirtual, "only-a1@a1.example", "x@other.example");
    maildir_test::make_dir(kDomainDir + "/dir");
    ASSERT_EQ(0, auth_db_add_user("pw", "a2.example", "$1$x", AUTH_USER_CRYPTED));
    const std::vector<std::string> vmailboxBefore = dump(kVmailbox);
    const std::vector<std::string> virtualBefore = dump(kVirtual);
    const std::string refused = "unable to rename mailname info@example.com to ";
    const struct {
        std::string name;
        std::string failure;
    } cases[] = {
        {"sales", refused + "sales: the vmailbox record sales@example.com already exists"},
        {"contact", refused + "contact: the virtual record contact@example.com already exists"},
        {"only-a1", refused + "only-a1: the virtual record only-a1@a1.example already exists"},
        {"dir", refused + "dir: the directory " + kDomainDir + "/dir already exists"},
        {"pw", refused + "pw: the passwd.db user pw@a2.example already exists"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { renameMailname("example.com", "info", c.name); }), c.failure);
        EXPECT_EQ(dump(kVmailbox), vmailboxBefore) << c.name;
        EXPECT_EQ(dump(kVirtual), virtualBefore) << c.name;
        EXPECT_EQ(listing(kDomainDir), "dir info sales") << c.name;
    }
    // The name spelt as it is is the mailname's own.
    renameMailname("example.com", "info", "info");
    EXPECT_EQ(dump(kVirtual), virtualBefore);
}

// Names are compared folded: a new name in other capitals is the same
// mailname and nothing is renamed; an old name in capitals finds the records
// that postmap keeps in lower case, and its directory.
TEST_F(MailnameTest, RenameComparesFoldedNames)
{
    addMailname("example.com", "info");
    maildir_test::write_file(kDomainDir + "/info/Maildir/new/1.msg", "Subject: kept\n\n");
    const std::vector<std::string> virtualBefore = dump(kVirtual);
    renameMailname("example.com", "info", "INFO");
    EXPECT_EQ(dump(kVmailbox), std::vector<std::string>{"info@example.com\texample.com/info/Maildir/"});
    EXPECT_EQ(dump(kVirtual), virtualBefore);
    EXPECT_EQ(listing(kDomainDir), "info");

    renameMailname("example.com", "Info", "anna");
    EXPECT_EQ(dump(kVmailbox), std::vector<std::string>{"anna@example.com\texample.com/anna/Maildir/"});
    // The records under the domain itself (those under the domain aliases
    // are the rename test's).
    std::vector<std::string> ownRecords;
    for (const std::string& line : dump(kVirtual))
        if (line.find("@example.com\t") != std::string::npos)
            ownRecords.push_back(line);
    EXPECT_EQ(ownRecords, std::vector<std::string>{"anna@example.com\tanna@example.com"});
    EXPECT_EQ(read_file(kDomainDir + "/anna/Maildir/new/1.msg"), "Subject: kept\n\n");
}

// The old directory is missing, so the last step fails. Runs 1-2 look the
// new name up, 3-6 are the dumps and rebuilds of vmailbox and virtual, 7-10
// the undos of virtual and vmailbox: an undo that fails leaves its table
// renamed and writes the restore message with its table's label. An undo
// gives back only what its step changed: boss's record, which delivered to
// the new address before, still does.
TEST_F(MailnameTest, AFailedRenameIsUndoneNewestFirst)
{
    addMailname("example.com", "info");
    addMailAlias("example.com", "info", "contact");
    postmapAddRecord(kVirtual, "boss@example.com", "anna@example.com");
    std::filesystem::remove_all(kDomainDir + "/info");
    const std::vector<std::string> vmailboxBefore = dump(kVmailbox);
    const std::vector<std::string> virtualBefore = dump(kVirtual);
    const std::vector<std::string> vmailboxAfter = {"anna@example.com\texample.com/anna/Maildir/"};
    const std::vector<std::string> virtualAfter =
        joined({mailnameLines("anna", "anna@example.com"), mailnameLines("contact", "anna@example.com"),
                {"boss@example.com\tanna@example.com"}});
    const std::string missing = "boost::filesystem::rename: No such file or directory: \"" + kDomainDir +
                                "/info\", \"" + kDomainDir + "/anna\"";
    const std::string aliases = restoreMessage("Postfix Virtual Aliases Database");
    const std::string mailboxes = restoreMessage("Postfix Virtual Mailboxes Database");
    const struct {
        std::string failingRuns;
        std::string failure;
        std::string messages;
        std::vector<std::string> vmailbox;
        std::vector<std::string> virtualAliases;
    } cases[] = {
        {"", missing, "", vmailboxBefore, virtualBefore},
        {"7", missing, aliases, vmailboxBefore, virtualAfter},
        {"8 9", missing, aliases + mailboxes, vmailboxAfter, virtualAfter},
        {"10", missing, mailboxes, vmailboxAfter, virtualBefore},
        {"1", "postmap: fatal: run 1\n", "", vmailboxBefore, virtualBefore},
        {"5", "postmap: fatal: run 5\n", "", vmailboxBefore, virtualBefore},
        {"6 8", "postmap: fatal: run 6\n", mailboxes, vmailboxAfter, virtualBefore},
    };
    for (const auto& c : cases) {
        {
            StandInPostmap standIn(failingOnRuns(c.failingRuns));
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            EXPECT_EQ(failureOf([] { renameMailname("example.com", "info", "anna"); }), c.failure) << c.failingRuns;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.messages) << c.failingRuns;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.failingRuns;
        }
        EXPECT_EQ(dump(kVmailbox), c.vmailbox) << c.failingRuns;
        EXPECT_EQ(dump(kVirtual), c.virtualAliases) << c.failingRuns;
        EXPECT_EQ(listing(kDomainDir), "") << c.failingRuns;
        // Back to the records of the set-up for the next case.
        removeMailname("example.com", "anna", KEEP_MAIL_DIR);
        removeMailAlias("example.com", "info", "contact");
        RecordCache cache = {true, true};
        addMailnameEntries(cache, "example.com", "info");
        addMailAliasEntries(cache, "example.com", "info", "contact");
        ASSERT_EQ(dump(kVirtual), virtualBefore);
    }
}

// An alias may not take over a mailbox or another mailname's alias, and a
// mailname may not take over an alias; each is refused before any change.
// An alias given again, or an address that delivers outside the domain, is
// no conflict.
TEST_F(MailnameTest, NoAliasOrMailnameTakesOverAnother)
{
    addMailname("example.com", "info");
    addMailname("example.com", "sales");
    addMailAlias("example.com", "sales", "contact");
    addMailAlias("example.com", "info", "again");
    postmapAddRecord(kVmailbox, "box@example.com", "example.com/box/Maildir/");
    postmapAddRecord(kVirtual, "hello@a1.example", "sales@example.com");
    postmapAddRecord(kVirtual, "away@example.com", "someone@other.example");
    const std::vector<std::string> vmailboxBefore = dump(kVmailbox);
    const std::string toInfo = " to info@example.com: ";
    const struct {
        std::function<void()> call;
        std::string failure;
    } refusals[] = {
        {[] { addMailAlias("example.com", "info", "info"); },
         "unable to add alias info@example.com" + toInfo + "an alias cannot be the mailname itself"},
        {[] { addMailAlias("example.com", "info", "sales"); },
         "unable to add alias sales@example.com" + toInfo + "sales@example.com is a mailname"},
        {[] { addMailAlias("example.com", "info", "box"); },
         "unable to add alias box@example.com" + toInfo + "box@example.com is a mailname"},
        {[] { addMailAlias("example.com", "info", "contact"); },
         "unable to add alias contact@example.com" + toInfo + "contact@example.com is an alias of sales@example.com"},
        {[] { addMailAlias("example.com", "info", "hello"); },
         "unable to add alias hello@example.com" + toInfo + "hello@a1.example is an alias of sales@example.com"},
        {[] { addMailname("example.com", "contact"); },
         "unable to add mailname contact@example.com: contact@example.com is an alias of sales@example.com"},
        {[] { addMailnameWithQuota("example.com", "hello", 10); },
         "unable to add mailname hello@example.com: hello@a1.example is an alias of sales@example.com"},
    };
    const std::vector<std::string> virtualBefore = dump(kVirtual);
    for (const auto& r : refusals) {
        EXPECT_EQ(failureOf(r.call), r.failure);
        EXPECT_EQ(dump(kVirtual), virtualBefore) << r.failure;
        EXPECT_EQ(dump(kVmailbox), vmailboxBefore) << r.failure;
        EXPECT_EQ(listing(kDomainDir), "info sales") << r.failure;
    }
    addMailAlias("example.com", "info", "again");
    addMailAlias("example.com", "info", "away");
    addMailname("example.com", "info");
    EXPECT_EQ(dump(kVirtual), joined({mailnameLines("info", "info@example.com"),
                                      mailnameLines("sales", "sales@example.com"),
                                      mailnameLines("contact", "sales@example.com"),
                                      mailnameLines("again", "info@example.com"),
                                      mailnameLines("away", "info@example.com"),
                                      {"hello@a1.example\tsales@example.com"}}));
}

// The mail alias is one virtual batch; its removal one postmap run per key.
TEST_F(MailnameTest, MailAliasesReachEveryDomainAlias)
{
    addMailAlias("example.com", "info", "contact");
    EXPECT_EQ(dump(kVirtual), sorted(mailnameLines("contact", "info@example.com")));
    {
        StandInPostmap standIn("exec " + StandInPostmap::realPostmap() + " \"$@\"");
        removeMailAlias("example.com", "unused", "contact");
        EXPECT_EQ(standIn.log(), "-d contact@example.com hash:/var/spool/postfix/halvo/virtual\n"
                                 "-d contact@a1.example hash:/var/spool/postfix/halvo/virtual\n"
                                 "-d contact@a2.example hash:/var/spool/postfix/halvo/virtual\n");
    }
    EXPECT_EQ(dump(kVirtual), std::vector<std::string>{});
}

// The batch forms hand their records to the cache in their order and run
// nothing; names keep their spelling in keys, the vmailbox directories are
// lower-cased.
TEST_F(MailnameTest, BatchFormsCollectTheirRecordsInOrder)
{
    RecordCache cache = {true, false};
    addMailnameEntries(cache, "example.com", "info");
    addMailAliasEntries(cache, "example.com", "info", "contact");
    addMailnameEntries(cache, "Other.Example", "Info");
    typedef RecordCache::Record R;
    const std::map<std::string, RecordCache::Records> expected = {
        {kVirtualTable,
         {R("info@example.com", "info@example.com"), R("info@a1.example", "info@example.com"),
          R("info@a2.example", "info@example.com"), R("contact@example.com", "info@example.com"),
          R("contact@a1.example", "info@example.com"), R("contact@a2.example", "info@example.com"),
          R("Info@Other.Example", "Info@Other.Example")}},
        {kVmailboxTable,
         {R("info@example.com", "example.com/info/Maildir/"), R("Info@Other.Example", "other.example/info/Maildir/")}},
    };
    EXPECT_EQ(cache.additions, expected);
    EXPECT_TRUE(cache.removals.empty());
    EXPECT_EQ(dump(kVirtual), std::vector<std::string>{});
}

// Without popuser the operations that ask for it fail before they touch a
// table or a file.
TEST_F(MailnameTest, WithoutPopuserNothingIsTouched)
{
    addMailname("example.com", "info");
    const std::vector<std::string> virtualBefore = dump(kVirtual);
    const std::string passwd = read_file("/etc/passwd");
    std::string without;
    for (const std::string& line : lines(passwd))
        if (line.compare(0, 8, "popuser:") != 0)
            without += line + "\n";
    ASSERT_NE(without, passwd);
    writeFile("/etc/passwd", without);
    const std::string missing = "user popusernot found: Success";
    RecordCache batch = {true, false};
    const std::function<void()> calls[] = {
        [&] { addMailnameEntries(batch, "example.com", "sales"); },
        [] { addMailname("example.com", "sales"); },
        [] { addMailnameWithQuota("example.com", "sales", 10); },
        [] { renameMailname("example.com", "info", "anna"); },
        [] { addRedirect("example.com", "info", "a@example.org"); },
        [] { removeRedirect("example.com", "info", "a@example.org"); },
        [] { addMailbox("example.com", "info"); },
        [] { removeMailbox("example.com", "info"); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(failureOf(call), missing);
    writeFile("/etc/passwd", passwd);
    EXPECT_TRUE(batch.additions.empty());
    EXPECT_EQ(dump(kVirtual), virtualBefore);
    EXPECT_EQ(dump(kVmailbox), std::vector<std::string>{"info@example.com\texample.com/info/Maildir/"});
    EXPECT_EQ(listing(kDomainDir), "info");
    EXPECT_EQ(read_file(kDomainDir + "/info/.qmail"), "| true\n");
}

}  // namespace
