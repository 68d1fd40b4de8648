// The real mxadm on what surrounds a mailname: its .qmail redirects, its
// mail aliases (virtual through postmap -s, passwd.db and handlers.db rows),
// its autoresponder handler and its attachment store, each with the exact
// output and exit status of the run and the state it leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "mail/MailTables.h"
#include "mail/authdb/auth_db.h"
#include "tests/support/authdb_support.h"
#include "mail/handlersdb/handlers_db.h"
#include "postfix/Postmap.h"
#include "tests/support/mailbox_handlers_support.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/golden.h"

namespace {

using halvo::testing::golden;
using halvo::testing::ProgramRun;
// The mailbox, handlers.db and directory helpers of the mailname tests.
using namespace mailbox_test;

const std::string kStore = kMailbox + "/@attachments";
// Must name the same file that the library reaches through AUTH_DB_LOCATION_POSTFIX_SPOOL: the
// fixture creates it by that constant, and the tests read or damage it by this path.
const std::string kPasswdDb = "/var/spool/postfix/halvo/passwd.db";
// Given on stdin together with --use-stdin-instead-db, it takes the place of the panel database.
// The two domain aliases are separated by a blank, so one alias name gives three virtual records:
// one in example.com and one in each domain alias.
const std::string kStdinData = "domain: example.com;\nmailbox_list: info;\nmail_aliases: ;\n"
                               "dom_aliases: alias.example other.example;\n";

// The run's texts with the process id of the log lines ("mxadm[1234]: ")
// made "mxadm[PID]: ".
ProgramRun mxadm(const std::vector<std::string>& arguments, const std::string& input = std::string()) {
    ProgramRun run = halvo::testing::runProgram(HALVO_MXADM, arguments, input);
    // Not tied to the start of a line, and applied to both streams, so the id is replaced wherever
    // a log prefix turns up in the run's texts.
    const std::regex pid("mxadm\\[[0-9]+\\]: ");
    run.out = std::regex_replace(run.out, pid, "mxadm[PID]: ");
    run.err = std::regex_replace(run.err, pid, "mxadm[PID]: ");
    return run;
}

// EXPECT lets a failing run show its status and both streams at once, and the test goes on to
// check the state that was left.
void expectRun(const ProgramRun& run, int status, const std::string& out, const std::string& err) {
    EXPECT_EQ(status, run.status);
    EXPECT_EQ(out, run.out);
    EXPECT_EQ(err, run.err);
}

// A text written through the error stream reaches stderr and, flushed, stdout.
void expectErrorStream(const ProgramRun& run, int status, const std::string& text) {
    expectRun(run, status, text, text);
}

// The form in which mxadm prints an exception that ends the run: the type's full name with the
// message in brackets. fatal("std::runtime_error", "x") gives "Fatal error: std::runtime_error(x)"
// and a newline.
std::string fatal(const std::string& type, const std::string& message) {
    return "Fatal error: " + type + "(" + message + ")\n";
}

// Each record is "key<TAB>value". The expected lists are compared with this directly, so they have
// to be written in sorted order.
std::vector<std::string> virtualRecords() {
    return postmap_test::dump(postmap_test::kVirtual);
}

// Takes its argument by value, so a braced list or a temporary can be passed and the caller's own
// vector keeps its order.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Empty tables and panel database, passwd.db with info@example.com,
// handlers.db with a filter of info@example.com, and the mailbox directory
// with local delivery in its .qmail file.
class MailnameExtra : public postmap_test::MapDirTest {
protected:
    // AliasFailuresGiveTheirExitStatuses calls this again for each of its cases, so every step has
    // to work from whatever the last case left, including a passwd.db overwritten with text and a
    // handlers.db that is gone.
    void SetUp() override {
        MapDirTest::SetUp();
        // The empty source comes first because postmap builds the lookup table from it. The
        // program changes that table and virtualRecords dumps it, so records of an earlier test
        // must be cleared from the table and not just from the text.
        postmap_test::writeFile(postmap_test::kMapDir + "/virtual", "");
        ASSERT_EQ(0, postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postmap",
                                                                         postmap_test::kVirtual))
                         .status);
        // Domains and domain aliases left in the panel database would give extra alias records to
        // the runs that do not read stdin.
        paneldb_test::reset_tables();
        ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
        // The password that the alias copies must decipher to;
        // AliasesWithDomainAliasesFromStdinData reads it back.
        ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "secret", 0));
        mailbox_test::createHandlersWithFilter();
        mailbox_test::freshMailbox();
    }

    static std::string users() { return authdb_test::users(kPasswdDb); }
};

