// Domain renames with the real postmap: every table and the mail directory
// under the new name; a new name in use refused before any change; a failing
// directory step or table rewrite rewriting the tables back newest first, and
// the restore message of each undo that fails under a stand-in postmap; the
// host's own records; names in capitals.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "tests/support/fs_util_child.h"
#include "mail/DomainManager.h"
#include "mail/DomainManager_fs.h"
#include "mail/MailnameManager.h"
#include "mail/authdb/auth_db.h"
#include "mail/tests/mail_tables_fixture.h"
#include "postfix/Postmap.h"

using namespace halvo::mail;
using namespace halvo::mail::postfix;
using namespace mail_tables_test;

namespace {

struct Tables {
    std::vector<std::string> virtualDomains;
    std::vector<std::string> virtualAliases;
    std::vector<std::string> vmailbox;
};

Tables tables()
{
    return {dump(kVirtualDomains), dump(kVirtual), dump(kVmailbox)};
}

void expectTables(const Tables& expected, const std::string& context)
{
    EXPECT_EQ(dump(kVirtualDomains), expected.virtualDomains) << context;
    EXPECT_EQ(dump(kVirtual), expected.virtualAliases) << context;
    EXPECT_EQ(dump(kVmailbox), expected.vmailbox) << context;
}

// Rewrites the table whole from dump lines.
void rewriteFromLines(const char* table, const std::vector<std::string>& lines)
{
    std::vector<RecordCache::Record> records;
    for (const std::string& line : lines) {
        const std::string::size_type tab = line.find('\t');
        records.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    RecordCache whole{false, true};
    whole.addRecordsFromVector(table, records.begin(), records.end());
}

void rewriteTables(const Tables& content)
{
    rewriteFromLines(kVirtualDomainsTable, content.virtualDomains);
    rewriteFromLines(kVirtualTable, content.virtualAliases);
    rewriteFromLines(kVmailboxTable, content.vmailbox);
}

// The text of whatever the call throws, "no exception" when it returns.
template <class Call>
std::string failureOf(Call call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// example.com with the alias alias.example, the mailname info with the mail
// alias contact and a catch-all; its subdomain sub.example.com with a
// mailname of its own; a forward of another domain into example.com; a
// message in info's Maildir.
class DomainRenameTest : public MailTablesTest {
protected:
    void SetUp() override
    {
        MailTablesTest::SetUp();
        if (HasFatalFailure())
            return;
        paneldb_test::sql("INSERT INTO domains (id, name) VALUES (1, 'example.com'), (2, 'sub.example.com')");
        paneldb_test::sql("INSERT INTO domain_aliases (id, name, dom_id) VALUES (1, 'alias.example', 1)");
        paneldb_test::sql("INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1), (2, 'info', 2)");
        paneldb_test::sql("INSERT INTO mail_aliases (id, mn_id, alias) VALUES (1, 1, 'contact')");
        addDomain("example.com", false);
        addDomainAlias("example.com", "alias.example");
        addMailname("example.com", "info");
        addMailAlias("example.com", "info", "contact");
        setCatchAll("example.com", "info@example.com");
        addDomain("sub.example.com", false);
        addMailname("sub.example.com", "info");
        postmapAddRecord(kVirtual, "fwd@other.example", "info@example.com, x@other.example");
        maildir_test::write_file(kMailRoot + "/example.com/info/Maildir/new/1.msg", "Subject: kept\n\n");
    }

    // The tables of the set-up with the domain called `name`.
    static Tables tablesFor(const std::string& name)
    {
        const std::string info = "info@" + name;
        return {sorted({name + "\t" + name + "/", "sub.example.com\tsub.example.com/"}),
                joined({standardLines(name), standardLines("alias.example"), standardLines("sub.example.com"),
                        {"alias.example\t1", "contact@alias.example\t" + info, "info@alias.example\t" + info,
                         "contact@" + name + "\t" + info, info + "\t" + info, "@" + name + "\t" + info,
                         "@alias.example\t" + info, "info@sub.example.com\tinfo@sub.example.com",
                         "fwd@other.example\t" + info + ", x@other.example"}}),
                sorted({info + "\t" + name + "/info/Maildir/", "info@sub.example.com\tsub.example.com/info/Maildir/"})};
    }
};

TEST_F(DomainRenameTest, EveryTableAndTheDirectoryTakeTheNewName)
{
    expectTables(tablesFor("example.com"), "before");
    renameDomain("example.com", "new.example");
    expectTables(tablesFor("new.example"), "after");
    EXPECT_EQ(maildir_test::listing(kMailRoot), "new.example sub.example.com");
    EXPECT_EQ(maildir_test::read_file(kMailRoot + "/new.example/info/Maildir/new/1.msg"), "Subject: kept\n\n");
}

// The old directory is missing, so the last step fails after the three
// rewrites: runs 1-3 look the new name up, 4-9 are the dumps and rebuilds
// of virtual_domains, virtual and vmailbox, runs 10-15 the undos of
// vmailbox, virtual and virtual_domains (a dump and a rebuild each). An undo
// that fails leaves its table renamed and writes its restore message; the
// next one still runs. A failure of an earlier rewrite undoes only what came
// before it. An undo gives back only what its step changed: a forward into
// the new name that was there before stays as it was.
TEST_F(DomainRenameTest, AFailedStepRewritesTheTablesBackNewestFirst)
{
    std::filesystem::remove_all(kMailRoot + "/example.com");
    const std::string forward = "out@other.example\tsomeone@new.example";
    postmapAddRecord(kVirtual, "out@other.example", "someone@new.example");
    Tables before = tablesFor("example.com");
    Tables after = tablesFor("new.example");
    for (Tables* content : {&before, &after})
        content->virtualAliases = joined({content->virtualAliases, {forward}});
    const std::string missing = "boost::filesystem::rename: No such file or directory: \"" + kMailRoot +
                                "/example.com\", \"" + kMailRoot + "/new.example\"";
    const std::string restore = restoreMessage("Postfix Virtual Domains Database");
    const struct {
        std::string failingRuns;
        std::string failure;
        std::string messages;
        Tables left;
    } cases[] = {
        {"", missing, "", before},
        {"10", missing, restore, {before.virtualDomains, before.virtualAliases, after.vmailbox}},
        {"12 14", missing, restore + restore, {after.virtualDomains, after.virtualAliases, before.vmailbox}},
        {"2", "postmap: fatal: run 2\n", "", before},
        {"6", "postmap: fatal: run 6\n", "", before},
        {"8 10", "postmap: fatal: run 8\n", restore, {before.virtualDomains, after.virtualAliases, before.vmailbox}},
    };
    for (const auto& c : cases) {
        {
            StandInPostmap standIn(failingOnRuns(c.failingRuns));
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            EXPECT_EQ(failureOf([] { renameDomain("example.com", "new.example"); }), c.failure) << c.failingRuns;
            // The error stream writes to stderr and copies to stdout.
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.messages) << c.failingRuns;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.failingRuns;
        }
        expectTables(c.left, "runs " + c.failingRuns);
        EXPECT_EQ(maildir_test::listing(kMailRoot), "sub.example.com");
        rewriteTables(before);
    }
}

// A new name that something uses already is refused before anything
// changes: the domain's records would merge with that name's.
TEST_F(DomainRenameTest, ARenameOntoANameInUseChangesNothing)
{
    postmapAddRecord(kVirtual, "x@left.example", "y@other.example");
    postmapAddRecord(kVmailbox, "a@box.example", "box.example/a/Maildir/");
    maildir_test::make_dir(kMailRoot + "/dir.example");
    ASSERT_EQ(0, auth_db_add_user("info", "pw.example", "$1$x", AUTH_USER_CRYPTED));
    const Tables before = tables();
    const std::string refused = "unable to rename domain example.com to ";
    const struct {
        std::string name;
        std::string failure;
    } cases[] = {
        {"sub.example.com", refused + "sub.example.com: the virtual_domains record sub.example.com already exists"},
        {"alias.example", refused + "alias.example: the virtual record @alias.example already exists"},
        {"left.example", refused + "left.example: the virtual record x@left.example already exists"},
        {"box.example", refused + "box.example: the vmailbox record a@box.example already exists"},
        {"dir.example", refused + "dir.example: the directory " + kMailRoot + "/dir.example already exists"},
        {"pw.example", refused + "pw.example: the passwd.db domain pw.example already exists"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { renameDomain("example.com", c.name); }), c.failure);
        expectTables(before, c.name);
        EXPECT_EQ(maildir_test::listing(kMailRoot), "dir.example example.com sub.example.com") << c.name;
    }
}

// Names are compared folded. A new name that differs only in capitals is the
// same domain: nothing is renamed, not even a value's spelling. An old name
// given in capitals still finds every record of the domain, which postmap
// keeps in lower case.
TEST_F(DomainRenameTest, NamesInCapitalsAreTheirFoldedForm)
{
    const Tables before = tables();
    renameDomain("example.com", "Example.COM");
    expectTables(before, "same name in capitals");
    EXPECT_EQ(maildir_test::listing(kMailRoot), "example.com sub.example.com");

    renameDomain("Example.COM", "new.example");
    expectTables(tablesFor("new.example"), "old name in capitals");
    EXPECT_EQ(maildir_test::listing(kMailRoot), "new.example sub.example.com");
    EXPECT_EQ(maildir_test::read_file(kMailRoot + "/new.example/info/Maildir/new/1.msg"), "Subject: kept\n\n");
}

class HostRenameTest : public MailTablesTest {
protected:
    // The host's name made an alias of localhost.localdomain, as at
    // installation: its marker and its standard names.
    static std::vector<std::string> hostLines() { return joined({standardLines(kHost), {kHost + "\t1"}}); }
};

// The domain carrying the host's name moves, and the host keeps its records
// under its name; when the move or the host's reinstatement fails, the
// tables are as they were, the host's records among them.
TEST_F(HostRenameTest, TheHostNamedDomainMovesAndTheHostKeepsItsRecords)
{
    paneldb_test::sql("INSERT INTO domains (id, name) VALUES (1, '" + kHost + "')");
    addDomain(kHost, false);
    addDomainAlias("localhost.localdomain", kHost);
    addMailname(kHost, "info");
    const Tables before = tables();
    ASSERT_EQ(before.virtualAliases, joined({hostLines(), {"info@" + kHost + "\tinfo@" + kHost}}));

    // The host's records are the host's, not a use of its domain's name;
    // a taken new name is refused before anything changes.
    maildir_test::make_dir(kMailRoot + "/new.example");
    EXPECT_EQ(failureOf([] { renameDomain(kHost, "new.example"); }),
              "unable to rename domain " + kHost + " to new.example: the directory " + kMailRoot +
                  "/new.example already exists");
    expectTables(before, "refused");
    ASSERT_EQ(0, ::rmdir((kMailRoot + "/new.example").c_str()));
    // Runs 1-3 look the new name up, 4-9 rewrite the three tables, 10
    // writes the host's marker again, 11 (failing) its standard names.
    {
        StandInPostmap standIn(failingOnRuns("11"));
        EXPECT_EQ(failureOf([] { renameDomain(kHost, "new.example"); }), "postmap: fatal: run 11\n");
    }
    expectTables(before, "reinstatement failed");

    renameDomain(kHost, "new.example");
    expectTables({{"new.example\tnew.example/"},
                  joined({hostLines(), standardLines("new.example"),
                          {"new.example\t1", "info@new.example\tinfo@new.example"}}),
                  {"info@new.example\tnew.example/info/Maildir/"}},
                 "moved");
    EXPECT_EQ(maildir_test::listing(kMailRoot), "new.example");
}

// A rename onto the host's name takes the host's records out first; the
// failed rename gives them back.
TEST_F(HostRenameTest, AFailedRenameOntoTheHostGivesItsRecordsBack)
{
    paneldb_test::sql("INSERT INTO domains (id, name) VALUES (1, 'example.com')");
    addDomainAlias("localhost.localdomain", kHost);
    addDomain("example.com", false);
    addMailname("example.com", "info");
    const Tables before = tables();
    ASSERT_EQ(before.virtualAliases,
              joined({hostLines(), standardLines("example.com"), {"info@example.com\tinfo@example.com"}}));
    // The host's own records are no use of the name; the rename goes as far
    // as the directory, which is missing.
    std::filesystem::remove_all(kMailRoot + "/example.com");
    EXPECT_EQ(failureOf([] { renameDomain("example.com", kHost); }),
              "boost::filesystem::rename: No such file or directory: \"" + kMailRoot + "/example.com\", \"" +
                  kMailRoot + "/" + kHost + "\"");
    expectTables(before, "failed");
}

// A rename from or onto the host's name killed after any of its steps
// (HALVO_KILL_AFTER_STEP, in a child) is finished by running it again: the
// tables and the mail root are those of a rename that ran through, the
// host's records among them as such a rename leaves them.
TEST_F(HostRenameTest, AKilledRenameFromOrOntoTheHostIsFinishedByRunningItAgain)
{
    const struct {
        std::string from;
        std::string to;
    } cases[] = {{kHost, "new.example"}, {"example.com", kHost}};
    const char* const steps[] = {"virtual_domains", "virtual", "vmailbox", "the mail directory"};
    const auto prepare = [this](const std::string& domain) {
        TearDown();
        SetUp();
        paneldb_test::sql("INSERT INTO domains (id, name) VALUES (1, '" + domain + "')");
        addDomainAlias("localhost.localdomain", kHost);
        addDomain(domain, false);
        addMailname(domain, "info");
    };
    for (const auto& c : cases) {
        prepare(c.from);
        renameDomain(c.from, c.to);
        const Tables renamed = tables();
        const std::string mailRoot = maildir_test::listing(kMailRoot);
        for (size_t step = 1; step <= std::size(steps); ++step) {
            const std::string context = c.from + " to " + c.to + ", killed after " + steps[step - 1];
            prepare(c.from);
            const halvo_test::ChildRun killed = halvo_test::run_in_child([&] {
                setenv("HALVO_KILL_AFTER_STEP", std::to_string(step).c_str(), 1);
                renameDomain(c.from, c.to);
                return 0;
            });
            EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << context;
            EXPECT_EQ(failureOf([&] { renameDomain(c.from, c.to); }), "no exception") << context;
            expectTables(renamed, context);
            EXPECT_EQ(maildir_test::listing(kMailRoot), mailRoot) << context;
        }
    }
}

}  // namespace
