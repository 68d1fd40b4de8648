/*
 * Drives the mail domain operations (add, alias, catch-all, bounce, disable, enable, rename,
 * remove) and compares dumps of the Postfix tables with the exact lines expected, so a record too
 * many fails a check just as a missing one does. Mail names and alias lists are put in place
 * before the domain is added, as stdin data or as rows of the panel database. The tables keep
 * their contents through a test, so each expectation rests on the calls before it and the steps
 * can't be reordered freely. Some tests also change file owners, the host name and files under
 * /root, /etc and /usr/lib, which takes root's rights.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/syslib/stdin_data.h"
#include "tests/support/panel_db_support.h"
#include "mail/DomainManager.h"
#include "mail/DomainManager_fs.h"
#include "mail/MailRecords.h"
#include "mail/MailTables.h"
#include "mail/tests/mail_tables_fixture.h"
#include "postfix/RecordCache.h"
#include "postfix/TableText.h"
#include "tests/support/postmap_test_support.h"

using namespace halvo::mail;
using namespace halvo::mail::postfix;
using namespace postmap_test;

namespace {

using namespace mail_tables_test;

// Adds nothing to the shared fixture; it only gives the tests that work on tables a suite name of
// their own. The address test below needs no tables and so uses plain TEST.
class DomainManagerTest : public MailTablesTest {};

// An address takes the place of whatever the string held, longer or shorter,
// also when a part is the string's own text.
TEST(MailRecordsTest, AnAddressIsComposedInPlaceOfWhatTheStringHeld)
{
    std::string address = "a-much-longer-address@example.com";
    composeMailAddress(address, "info", "example.com");
    EXPECT_EQ("info@example.com", address);
    // An empty local part still yields the at sign, which is the form of a catch-all key such as
    // @example.com.
    composeMailAddress(address, "", "x");
    EXPECT_EQ("@x", address);
    composeMailAddress(address, "sales.department", "sub.domain.example.org");
    EXPECT_EQ("sales.department@sub.domain.example.org", address);
    std::string own = "contact";
    // Here the local part is the output string itself, so clearing the output before reading the
    // parts would lose "contact".
    composeMailAddress(own, own, "example.com");
    EXPECT_EQ("contact@example.com", own);
    // "contact@" is 8 characters, so the view covers "example.com" inside the string being
    // rewritten. The new local part is shorter, so that text has to move from offset 8 to offset 5
    // without being overwritten first.
    composeMailAddress(own, "boss", std::string_view(own).substr(8));
    EXPECT_EQ("boss@example.com", own);
    EXPECT_EQ("info@example.com", mailAddress("info", "example.com"));
}

TEST_F(DomainManagerTest, DomainLifeWithStdinDataGivesExactRecords)
{
    readStdinData("domain: example.com;\nmailbox_list: Info;\nmail_aliases: hello;\n"
                  "dom_aliases: alias.example;\n");
    std::filesystem::create_directories(kMailRoot + "/example.com");
    // A leftover of an earlier life of the domain, and a subdomain that stays.
    postmapAddRecord(kVirtual, "old@example.com", "someone@example.com, keep@other.example");
    // The key ends in "example.com" but not in "@example.com". Matching the domain by bare suffix
    // would delete this record, so it is expected in each dump of virtual down to the removal.
    postmapAddRecord(kVirtual, "x@sub.example.com", "x@sub.example.com");

    // The domain comes first, then its alias, then the catch-all, which is expected for both
    // names: @example.com and @alias.example.
    addDomain("example.com", false);
    addDomainAlias("example.com", "alias.example");
    setCatchAll("example.com", "Info@example.com");
    RecordCache vmailbox{true, true};
    // The mailbox record is written straight to the table, since the domain calls here create
    // none; it gives removeDomain something to clear from vmailbox at the end.
    const std::vector<RecordCache::Record> box = {{"Info@example.com", vmailboxValue("example.com", "Info")}};
    vmailbox.addRecordsFromVector(kVmailboxTable, box.begin(), box.end());

    const std::vector<std::string> aliasLines = {"alias.example\t1", "hello@alias.example\tInfo@example.com",
                                                 "info@alias.example\tInfo@example.com"};
    const std::vector<std::string> catchAll = {"@example.com\tInfo@example.com",
                                               "@alias.example\tInfo@example.com"};
    EXPECT_EQ(dump(kVirtualDomains), std::vector<std::string>{"example.com\texample.com/"});
    EXPECT_EQ(dump(kVirtual), joined({standardLines("example.com"), standardLines("alias.example"),
                                      aliasLines, catchAll, {"x@sub.example.com\tx@sub.example.com"}}));
    EXPECT_EQ(dump(kVmailbox), std::vector<std::string>{"info@example.com\texample.com/info/Maildir/"});

    // Turned off, the alias loses its marker with the domain's standard
    // names and keeps its other records and policy; turned on, both come
    // back.
    disableDomain("example.com");
    EXPECT_EQ(dump(kVirtualDomains), std::vector<std::string>{});
    // Both catch-all records stay in virtual while the domain is off, including the domain's own
    // @example.com; what goes is the domain's standard names and the alias's marker.
    EXPECT_EQ(dump(kVirtual), joined({standardLines("alias.example"),
                                      {"hello@alias.example\tInfo@example.com", "info@alias.example\tInfo@example.com"},
                                      catchAll, {"x@sub.example.com\tx@sub.example.com"}}));
    enableDomain("example.com");
    EXPECT_EQ(dump(kVirtualDomains), std::vector<std::string>{"example.com\texample.com/"});
    EXPECT_EQ(dump(kVirtual), joined({standardLines("example.com"), standardLines("alias.example"),
                                      aliasLines, catchAll, {"x@sub.example.com\tx@sub.example.com"}}));

    // An empty bounce text gives a command without an argument, and one call writes an entry for
    // the domain and one for its alias.
    setBounce("example.com", "");
    EXPECT_EQ(dump(kAliases), sorted({"_halvo_bounce_example.com\t\"|/usr/lib/halvo-9.0/mxreturn\"",
                                      "_halvo_bounce_alias.example\t\"|/usr/lib/halvo-9.0/mxreturn\""}));
    removeCatchAll("example.com");
    // The catch-all keys are gone for both names, whichever policy wrote them last. The two bounce
    // commands in the aliases table stay, as the next check shows.
    EXPECT_EQ(dump(kVirtual), joined({standardLines("example.com"), standardLines("alias.example"),
                                      aliasLines, {"x@sub.example.com\tx@sub.example.com"}}));
    EXPECT_EQ(dump(kAliases).size(), 2u);

    removeDomain("example.com", REMOVE_MAIL_DIR);
    EXPECT_FALSE(exists(kMailRoot + "/example.com"));
    EXPECT_EQ(dump(kVirtualDomains), std::vector<std::string>{});
    // The alias keeps its marker; its addresses that led into the domain go.
    EXPECT_EQ(dump(kVirtual), joined({standardLines("alias.example"), {"alias.example\t1"},
                                      {"x@sub.example.com\tx@sub.example.com"}}));
    EXPECT_EQ(dump(kVmailbox), std::vector<std::string>{});
}

// The alias of a domain that is turned off (or was added turned off) gets
// its records without its marker, refused as its domain is, and the
// domain's turn-on brings the marker; a domain that is on gives its alias
// the marker at once.
TEST_F(DomainManagerTest, AnAliasAddedToATurnedOffDomainWaitsForItsTurnOn)
{
    // Each state is a lambda without captures, which converts to a plain function pointer; that is
    // why the domain is passed in as an argument. turnedOff is the answer expected from
    // domainTurnedOff once the state is reached.
    const struct {
        const char* title;
        void (*state)(const std::string& domain);
        bool turnedOff;
    } cases[] = {
        {"added", [](const std::string& domain) { addDomain(domain, false); }, false},
        {"added turned off", [](const std::string& domain) { addDomain(domain, true); }, true},
        {"turned off",
         [](const std::string& domain) {
             addDomain(domain, false);
             disableDomain(domain);
         },
         true},
        {"turned off and on again",
         [](const std::string& domain) {
             addDomain(domain, false);
             disableDomain(domain);
             enableDomain(domain);
         },
         false},
    };
    int number = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.title);
        // The tables and the database are not emptied between cases, so each case takes its own
        // names and row ids: the first uses d1.example, alias.d1.example and id 1.
        const std::string domain = "d" + std::to_string(++number) + ".example";
        const std::string alias = "alias." + domain;
        const std::string id = std::to_string(number);
        paneldb_test::sql("INSERT INTO domains (id, name) VALUES (" + id + ", '" + domain + "')");
        paneldb_test::sql("INSERT INTO domain_aliases (id, name, dom_id) VALUES (" + id + ", '" + alias + "', " +
                          id + ")");
        paneldb_test::sql("INSERT INTO mail (id, mail_name, dom_id) VALUES (" + id + ", 'info', " + id + ")");
        test.state(domain);
        // The alias's lines of virtual: its own name or an address in it.
        const auto aliasLines = [&alias] {
            std::vector<std::string> lines;
            for (const std::string& line : dump(kVirtual)) {
                const std::string key = line.substr(0, line.find('\t'));
                if (key == alias || (key.size() > alias.size() && key.compare(key.size() - alias.size() - 1,
                                                                              std::string::npos, "@" + alias) == 0))
                    lines.push_back(line);
            }
            return lines;
        };
        const std::vector<std::string> records =
            joined({standardLines(alias), {"info@" + alias + "\tinfo@" + domain}});
        const std::vector<std::string> marker = {alias + "\t1"};

        EXPECT_EQ(domainTurnedOff(domain), test.turnedOff);
        // The alias is told the domain's state by the caller through the third argument.
        addDomainAlias(domain, alias, domainTurnedOff(domain));
        EXPECT_EQ(aliasLines(), joined({records, test.turnedOff ? std::vector<std::string>{} : marker}));
        // This also runs for domains that are already on, where turning on again must neither lose
        // nor double a record.
        enableDomain(domain);
        EXPECT_FALSE(domainTurnedOff(domain));
        EXPECT_EQ(aliasLines(), joined({records, marker}));
    }
}

// User postfix may plant links in the maps directory at the tables' text
// paths: adding a domain, which rewrites virtual and adds to the others,
// never writes through them.
TEST_F(DomainManagerTest, AddingADomainNeverWritesThroughLinksInTheMapsDirectory)
{
    // The data names no mailbox, so vmailbox is expected to stay empty at the end.
    readStdinData("domain: example.com;\n");
    // With mode 0700 on the directory, user postfix can't reach the targets itself; they can
    // change only if a process with root's rights follows a link.
    const std::string rootOnly = "/root/maps-links";
    std::filesystem::create_directories(rootOnly);
    ::chmod(rootOnly.c_str(), 0700);
    const passwd* postfix = ::getpwnam("postfix");
    ASSERT_NE(nullptr, postfix);
    const std::vector<std::string> tables = {kVirtualTable, kVmailboxTable, kVirtualDomainsTable};
    for (const std::string& table : tables) {
        const std::string text = tableTextPath(table);
        const std::string target = rootOnly + "/" + std::filesystem::path(text).filename().string();
        writeFile(target, "root only\n");
        ::chmod(target.c_str(), 0600);
        // These are assertions rather than expectations because without the links in place the
        // checks below would pass and prove nothing.
        ASSERT_EQ(0, ::symlink(target.c_str(), text.c_str()));
        // lchown changes the owner of the link itself; chown would follow it and hand the
        // root-only target to postfix.
        ASSERT_EQ(0, ::lchown(text.c_str(), postfix->pw_uid, postfix->pw_gid));
    }

    addDomain("example.com", false);

    for (const std::string& table : tables) {
        const std::string text = tableTextPath(table);
        EXPECT_EQ("root only\n", readFile(rootOnly + "/" + std::filesystem::path(text).filename().string()))
            << table;
    }
    // The link's target still exists, so a link left in place would count as an existing file
    // here.
    EXPECT_FALSE(exists(tableTextPath(kVirtualTable))) << "the rewrite replaced the link and removed its text";
    EXPECT_EQ(dump(kVirtualDomains), std::vector<std::string>{"example.com\texample.com/"});
    EXPECT_EQ(dump(kVirtual), sorted(standardLines("example.com")));
    EXPECT_EQ(dump(kVmailbox), std::vector<std::string>{});
}

TEST_F(DomainManagerTest, AliasListsFromThePanelDatabase)
{
    paneldb_test::sql("INSERT INTO domains (id, name) VALUES (1, 'example.com')");
    // The panel lists two aliases, but only a1.example is added with addDomainAlias below. The
    // difference shows which records follow from the list alone: a2.example gets a bounce but no
    // standard names and no marker.
    paneldb_test::sql("INSERT INTO domain_aliases (id, name, dom_id) VALUES (1, 'a1.example', 1), "
                      "(2, 'a2.example', 1)");
    paneldb_test::sql("INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1)");
    paneldb_test::sql("INSERT INTO mail_aliases (id, mn_id, alias) VALUES (1, 1, 'contact')");

    // Added turned off, the domain has no entry in the virtual domains table, yet its mail
    // directory is created and its standard names are written.
    addDomain("example.com", true);
    EXPECT_EQ(dump(kVirtualDomains), std::vector<std::string>{});
    EXPECT_TRUE(exists(kMailRoot + "/example.com"));
    setBounce("example.com", "gone");
    // The third argument is left out, so the marker a1.example is written at once although the
    // domain is off. The new alias also finds its bounce policy already set by the call before.
    addDomainAlias("example.com", "a1.example");
    const std::string command = "\"|/usr/lib/halvo-9.0/mxreturn gone\"";
    EXPECT_EQ(dump(kAliases), sorted({"_halvo_bounce_a1.example\t" + command, "_halvo_bounce_a2.example\t" + command,
                                      "_halvo_bounce_example.com\t" + command}));
    const std::vector<std::string> a1 = {"a1.example\t1", "contact@a1.example\tinfo@example.com",
                                         "info@a1.example\tinfo@example.com"};
    // A bounce is a catch-all that leads to a local address, and the aliases table turns the local
    // part of that address into the mxreturn command.
    const std::vector<std::string> bounces = {"@a1.example\t_halvo_bounce_a1.example@localhost.localdomain",
                                              "@a2.example\t_halvo_bounce_a2.example@localhost.localdomain",
                                              "@example.com\t_halvo_bounce_example.com@localhost.localdomain"};
    EXPECT_EQ(dump(kVirtual), joined({standardLines("example.com"), standardLines("a1.example"), a1, bounces}));

    // Turned on, the alias with records of its own keeps its marker;
    // a2.example, which the panel lists but which has none, gets none.
    enableDomain("example.com");
    EXPECT_EQ(dump(kVirtualDomains), std::vector<std::string>{"example.com\texample.com/"});
    const std::vector<std::string> markers = {"a1.example\t1"};

    struct stat info;
    // The inode number has to be read before the move, because it becomes part of the new
    // directory name and the old path is gone afterwards.
    ASSERT_EQ(::stat((kMailRoot + "/example.com").c_str(), &info), 0);
    removeDomain("example.com", MOVE_MAIL_DIR_ASIDE);
    EXPECT_FALSE(exists(kMailRoot + "/example.com"));
    EXPECT_TRUE(exists(kMailRoot + "/example.com.HalvoSaved." + std::to_string(info.st_ino)));
    EXPECT_EQ(dump(kVirtualDomains), std::vector<std::string>{});
    // Removing the domain drops its addresses among the values too.
    EXPECT_EQ(dump(kVirtual), joined({standardLines("a1.example"), markers,
                                      {"@a1.example\t_halvo_bounce_a1.example@localhost.localdomain",
                                       "@a2.example\t_halvo_bounce_a2.example@localhost.localdomain"}}));
}

// What the delivery side makes of the aliases value: the table's quoted
// string loses its double quotes and one level of backslashes, the rest after
// the "|" runs through sh -c.
std::string deliveredCommand(const std::string& value)
{
    // Drops the opening quote and bar and the closing quote, three characters in all: "|x" with
    // its quotes is 4 long, leaving 1. The value must therefore end in the quote, with no newline
    // after it.
    std::string inner = value.substr(2, value.size() - 3);
    std::string command;
    for (std::string::size_type i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size())
            ++i;
        command += inner[i];
    }
    return command;
}

TEST_F(DomainManagerTest, BounceTextReachesMxreturnAsOneArgument)
{
    writeFile("/usr/lib/halvo-9.0/mxreturn", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\"\n");
    ::chmod("/usr/lib/halvo-9.0/mxreturn", 0755);
    // A line break becomes one space, whether it is LF, CR or CR LF. In the fourth case LF
    // followed by CR LF makes two spaces, and the closing CR LF leaves one at the end. Empty text
    // must give no argument at all, not an empty one.
    const struct {
        std::string text;
        std::string arrives;
    } cases[] = {
        {"", "0\n"},
        {"No such user here", "1\nNo such user here\n"},
        {"two\nlines", "1\ntwo lines\n"},
        {"two\r\nlines\rand\n\r\nmore\r\n", "1\ntwo lines and  more \n"},
        {"a; rm -rf /tmp/x; $(id) `id` 'q' \"d\" \\ & | < > * ? [x] ~ # end",
         "1\na; rm -rf /tmp/x; $(id) `id` 'q' \"d\" \\ & | < > * ? [x] ~ # end\n"},
    };
    for (const auto& c : cases) {
        // Going through the table and back, rather than using the command directly, also shows
        // that the text survives being stored; each round replaces the same key.
        postmapAddRecord(kAliases, "_halvo_bounce_example.com", bounceCommand(c.text));
        std::string value = query(kAliases, "_halvo_bounce_example.com");
        // The assertion must come before pop_back, which is undefined on an empty string. pop_back
        // takes off the line end of the query's output, so that the value ends in its quote.
        ASSERT_FALSE(value.empty());
        value.pop_back();
        postmap_test::Run run = runProgram(halvo::process::CommandSpec("/bin/sh", "-c", deliveredCommand(value)));
        EXPECT_EQ(run.status, 0) << c.text;
        EXPECT_EQ(run.out, c.arrives) << value;
    }
    EXPECT_EQ(bounceCommand("a b"), "\"|/usr/lib/halvo-9.0/mxreturn a\\\\\\ b\"");
}

TEST_F(DomainManagerTest, RenameOntoTheHostIsUndoneWhenItFails)
{
    const std::string host = "sandbox.halvo.test";
    addDomainAlias("example.com", "old.example");
    {
        // The guard holds the host name from its construction. The name passed in differs only in
        // case and still counts as the host; the dump is taken after the block, when the guard has
        // finished its work.
        DomainRestoreGuard guard;
        EXPECT_EQ(guard.host, host);
        reinstateHostAlias(guard, "SANDBOX.halvo.test");
        EXPECT_TRUE(guard.added);
    }
    const std::vector<std::string> before = dump(kVirtual);
    EXPECT_EQ(before, joined({standardLines("old.example"), standardLines(host), {"old.example\t1", host + "\t1"}}));

    // Runs: 1 delete host, 2 delete its standard names, 3 the dump of the
    // rewrite (fails), 4 and 5 the guard writing them back.
    {
        // Run 3 comes after the host's records are deleted but before old.example is touched, so
        // the undo has only the host's records to write back. A restore that succeeds prints
        // nothing.
        StandInPostmap standIn(failingOnRuns("3"));
        testing::internal::CaptureStderr();
        EXPECT_THROW(renameDomainAlias("old.example", host), PostfixConfigurationError);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(dump(kVirtual), before);

    // The guard's first restore step fails too: the message, the exception
    // of the rename, and the host's records still missing.
    {
        StandInPostmap standIn(failingOnRuns("3 4"));
        testing::internal::CaptureStderr();
        // The exception is caught by hand because its text matters: it must name run 3, the
        // failure of the rename, and not run 4, the failed restore, which is reported on stderr
        // alone.
        try {
            renameDomainAlias("old.example", host);
            ADD_FAILURE() << "the rename succeeded";
        } catch (const PostfixConfigurationError& e) {
            EXPECT_EQ(std::string(e.what()), "postmap: fatal: run 3\n");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), restoreMessage("Postfix Virtual Domains Database"));
    }
    // The standard names and the marker of the host are both missing: once the first restore step
    // fails, the second doesn't bring back its part either.
    EXPECT_EQ(dump(kVirtual), joined({standardLines("old.example"), {"old.example\t1"}}));
}

TEST_F(DomainManagerTest, RenamingTheHostAliasKeepsTheHostRecords)
{
    const std::string host = "sandbox.halvo.test";
    addDomainAlias("example.com", host);
    // Here the host is the old name, which a rename would normally take away. Its records must be
    // there afterwards beside those of new.example.
    renameDomainAlias(host, "new.example");
    EXPECT_EQ(dump(kVirtual), joined({standardLines("new.example"), standardLines(host),
                                      {"new.example\t1", host + "\t1"}}));

    // Without a resolvable name the guard never acts.
    writeFile("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 sandbox\n");
    // The length passed is that of "sandbox". The guard is built while this short name is in
    // force, and the full name is put back right after, since the host name outlives the test.
    ASSERT_EQ(::sethostname("sandbox", 7), 0);
    DomainRestoreGuard guard;
    ASSERT_EQ(::sethostname(host.c_str(), host.size()), 0);
    EXPECT_EQ(guard.host, "");
    // An empty name equals the guard's empty host, yet it must not count as a match, or records
    // would be written for a host without a name.
    reinstateHostAlias(guard, "");
    EXPECT_FALSE(guard.added);
}

}  // namespace