TEST_F(MailnameExtra, RedirectOfAMailnameWithoutDirectoryEndsInTheFatalReport) {
    // The domain directory exists but has none for this mailname, so opening the file fails with
    // error 2 on the missing parent.
    const std::string qmail = kMailRoot + "/example.com/nobody/.qmail";
    const std::string noFile = "System error 2: No such file or directory\n";
    // The same failure is reported three times on its way up: by the open, by the step that adds a
    // line to the file, and by the exception that ends the run. Each of the first two is followed
    // by its "System error 2" line.
    expectErrorStream(mxadm({"--add-redirect", "--domain-name=example.com", "--mailname=nobody",
                             "--redirect-email=jo@other.example"}),
                      1,
                      "Unable to open file " + qmail + ": No such file or directory\n\n" + noFile +
                          "Unable to add string to " + qmail + " file.\n" + noFile +
                          fatal("halvo::SystemError", "unable to modify " + qmail + ": No such file or directory"));
    // The failed redirect must not leave a file, or a mailbox directory, for a mailname that does
    // not exist.
    EXPECT_FALSE(postmap_test::exists(qmail));
}

// The alias records reach the domain and every domain alias; its password and
// handlers are copied under the domain, or under the named domain alias.
TEST_F(MailnameExtra, AliasesWithDomainAliasesFromStdinData) {
    // Written in key order: alias.example, example.com, other.example. The target is the mailname
    // in the domain itself in all three.
    const std::vector<std::string> contact = {"contact@alias.example\tinfo@example.com",
                                              "contact@example.com\tinfo@example.com",
                                              "contact@other.example\tinfo@example.com"};
    const std::vector<std::string> sales = {"sales@alias.example\tinfo@example.com",
                                            "sales@example.com\tinfo@example.com",
                                            "sales@other.example\tinfo@example.com"};
    // The mailname's own row, which must come through each of the four runs unchanged.
    const std::string info = "info@example.com|<enciphered>|NULL|0|0\n";

    // Capitals as the panel may type them: the command folds them.
    expectRun(mxadm({"--add-alias", "--domain-name=example.com", "--mailname=Info", "--alias=Contact",
                     "--use-stdin-instead-db"},
                    kStdinData),
              0, "", "");
    EXPECT_EQ(contact, virtualRecords());
    EXPECT_EQ("contact@example.com|<enciphered>|NULL|0|0\n" + info, users());
    EXPECT_EQ(filterRow("contact@example.com") + filterRow("info@example.com"), handlerRows());

    expectRun(mxadm({"--add-alias", "--domain-name=example.com", "--mailname=info", "--alias=sales",
                     "--domain-alias-name=alias.example", "--use-stdin-instead-db"},
                    kStdinData),
              0, "", "");
    EXPECT_EQ(sorted({contact[0], contact[1], contact[2], sales[0], sales[1], sales[2]}), virtualRecords());
    EXPECT_EQ("sales@alias.example|<enciphered>|NULL|0|0\ncontact@example.com|<enciphered>|NULL|0|0\n" + info,
              users());
    EXPECT_EQ(filterRow("contact@example.com") + filterRow("info@example.com") + filterRow("sales@alias.example"),
              handlerRows());
    // The copy deciphers to the mailname's password.
    authdb_test::Recorder recorder;
    // The rows above hide the password, so only reading the user back shows that the copy can be
    // deciphered under its new name and did not merely get some value.
    EXPECT_EQ(1, auth_db_get_user("sales@alias.example", authdb_test::Recorder::record, &recorder));
    EXPECT_EQ("sales@alias.example|secret|0\n", recorder.calls);

    // Again in capitals, and without a domain alias: the three contact records go while the sales
    // ones, which have the same target, stay.
    expectRun(mxadm({"--remove-alias", "--domain-name=example.com", "--mailname=Info", "--alias=Contact",
                     "--use-stdin-instead-db"},
                    kStdinData),
              0, "", "");
    EXPECT_EQ(sales, virtualRecords());
    EXPECT_EQ(filterRow("info@example.com") + filterRow("sales@alias.example"), handlerRows());

    // The password rows go under every domain alias; the handlers only in the
    // domain, so the copy under the domain alias stays.
    expectRun(mxadm({"--remove-alias", "--domain-name=example.com", "--mailname=info", "--alias=sales",
                     "--domain-alias-name=alias.example", "--use-stdin-instead-db"},
                    kStdinData),
              0, "", "");
    // An empty table is the proof that the removal, like the addition, covers the domain and both
    // domain aliases.
    EXPECT_EQ(std::vector<std::string>{}, virtualRecords());
    EXPECT_EQ(info, users());
    EXPECT_EQ(filterRow("info@example.com") + filterRow("sales@alias.example"), handlerRows());
}

TEST_F(MailnameExtra, AliasesWithDomainAliasesFromThePanelDatabase) {
    // The domain alias belongs to the domain through dom_id 1, the id given to example.com here.
    // The runs below get no stdin option, so this is where they find it.
    paneldb_test::sql("INSERT INTO domains (id, name) VALUES (1, 'example.com')");
    paneldb_test::sql("INSERT INTO domain_aliases (id, name, dom_id) VALUES (1, 'panel-alias.example', 1)");
    expectRun(mxadm({"--add-alias", "--domain-name=example.com", "--mailname=info", "--alias=hello"}), 0, "", "");
    // The outer brackets keep the macro from splitting its arguments at the comma between the
    // braces. The domain alias from the panel database gets a record just as one from stdin does.
    EXPECT_EQ((std::vector<std::string>{"hello@example.com\tinfo@example.com",
                                        "hello@panel-alias.example\tinfo@example.com"}),
              virtualRecords());
    // The virtual records cover the domain alias, but without --domain-alias-name the password row
    // and the handler are made in example.com only.
    EXPECT_EQ("hello@example.com|<enciphered>|NULL|0|0\ninfo@example.com|<enciphered>|NULL|0|0\n", users());
    EXPECT_EQ(filterRow("hello@example.com") + filterRow("info@example.com"), handlerRows());
    // A row of the alias under the domain alias, as the domain alias's own
    // propagation makes it: the removal finds the domain alias in the panel
    // database too.
    ASSERT_EQ(0, auth_db_copy_user("info", "example.com", "hello", "panel-alias.example"));

    expectRun(mxadm({"--remove-alias", "--domain-name=example.com", "--mailname=info", "--alias=hello"}), 0, "", "");
    EXPECT_EQ(std::vector<std::string>{}, virtualRecords());
    // Two rows of hello were there before the removal, one in example.com and one in
    // panel-alias.example; only the mailname's own is left.
    EXPECT_EQ("info@example.com|<enciphered>|NULL|0|0\n", users());
    EXPECT_EQ(filterRow("info@example.com"), handlerRows());
}

// A failed password step ends with 1, a failed handlers.db step with the
// library's -1 (255); the alias records made before stay.
TEST_F(MailnameExtra, AliasFailuresGiveTheirExitStatuses) {
    // SQLite checks a file's header at the first statement and not at the open, so a passwd.db
    // holding plain text fails with a prepare message.
    const std::string notADatabase = "mxadm[PID]: Unable to prepare SQL statement for query 'SELECT id, status "
                                     "FROM domains WHERE name=LOWER(?)': file is not a database\n";
    // Here the file is missing altogether, so the failure comes already at the open and the
    // message names the path.
    const std::string noHandlersDb = "mxadm[PID]: Unable to open database " + kHandlersDb +
                                     ": unable to open database file\n";
    // Each command is tried with one broken step at a time: passwd.db when the flag is set,
    // handlers.db when it is not. Adding makes the virtual record first, then the password row,
    // then the handlers, so hello's record is expected after either failure. The status -1 of the
    // handlers step reaches the shell as its low eight bits, 255.
    const struct {
        std::string command;
        bool breakPasswdDb;
        int status;
        std::string err;
        std::vector<std::string> records;
    } cases[] = {
        {"--add-alias", true, 1,
         notADatabase + "mxadm[PID]: Unable to get users list from MTA password database\n",
         {"hello@example.com\tinfo@example.com"}},
        {"--add-alias", false, 255, noHandlersDb, {"hello@example.com\tinfo@example.com"}},
        {"--remove-alias", true, 1,
         "mxadm[PID]: Unable to prepare SQL statement for query 'SELECT id FROM domains WHERE "
         "name=LOWER(?)': file is not a database\nmxadm[PID]: Unable to get mail domain id for: example.com\n"
         "mxadm[PID]: Unable to remove mailname hello@example.com\n",
         {}},
        {"--remove-alias", false, 255, noHandlersDb, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + (c.breakPasswdDb ? " passwd.db" : " handlers.db"));
        // Called by hand because googletest runs it once per test and not once per case; without
        // it the record left by the first addition and the damaged file would carry over to the
        // next case.
        SetUp();
        if (c.breakPasswdDb)
            postmap_test::writeFile(kPasswdDb, "not a database\n");
        else
            ::unlink(kHandlersDb.c_str());
        // The stdin data name no domain aliases, so at most one record is made, and the domain is
        // known without the panel database. The log lines go to stderr and not to stdout.
        expectRun(mxadm({c.command, "--domain-name=example.com", "--mailname=info", "--alias=hello",
                         "--use-stdin-instead-db"},
                        "domain: example.com;\n"),
                  c.status, "", c.err);
        EXPECT_EQ(c.records, virtualRecords());
    }
}

// The alias has no record, password row or handler, and removing it is still a success. A repeated
// removal therefore does no harm, and the mailname's filter is left as it was.
TEST_F(MailnameExtra, RemovingAnAliasWithoutHandlersSucceeds) {
    expectRun(mxadm({"--remove-alias", "--domain-name=example.com", "--mailname=info", "--alias=nobody",
                     "--use-stdin-instead-db"},
                    "domain: example.com;\n"),
              0, "", "");
    EXPECT_EQ(filterRow("info@example.com"), handlerRows());
}

// An alias that is a mailname, the mailname itself or another mailname's
// alias is refused before anything changes, and so is a mailname over an
// alias: sales keeps its records and its own password.
TEST_F(MailnameExtra, NoAliasTakesOverAMailboxOrAnotherAlias) {
    using halvo::mail::postfix::postmapAddRecord;
    // info and sales get records that lead to themselves, while contact leads to info, which makes
    // it an alias of that mailname.
    for (const char* name : {"info", "sales"})
        postmapAddRecord(halvo::mail::kVirtualTable, std::string(name) + "@example.com",
                         std::string(name) + "@example.com");
    postmapAddRecord(halvo::mail::kVirtualTable, "contact@example.com", "info@example.com");
    // sales is set up as a full mailname, with a mailbox entry and below a password of its own, so
    // that a takeover by an alias would have something to overwrite.
    postmapAddRecord(halvo::mail::kVmailboxTable, "sales@example.com", "example.com/sales/Maildir/");
    ASSERT_EQ(0, auth_db_set_user_password("sales", "example.com", "sales-secret", 0));
    // These four snapshots are taken after the last preparation and before the first run. The
    // cases share them without a new setup, so one refusal that changes something makes the later
    // cases fail too.
    const std::vector<std::string> records = virtualRecords();
    const std::vector<std::string> vmailbox = postmap_test::dump(postmap_test::kVmailbox);
    const std::string rows = users();
    const std::string handlers = handlerRows();
    const std::string refused = "halvo::HalvoUtilException";
    // The first three try an alias over another mailname, over the mailname itself and over an
    // alias of another mailname. The last goes the other way and tries a mailname over an existing
    // alias.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--add-alias", "--domain-name=example.com", "--mailname=info", "--alias=sales"},
         "unable to add alias sales@example.com to info@example.com: sales@example.com is a mailname"},
        {{"--add-alias", "--domain-name=example.com", "--mailname=info", "--alias=info"},
         "unable to add alias info@example.com to info@example.com: an alias cannot be the mailname itself"},
        {{"--add-alias", "--domain-name=example.com", "--mailname=sales", "--alias=contact"},
         "unable to add alias contact@example.com to sales@example.com: contact@example.com is an alias of "
         "info@example.com"},
        {{"--add-mailname", "--domain-name=example.com", "--mailname=contact"},
         "unable to add mailname contact@example.com: contact@example.com is an alias of info@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expectErrorStream(mxadm(c.arguments), 1, fatal(refused, c.message));
        EXPECT_EQ(records, virtualRecords());
        EXPECT_EQ(vmailbox, postmap_test::dump(postmap_test::kVmailbox));
        EXPECT_EQ(rows, users());
        EXPECT_EQ(handlers, handlerRows());
        // The refused --add-mailname must not have made a directory for contact either; only that
        // of info is there.
        EXPECT_EQ("info\n", entries(kMailRoot + "/example.com"));
    }
    authdb_test::Recorder recorder;
    // The rows compared in the loop mask the password, so one replaced by a copy from info would
    // look the same there. Reading it back tells the two apart.
    EXPECT_EQ(1, auth_db_get_user("sales@example.com", authdb_test::Recorder::record, &recorder));
    EXPECT_EQ("sales@example.com|sales-secret|0\n", recorder.calls);
}

TEST_F(MailnameExtra, AutoresponderForEveryMailnameAndDomainOfTheLists) {
    // The mailnames are separated by a comma here and by a blank in the reset below; both forms
    // are read as lists.
    expectRun(mxadm({"--set-autoresponder", "--domain-name=example.com", "--mailname=info,sales"}), 0, "", "");
    // Setting the autoresponder adds a handler beside the filter of info and does not replace it.
    // sales gets one as well, although this test has set up no mailbox for it.
    EXPECT_EQ(responderRow("info@example.com") + filterRow("info@example.com") + responderRow("sales@example.com"),
              handlerRows());
    // Each domain of a list is converted on its own.
    expectRun(mxadm({"--set-autoresponder", "--domain-name=b\xc3\xbc" "cher.example,m\xc3\xbcnchen.example",
                     "--mailname=jo"}),
              0, "", "");
    // The handlers are stored under the ASCII form of each domain: the bytes c3 bc are the letter
    // ü in UTF-8, and bücher.example becomes xn--bcher-kva.example. In the argument above the
    // literal is broken after the escape because the c of "cher" is itself a hex digit and would
    // be read as part of it.
    const std::string idn = responderRow("jo@xn--bcher-kva.example") + responderRow("jo@xn--mnchen-3ya.example");
    EXPECT_EQ(responderRow("info@example.com") + filterRow("info@example.com") + idn +
                  responderRow("sales@example.com"),
              handlerRows());

    // Only the responders of the named mailnames in example.com go. The filter of info and both
    // handlers of jo in the other domains stay.
    expectRun(mxadm({"--reset-autoresponder", "--domain-name=example.com", "--mailname=info sales"}), 0, "", "");
    EXPECT_EQ(filterRow("info@example.com") + idn, handlerRows());

    ::unlink(kHandlersDb.c_str());
    // handlers.db was removed just above, and neither command creates it anew: both report the
    // failed open on stderr and end with 255, which is the library's -1.
    for (const char* command : {"--set-autoresponder", "--reset-autoresponder"}) {
        SCOPED_TRACE(command);
        const ProgramRun run = mxadm({command, "--domain-name=example.com", "--mailname=info"});
        EXPECT_EQ(255, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ("mxadm[PID]: Unable to open database " + kHandlersDb + ": unable to open database file\n", run.err);
    }
}

class Attachments : public MailnameExtra {
protected:
    // The base setup has to run first because it makes the mailbox afresh and the store lies
    // inside it.
    void SetUp() override {
        MailnameExtra::SetUp();
        std::filesystem::create_directories(kStore);
        postmap_test::writeFile("/tmp/upload.txt", "hello\n");
    }
    static ProgramRun add(const std::string& source, const std::string& name) {
        return mxadm({"--add-attachment", "--domain-name=example.com", "--mailname=info", "--file-name=" + source,
                      "--attachment-file-name=" + name});
    }
    // st_blocks counts units of 512 bytes whatever the block size of the file system is, so 8
    // blocks are 4096 bytes. The expected size has to be measured because the space taken by a
    // six-byte file differs between file systems.
    static long long allocated(const std::string& path) {
        struct stat info;
        EXPECT_EQ(0, ::lstat(path.c_str(), &info));
        return static_cast<long long>(info.st_blocks) * 512;
    }
};

TEST_F(Attachments, AddListAndRemove) {
    expectRun(add("/tmp/upload.txt", "hello.txt"), 0, "", "");
    EXPECT_EQ("hello\n", postmap_test::readFile(kStore + "/hello.txt"));
    // The upload is copied and not moved, so the source must still be there with its text.
    EXPECT_EQ("hello\n", postmap_test::readFile("/tmp/upload.txt"));
    struct stat info;
    ASSERT_EQ(0, ::stat((kStore + "/hello.txt").c_str(), &info));
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so an extra
    // bit would be noticed as well.
    EXPECT_EQ(0644u, info.st_mode & 07777);
    // A directory in the store is no attachment.
    std::filesystem::create_directories(kStore + "/subdir");

    const std::vector<std::string> list = {"--list-attachments", "--domain-name=example.com", "--mailname=info"};
    // The line is name, tab and size in bytes: five letters and a newline make 6. The subdirectory
    // does not appear.
    expectRun(mxadm(list), 0, "hello.txt\t6\n", "");
    std::vector<std::string> full = list;
    // --fullname puts the whole path in place of the name, and --in-blocks the allocated space in
    // place of the length.
    full.insert(full.end(), {"--fullname", "--in-blocks"});
    expectRun(mxadm(full), 0, kStore + "/hello.txt\t" + std::to_string(allocated(kStore + "/hello.txt")) + "\n", "");

    // Every mailbox of the domain; one without a store is reported and passed.
    std::filesystem::create_directories(kMailRoot + "/example.com/sales/@attachments");
    postmap_test::writeFile(kMailRoot + "/example.com/sales/@attachments/price.pdf", "0123456789");
    // This mailbox gets no @attachments directory, which makes it the one that --mail-all has to
    // report and pass over.
    std::filesystem::create_directories(kMailRoot + "/example.com/empty");
    const ProgramRun all = mxadm({"--list-attachments", "--domain-name=example.com", "--mail-all"});
    const std::string noStore = "Unable to open dir " + kMailRoot +
                                "/example.com/empty/@attachments: No such file or directory\n\n"
                                "System error 2: No such file or directory\n";
    // One mailbox without a store does not fail the whole listing: the status stays 0 and the
    // attachments of info and sales are still printed.
    EXPECT_EQ(0, all.status);
    EXPECT_EQ(noStore, all.err);
    const std::vector<std::string> lines = postmap_test::lines(all.out);
    // Directories are read in no fixed order, so the lines are compared as a sorted set. The error
    // text is among them because the error stream also writes to stdout; its empty line comes from
    // the two newlines after the first message.
    EXPECT_EQ(sorted({"hello.txt\t6", "price.pdf\t10", "", "Unable to open dir " + kMailRoot +
                          "/example.com/empty/@attachments: No such file or directory",
                      "System error 2: No such file or directory"}),
              sorted(lines));

    expectRun(mxadm({"--remove-attachment", "--domain-name=example.com", "--mailname=info",
                     "--attachment-file-name=hello.txt"}),
              0, "", "");
    EXPECT_EQ("subdir\n", entries(kStore));
    // Gone already: still a success.
    expectRun(mxadm({"--remove-attachment", "--domain-name=example.com", "--mailname=info",
                     "--attachment-file-name=hello.txt"}),
              0, "", "");
    // Only a missing file counts as already removed. Any other failure is reported, here error 21,
    // which Linux gives for unlinking a directory.
    const std::string directory = "Unable to delete the attachment file " + kStore +
                                  "/subdir: Is a directory\n\nSystem error 21: Is a directory\n";
    expectErrorStream(mxadm({"--remove-attachment", "--domain-name=example.com", "--mailname=info",
                             "--attachment-file-name=subdir"}),
                      1, directory);
    EXPECT_EQ("subdir\n", entries(kStore));
}

TEST_F(Attachments, ListingWithBothOrNeitherSelectorPrintsTheUsageToTheErrorStream) {
    // The selector words are added to a command that is otherwise complete, so the choice between
    // one mailname and all of them is the only thing wrong.
    const struct {
        std::vector<std::string> selector;
        std::string message;
    } cases[] = {
        {{"--mail-all", "--mailname=info"}, "you should not use --mailname and --mail-all together\n"},
        {{}, "neither --mailname nor --mail-all are specified\n"},
    };
    // With an attachment in the store, a listing printed before the check would show up in the
    // compared output.
    postmap_test::writeFile(kStore + "/hello.txt", "hello\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"--list-attachments", "--domain-name=example.com"};
        arguments.insert(arguments.end(), c.selector.begin(), c.selector.end());
        // Unlike help that was asked for, the usage after an error follows the message on both
        // streams and the run ends with 1.
        expectErrorStream(mxadm(arguments), 1, c.message + golden("list-attachments-help.txt"));
    }
}

TEST_F(Attachments, ListingADomainWithoutDirectoryFails) {
    // A missing domain directory leaves nothing to go through, so it ends the run with 1, whereas
    // a single mailbox without a store is passed over.
    const std::string text = "Unable to open dir " + kMailRoot +
                             "/nowhere.example: No such file or directory\n\nSystem error 2: No such file or directory\n";
    expectRun(mxadm({"--list-attachments", "--domain-name=nowhere.example", "--mail-all"}), 1, text, text);
}

TEST_F(Attachments, AnAttachmentNameMustBeOnePlainFileNameWithoutControlCharacters) {
    // This file lies directly above the store, where "../x" would lead. Its text is checked after
    // each run, since an addition under that name would overwrite it and a removal would delete
    // it.
    postmap_test::writeFile(kMailbox + "/x", "kept\n");
    // The first four are path parts and not plain file names. The others hold control characters:
    // the listing puts a tab between name and size and a newline after each entry, so
    // "a.txt<TAB>1" or a name with a newline in it would read as false entries.
    for (const std::string name : {"../x", "..", ".", "a/b", "a.txt\t1", "a.txt\nforged.txt", "a\rb", "a\x1b"}) {
        SCOPED_TRACE(name);
        const std::string refusal = "invalid attachment file name '" + name + "'\n";
        // Adding and removing must refuse the same names with the same words, so both are run on
        // each one.
        expectErrorStream(add("/tmp/upload.txt", name), 1, refusal);
        expectErrorStream(mxadm({"--remove-attachment", "--domain-name=example.com", "--mailname=info",
                                 "--attachment-file-name=" + name}),
                          1, refusal);
        EXPECT_EQ("", entries(kStore));
        EXPECT_EQ("kept\n", postmap_test::readFile(kMailbox + "/x"));
    }
}

// Only a regular file is copied: a FIFO would hold the run, a device such as
// /dev/zero would fill the store.
TEST_F(Attachments, TheUploadedFileMustBeARegularFile) {
    // The directory may be left from an earlier run, which create_directories accepts. mkfifo
    // fails on a path that exists, so the FIFO is unlinked first.
    std::filesystem::create_directories("/tmp/upload-dir");
    ::unlink("/tmp/upload-fifo");
    ASSERT_EQ(0, ::mkfifo("/tmp/upload-fifo", 0600));
    ::unlink("/tmp/upload-missing");
    const std::string target = kStore + "/a.txt";
    const std::string notRegular = ": not a regular file\n";
    // The last case is different: a path that does not exist fails with the system's own error 2
    // and not with the message about the file's type.
    const struct {
        std::string source;
        std::string message;
    } cases[] = {
        {"/tmp/upload-dir", "Unable to copy the attachment file /tmp/upload-dir to " + target + notRegular},
        {"/tmp/upload-fifo", "Unable to copy the attachment file /tmp/upload-fifo to " + target + notRegular},
        {"/dev/null", "Unable to copy the attachment file /dev/null to " + target + notRegular},
        {"/dev/zero", "Unable to copy the attachment file /dev/zero to " + target + notRegular},
        {"/tmp/upload-missing", "Unable to copy the attachment file /tmp/upload-missing to " + target +
                                    "\n\nSystem error 2: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        expectErrorStream(add(c.source, "a.txt"), 1, c.message);
        // The refusal has to come before the target is created, or an empty or partly filled a.txt
        // would be left in the store.
        EXPECT_EQ("", entries(kStore));
    }
}

// Every domain and mailname word is checked before anything changes.
TEST_F(MailnameExtra, BadNamesEndTheRunBeforeAnyChange) {
    // This test uses the fixture without attachments, so it makes the store itself. The file put
    // there gives the refused --remove-attachment something that it must leave alone.
    std::filesystem::create_directories(kStore);
    postmap_test::writeFile(kStore + "/hello.txt", "hello\n");
    postmap_test::writeFile("/tmp/upload.txt", "upload\n");
    // The word is repeated in the report just as it was typed, so the expected text can be built
    // from the argument.
    const auto badDomain = [](const std::string& name) {
        return fatal("std::runtime_error", name + " - domain has incorrect format.");
    };
    const auto badMailname = [](const std::string& name) {
        return fatal("std::runtime_error", name + " - local part of mailname has incorrect format.");
    };
    // Several cases mix good and bad words. In "info,a\nb" and "example.com x/y" the first word is
    // valid, and the unchanged handlers show that it is not acted on before the second has been
    // checked. The domain alias of --add-alias goes through the same check as the domain, so
    // "bad_name.example" is refused although domain, mailname and alias are all good.
    const struct {
        std::vector<std::string> arguments;
        std::string report;
    } cases[] = {
        {{"--add-redirect", "--domain-name=x/y.example", "--mailname=info", "--redirect-email=a@b.example"},
         badDomain("x/y.example")},
        // An empty label: libidn refuses it before the check.
        {{"--add-redirect", "--domain-name=../x", "--mailname=info", "--redirect-email=a@b.example"},
         fatal("halvo::idn::IdnaError", "Invalid length")},
        {{"--remove-redirect", "--domain-name=example.com", "--mailname=in fo", "--redirect-email=a@b.example"},
         badMailname("in fo")},
        // A redirect target is checked as a catch-all address is.
        {{"--add-redirect", "--domain-name=example.com", "--mailname=info", "--redirect-email=a b@c.example"},
         fatal("std::runtime_error", "a b@c.example - e-mail address has incorrect format.")},
        {{"--add-redirect", "--domain-name=example.com", "--mailname=info", "--redirect-email=a@c.example\nb@d"},
         fatal("std::runtime_error", "a@c.example\nb@d - e-mail address has incorrect format.")},
        {{"--add-alias", "--domain-name=example.com", "--mailname=info", "--alias=../x"}, badMailname("../x")},
        {{"--add-alias", "--domain-name=example.com", "--mailname=info", "--alias=hello",
          "--domain-alias-name=bad_name.example"},
         badDomain("bad_name.example")},
        {{"--remove-alias", "--domain-name=example.com", "--mailname=..", "--alias=contact"}, badMailname("..")},
        {{"--set-autoresponder", "--domain-name=example.com", "--mailname=info,a\nb"}, badMailname("a\nb")},
        {{"--reset-autoresponder", "--domain-name=example.com x/y", "--mailname=info"}, badDomain("x/y")},
        {{"--list-attachments", "--domain-name=example.com", "--mailname=."}, badMailname(".")},
        {{"--add-attachment", "--domain-name=example.com", "--mailname=a@b", "--file-name=/tmp/upload.txt",
          "--attachment-file-name=a"},
         badMailname("a@b")},
        {{"--remove-attachment", "--domain-name=-x.example", "--mailname=info", "--attachment-file-name=hello.txt"},
         badDomain("-x.example")},
    };
    for (const auto& c : cases) {
        // Names the command and its first two options, so each case needs at least three
        // arguments.
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[2]);
        expectErrorStream(mxadm(c.arguments), 1, c.report);
        // The delivery file must still hold exactly what the setup wrote. This covers the redirect
        // commands; the checks after it cover aliases, autoresponders and attachments.
        EXPECT_EQ(kDelivery, postmap_test::readFile(kQmail));
        EXPECT_EQ(std::vector<std::string>{}, virtualRecords());
        EXPECT_EQ(filterRow("info@example.com"), handlerRows());
        EXPECT_EQ("hello.txt\n", entries(kStore));
    }
}

TEST_F(MailnameExtra, EachCommandHelpShowsItsOptions) {
    for (const std::string command :
         {"--add-redirect", "--remove-redirect", "--set-autoresponder", "--reset-autoresponder", "--add-alias",
          "--remove-alias", "--list-attachments", "--add-attachment", "--remove-attachment"}) {
        SCOPED_TRACE(command);
        // The golden file is named after the command without its two dashes: "--add-redirect" is
        // compared with add-redirect-help.txt. The help goes to stdout alone, and no mandatory
        // option is asked for.
        expectRun(mxadm({command, "--help"}), 0, golden(command.substr(2) + "-help.txt"), "");
    }
}

}  // namespace
