// mxrebuild on seeded panel databases: the lookup tables it leaves (whole
// "postmap -s" dumps), the main.cf and master.cf settings, its output and
// exit status; a second run leaves the same; tables of a failed stage keep
// their records.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/postmap_test_support.h"
#include "tools/mxrebuild/tests/restore_sandbox.h"

namespace {

using paneldb_test::sql;
using postmap_test::dump;
using postmap_test::lines;
using postmap_test::runProgram;

using restore_test::kMapDir;
using restore_test::kMasterCf;
using restore_test::emptyMapDir;
using restore_test::kTables;
using restore_test::makeCourierFiles;
using restore_test::seedOldTables;
using restore_test::setMainCf;
using restore_test::spec;

// Every table as one text: its name, then its records sorted; "(none)" for
// a table that does not exist.
std::string tables()
{
    std::string text;
    for (const char* table : kTables) {
        text += std::string(table) + ":\n";
        if (!postmap_test::exists(kMapDir + table + ".db")) {
            text += "  (none)\n";
            continue;
        }
        for (const std::string& line : dump(spec(table)))
            text += "  " + line + "\n";
    }
    return text;
}

std::string postconf(const std::string& name)
{
    return runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-h", name)).out;
}

postmap_test::Run runMxrebuild()
{
    ::unsetenv("HALVO_INSTALLER_DEBUG");
    const postmap_test::Run run = runProgram(halvo::process::CommandSpec(HALVO_MXREBUILD, "ignored-argument"));
    postconf_test::backdateMainCf();
    return run;
}

// main.cf and master.cf as the sandbox seeded them are put back after every
// test.
using MxrebuildTest = restore_test::RestoreSandboxTest;

// A bounce domain with an enabled and a disabled alias, a catch domain, a
// rejecting domain, a disabled domain with an enabled alias; mailnames with
// mail aliases; a
// whitelisted network, blacklisted senders and the server settings.
void seedPanel()
{
    sql(R"(INSERT INTO domains (id, name, status) VALUES
           (1, 'example.com', '0'), (2, 'catch.example', '0'), (3, 'reject.example', '0'),
           (4, 'off.example', '0'))");
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES
           (1, 1, 'mail', '0', 20), (2, 2, 'mail', '0', 21), (3, 3, 'mail', '0', 22),
           (4, 4, 'mail', '1', 23))");
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES
           (20, 'nonexist_mail', 'bounce'), (20, 'bounce_mess', 'Gone'),
           (21, 'nonexist_mail', 'catch'), (21, 'catch_addr', 'all@catch.example'),
           (22, 'nonexist_mail', 'reject'), (23, 'nonexist_mail', 'reject'))");
    sql(R"(INSERT INTO domain_aliases (id, name, dom_id, status, mail) VALUES
           (1, 'alias.example', 1, '0', 'true'), (2, 'alias-off.example', 1, '1', 'true'),
           (3, 'of-off.example', 4, '0', 'true'))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES
           (1, 'info', 1), (2, 'sales', 1), (3, 'boss', 2), (4, 'offuser', 4))");
    sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'contact'), (3, 'chief'))");
    sql(R"(INSERT INTO smtp_poplocks (ip_address, ip_mask) VALUES ('192.0.2.0', '24'))");
    sql("INSERT INTO badmailfrom (domain) VALUES ('spam.example'), ('bücher.example')");
    sql(R"(INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
           (1, 'mailServer', 'relay', 'closed'), (1, 'mailServer', 'ml_size', '1024'),
           (1, 'mailServer', 'rbl', 'true'), (1, 'mailServer', 'rbl_server', 'zen.example;bl.example'),
           (1, 'mailServer', 'message_submission', 'true'))");
}

using Records = std::vector<std::string>;

// The tables as tables() shows them; the records of each in any order.
std::string tablesText(const std::vector<std::pair<const char*, Records>>& expected)
{
    std::string text;
    for (const char* table : kTables) {
        text += std::string(table) + ":\n";
        Records records{"(none)"};
        for (const auto& entry : expected)
            if (std::string(entry.first) == table)
                records = entry.second;
        std::sort(records.begin(), records.end());
        for (const std::string& record : records)
            text += "  " + record + "\n";
    }
    return text;
}

// The six standard names of a domain, appended to records.
Records withStandardNames(Records records, const std::vector<std::string>& domains)
{
    for (const std::string& domain : domains)
        for (const char* name : {"postmaster", "mailer-daemon", "root", "anonymous", "drweb", "kluser"})
            records.push_back(std::string(name) + "@" + domain + "\t" + name + "@localhost.localdomain");
    return records;
}


TEST_F(MxrebuildTest, RestoresThePanelIntoTheTablesAndASecondRunLeavesTheSame)
{
    seedOldTables();
    seedPanel();
    makeCourierFiles();
    // The disabled domain alias has no records of its own (standard names,
    // marker), but the operations of its domain name every alias of it.
    // The enabled alias of the disabled domain has its records but no
    // marker, as turning the domain off leaves it: refused as its domain is.
    const std::string expected = tablesText({
        {"virtual",
         withStandardNames(
             {
                 "@alias-off.example\t_halvo_bounce_alias-off.example@localhost.localdomain",
                 "@alias.example\t_halvo_bounce_alias.example@localhost.localdomain",
                 "@catch.example\tall@catch.example",
                 "@example.com\t_halvo_bounce_example.com@localhost.localdomain",
                 "alias.example\t1",
                 "boss@catch.example\tboss@catch.example",
                 "chief@catch.example\tboss@catch.example",
                 "contact@alias-off.example\tinfo@example.com",
                 "contact@alias.example\tinfo@example.com",
                 "contact@example.com\tinfo@example.com",
                 "info@alias-off.example\tinfo@example.com",
                 "info@alias.example\tinfo@example.com",
                 "info@example.com\tinfo@example.com",
                 "offuser@of-off.example\toffuser@off.example",
                 "offuser@off.example\toffuser@off.example",
                 "sales@alias-off.example\tsales@example.com",
                 "sales@alias.example\tsales@example.com",
                 "sales@example.com\tsales@example.com",
                 // No domain is the host name: it becomes an alias of
                 // localhost.localdomain.
                 "sandbox.halvo.test\t1",
             },
             {"example.com", "alias.example", "catch.example", "reject.example", "off.example",
              "of-off.example", "sandbox.halvo.test"})},
        {"vmailbox",
         {"boss@catch.example\tcatch.example/boss/Maildir/", "info@example.com\texample.com/info/Maildir/",
          "offuser@off.example\toff.example/offuser/Maildir/", "sales@example.com\texample.com/sales/Maildir/"}},
        {"virtual_domains",
         {"catch.example\tcatch.example/", "example.com\texample.com/", "reject.example\treject.example/"}},
        {"aliases",
         {"_halvo_bounce_alias-off.example\t\"|/usr/lib/halvo-9.0/mxreturn Gone\"",
          "_halvo_bounce_alias.example\t\"|/usr/lib/halvo-9.0/mxreturn Gone\"",
          "_halvo_bounce_example.com\t\"|/usr/lib/halvo-9.0/mxreturn Gone\""}},
        {"blacklists", {"spam.example\tREJECT", "xn--bcher-kva.example\tREJECT"}},
        {"transport", {"relay.example\tsmtp:[192.0.2.1]"}},
    });
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const postmap_test::Run result = runMxrebuild();
        EXPECT_EQ(result.status, 0);
        // The first run adds the submission service, but reloads no
        // Postfix, as none runs here.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(tables(), expected);
        EXPECT_EQ(postconf("mynetworks"), "127.0.0.0/8, 192.0.2.0/24\n");
        EXPECT_EQ(postconf("smtpd_client_restrictions"),
                  "permit_mynetworks, reject_rbl_client zen.example, reject_rbl_client bl.example\n");
        EXPECT_EQ(postconf("smtpd_recipient_restrictions"),
                  "permit_mynetworks, check_client_access pcre:/var/spool/postfix/halvo/no_relay.re, "
                  "reject_unauth_destination, check_policy_service unix:private/policy\n");
        EXPECT_EQ(postconf("message_size_limit"), "1048576\n");
        EXPECT_EQ(runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-M", "submission/inet")).out,
                  "submission inet  n       -       n       -       -       smtpd -o smtpd_enforce_tls=yes "
                  "-o smtpd_tls_security_level=encrypt -o smtpd_sasl_auth_enable=yes "
                  "-o smtpd_client_restrictions=permit_sasl_authenticated,reject -o smtpd_sender_restrictions= "
                  "-o smtpd_recipient_restrictions=permit_mynetworks,permit_sasl_authenticated,"
                  "reject_unauth_destination\n");
    }
}

// The old tables as seedOldTables made them.
const std::vector<std::pair<const char*, Records>> kOldTables = {
    {"virtual", {"@reject.example\tall@reject.example", "info@gone.example\tinfo@gone.example"}},
    {"vmailbox", {"info@gone.example\tgone.example/info/Maildir/"}},
    {"virtual_domains", {"gone.example\tgone.example/"}},
    {"aliases", {"_halvo_bounce_gone.example\t\"|/usr/lib/halvo-9.0/mxreturn\""}},
    {"blacklists", {"old-spam.example\tREJECT"}},
    {"transport", {"relay.example\tsmtp:[192.0.2.1]"}},
};

// One domain with one mailname and its mail alias.
void seedSmallPanel()
{
    sql(R"(INSERT INTO domains (id, name, status) VALUES (1, 'example.com', '0'))");
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (1, 1, 'mail', '0', 20))");
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES (20, 'nonexist_mail', 'reject'))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1))");
    sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'contact'))");
    sql("INSERT INTO badmailfrom (domain) VALUES ('spam.example')");
}

// A case of its own: the panel emptied and the maps directory too, then
// the old tables and the small panel seeded.
void startSmallCase()
{
    paneldb_test::reset_tables();
    emptyMapDir();
    seedOldTables();
    seedSmallPanel();
}

Records smallVirtual(bool withAlias, bool withHostName)
{
    Records records = {"info@example.com\tinfo@example.com"};
    if (withAlias)
        records.push_back("contact@example.com\tinfo@example.com");
    std::vector<std::string> domains = {"example.com"};
    if (withHostName) {
        records.push_back("sandbox.halvo.test\t1");
        domains.push_back("sandbox.halvo.test");
    }
    return withStandardNames(records, domains);
}

std::vector<std::pair<const char*, Records>> replaced(std::vector<std::pair<const char*, Records>> tables,
                                                      const char* table, const Records& records)
{
    for (auto& entry : tables)
        if (std::string(entry.first) == table)
            entry.second = records;
    return tables;
}

// A table fed by a stage that failed, or in which a query failed, keeps
// its records (and its removals are not applied); the others are replaced.
TEST_F(MxrebuildTest, TablesOfAFailedStageKeepTheirRecords)
{
    makeCourierFiles();
    const Records vmailbox = {"info@example.com\texample.com/info/Maildir/"};
    const Records virtualDomains = {"example.com\texample.com/"};
    const Records blacklists = {"spam.example\tREJECT"};
    const std::string queryWarning =
        "Warning: MySQL Query error on Mail Aliases cycle for info@example.com: MySQL error 1146: Table "
        "'oxa.mail_aliases' doesn't exist executing query: SELECT LOWER(alias) AS alias FROM mail_aliases WHERE "
        "mn_id=1, ignored\n";
    const std::string castFailure =
        "  restoring basic records for example.com failed (bad lexical cast: source type value could not "
        "be interpreted as target), ignored\n";
    struct Case {
        const char* label;
        std::function<void()> breakPanel;
        std::function<void()> repairPanel;
        std::string err;
        std::string out;
        std::vector<std::pair<const char*, Records>> tables;
    };
    const Case cases[] = {
        {"mail aliases unreadable: virtual kept",
         [] { sql("RENAME TABLE mail_aliases TO mail_aliases_away"); },
         [] { sql("RENAME TABLE mail_aliases_away TO mail_aliases"); }, queryWarning, queryWarning,
         replaced(replaced(replaced(kOldTables, "vmailbox", vmailbox), "virtual_domains", virtualDomains),
                  "blacklists", blacklists)},
        // The domain is skipped, not the tables: vmailbox and
        // virtual_domains receive no record and keep theirs.
        {"domain status no number: the domain skipped",
         [] { sql("UPDATE DomainServices SET status='on'"); }, [] {}, castFailure, "",
         replaced(replaced(kOldTables, "virtual", withStandardNames({"sandbox.halvo.test\t1"}, {"sandbox.halvo.test"})),
                  "blacklists", blacklists)},
        {"nothing broken", [] {}, [] {}, "", "",
         replaced(replaced(replaced(replaced(replaced(kOldTables, "virtual", smallVirtual(true, true)), "vmailbox",
                                             vmailbox),
                                     "virtual_domains", virtualDomains),
                            "blacklists", blacklists),
                  "aliases", kOldTables[3].second)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startSmallCase();
        c.breakPanel();
        const postmap_test::Run result = runMxrebuild();
        c.repairPanel();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(tables(), tablesText(c.tables));
    }
}

// A table that cannot be replaced (its database, or the maps directory,
// on a read-only mount) keeps its records, and so does every table after
// it; the run ends with status 1, naming the table.
TEST_F(MxrebuildTest, ATableThatCannotBeReplacedFailsTheRunNamingIt)
{
    makeCourierFiles();
    const Records blacklists = {"spam.example\tREJECT"};
    struct Case {
        const char* label;
        std::string readOnly;
        std::string table;
        std::vector<std::pair<const char*, Records>> tables;
    };
    const Case cases[] = {
        {"virtual.db", kMapDir + "virtual.db", "virtual", replaced(kOldTables, "blacklists", blacklists)},
        {"the maps directory", kMapDir, "blacklists", kOldTables},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startSmallCase();
        ASSERT_EQ(::mount(c.readOnly.c_str(), c.readOnly.c_str(), nullptr, MS_BIND, nullptr), 0);
        EXPECT_EQ(::mount(nullptr, c.readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        const postmap_test::Run result = runMxrebuild();
        ::umount2(c.readOnly.c_str(), MNT_DETACH);
        EXPECT_EQ(WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1, 1);
        const std::string named = "Unable to update table hash:/var/spool/postfix/halvo/" + c.table + "\n";
        EXPECT_EQ(result.err.substr(0, named.size()), named) << result.err;
        EXPECT_EQ(tables(), tablesText(c.tables));
    }
}

// Runs mxrebuild while a second client holds a write lock on table. Once
// mxrebuild's own session waits for that lock (its first statement that
// reads the table, after the reads ahead of it have failed), the session is
// killed and the lock given up: every statement of that session after it
// meets a lost connection, at the same point on every run.
postmap_test::Run runMxrebuildKilledAtTable(const std::string& table)
{
    postmap_test::Run run{-1, "", ""};
    MYSQL* locker = mysql_init(nullptr);
    if (mysql_real_connect(locker, "localhost", "root", "", "oxa", 0, paneldb_test::kSocket, 0) == nullptr) {
        ADD_FAILURE() << "lock connection: " << mysql_error(locker);
        mysql_close(locker);
        return run;
    }
    const std::string lock = "LOCK TABLES " + table + " WRITE";
    EXPECT_EQ(mysql_query(locker, lock.c_str()), 0) << mysql_error(locker);

    ::unsetenv("HALVO_INSTALLER_DEBUG");
    const int out = memfd_create("mxrebuild-stdout", 0);
    const int err = memfd_create("mxrebuild-stderr", 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        execl(HALVO_MXREBUILD, HALVO_MXREBUILD, static_cast<char*>(nullptr));
        _exit(127);
    }
    // Asked every 10 ms for up to 30 s, while mxrebuild runs: every session
    // of it that waits for the lock is killed, until its own connection (its
    // oldest session) is one of them. The reads it started beside that one
    // wait first; when they fail, it reads again on its own.
    bool ownKilled = false;
    for (int attempt = 0; attempt < 3000 && !ownKilled; ++attempt) {
        if (waitpid(pid, &run.status, WNOHANG) == pid)
            break;
        const std::string own =
            paneldb_test::sql_value("SELECT MIN(ID) FROM information_schema.PROCESSLIST WHERE USER = 'admin'");
        const std::string waiting = paneldb_test::sql_value(
            "SELECT GROUP_CONCAT(ID) FROM information_schema.PROCESSLIST WHERE USER = 'admin'"
            " AND STATE LIKE 'Waiting for table%lock'");
        if (waiting != "none" && waiting != "NULL") {
            std::istringstream sessions(waiting);
            for (std::string session; std::getline(sessions, session, ',');) {
                // A session may end by itself meanwhile.
                const std::string kill = "KILL " + session;
                if (mysql_query(locker, kill.c_str()) == 0)
                    ownKilled = ownKilled || session == own;
            }
        }
        if (!ownKilled)
            ::usleep(10000);
    }
    EXPECT_TRUE(ownKilled) << "mxrebuild never waited for the lock on " << table << " on its own connection";
    EXPECT_EQ(mysql_query(locker, "UNLOCK TABLES"), 0) << mysql_error(locker);
    mysql_close(locker);
    if (run.status == -1)
        waitpid(pid, &run.status, 0);
    run.out = paneldb_test::read_all(out);
    run.err = paneldb_test::read_all(err);
    close(out);
    close(err);
    postconf_test::backdateMainCf();
    return run;
}

// The lines of text that begin with prefix, in their order.
std::string linesBeginningWith(const std::string& text, const std::string& prefix)
{
    std::string found;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, prefix.size(), prefix) == 0)
            found += text.substr(start, end - start);
        start = end;
    }
    return found;
}

// The session is killed at its first read of the domain aliases, which the
// catch-all policy of the first domain asks for: the catch-all records of
// every domain after it would be built without their alias domains, the
// mail aliases and mailnames not at all. Only virtual_domains, whose rows
// all came before, is replaced; every other table keeps its records.
TEST_F(MxrebuildTest, AConnectionKilledMidRestoreReplacesNoTableFromWhatCameAfter)
{
    seedOldTables();
    seedPanel();
    makeCourierFiles();
    const postmap_test::Run result = runMxrebuildKilledAtTable("domain_aliases");
    EXPECT_EQ(WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1, 0) << result.err;
    EXPECT_EQ(tables(),
              tablesText(replaced(kOldTables, "virtual_domains",
                                  {"catch.example\tcatch.example/", "example.com\texample.com/",
                                   "reject.example\treject.example/"})));
    // Every domain's catch-all stage failed on its lookup, none was built
    // from an empty answer.
    EXPECT_EQ(linesBeginningWith(result.err, "  restoring catchall/reject settings for "),
              "  restoring catchall/reject settings for example.com failed (Unable to get domain aliases from "
              "database for: example.com), ignored\n"
              "  restoring catchall/reject settings for catch.example failed (Unable to get domain aliases from "
              "database for: catch.example), ignored\n"
              "  restoring catchall/reject settings for reject.example failed (Unable to get domain aliases from "
              "database for: reject.example), ignored\n"
              "  restoring catchall/reject settings for off.example failed (Unable to get domain aliases from "
              "database for: off.example), ignored\n");
    // So did every mailname's and mail alias's: each asked again, and no
    // failed answer served the ones after it.
    const auto failed = [](const std::string& stage, const std::string& domain) {
        return stage + " failed (Unable to get domain aliases from database for: " + domain + "), ignored\n";
    };
    EXPECT_EQ(linesBeginningWith(result.err, "   registering mailname "),
              failed("   registering mailname info@example.com", "example.com") +
                  failed("   registering mailname sales@example.com", "example.com") +
                  failed("   registering mailname boss@catch.example", "catch.example") +
                  failed("   registering mailname offuser@off.example", "off.example"));
    EXPECT_EQ(linesBeginningWith(result.err, "    restoring mail aliases for "),
              failed("    restoring mail aliases for info@example.com", "example.com") +
                  failed("    restoring mail aliases for boss@catch.example", "catch.example"));
}

// A malformed name or text in the panel skips the records that carry it,
// each with its warning; every other record is restored and its tables
// replaced.
TEST_F(MxrebuildTest, AMalformedRowSkipsItsRecordsAndEveryOtherRecordIsRestored)
{
    makeCourierFiles();
    const auto warning = [](const std::string& key, const std::string& table, const std::string& reason) {
        return "WARNING: record \"" + key + "\" skipped: invalid " + reason.substr(0, reason.find(' ')) +
               " for table hash:/var/spool/postfix/halvo/" + table + ": " + reason.substr(reason.find(' ') + 1) +
               "\n";
    };
    const std::string blank = "key empty or with white space";
    const std::string hash = "key beginning with #";
    const std::string lineBreak = "value with a line break";
    // The good records of the small panel with the alias domain.
    const Records goodVirtual = withStandardNames(
        {"info@example.com\tinfo@example.com", "contact@example.com\tinfo@example.com",
         "info@alias.example\tinfo@example.com", "contact@alias.example\tinfo@example.com", "alias.example\t1",
         "sandbox.halvo.test\t1"},
        {"example.com", "alias.example", "sandbox.halvo.test"});
    const Records goodVmailbox = {"info@example.com\texample.com/info/Maildir/"};
    const Records goodDomains = {"example.com\texample.com/"};
    const Records goodBlacklists = {"spam.example\tREJECT"};
    const auto good = [&](Records virtualRecords, Records vmailbox, Records domains, Records blacklists) {
        std::vector<std::pair<const char*, Records>> expected = replaced(
            replaced(replaced(replaced(kOldTables, "virtual", virtualRecords), "vmailbox", vmailbox),
                     "virtual_domains", domains),
            "blacklists", blacklists);
        return tablesText(expected);
    };
    const auto plus = [](Records records, const Records& more) {
        records.insert(records.end(), more.begin(), more.end());
        return records;
    };
    struct Case {
        const char* label;
        std::function<void()> addRow;
        std::string err;
        std::string tables;
    };
    const Case cases[] = {
        {"a mailname with a blank",
         [] { sql("INSERT INTO mail (id, mail_name, dom_id) VALUES (2, 'a b', 1)"); },
         // The alias domain's addresses come first (the domain aliases
         // stage), then the mailname's own records.
         warning("a b@alias.example", "virtual", blank) + warning("a b@example.com", "vmailbox", blank) +
             warning("a b@example.com", "virtual", blank) + warning("a b@alias.example", "virtual", blank),
         good(goodVirtual, goodVmailbox, goodDomains, goodBlacklists)},
        {"a mailname that begins with #",
         [] { sql("INSERT INTO mail (id, mail_name, dom_id) VALUES (2, '#x', 1)"); },
         warning("#x@alias.example", "virtual", hash) + warning("#x@example.com", "vmailbox", hash) +
             warning("#x@example.com", "virtual", hash) + warning("#x@alias.example", "virtual", hash),
         good(goodVirtual, goodVmailbox, goodDomains, goodBlacklists)},
        {"a mail alias with a tab",
         [] { sql("INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'a\\tb')"); },
         warning("a\tb@alias.example", "virtual", blank) + warning("a\tb@example.com", "virtual", blank) +
             warning("a\tb@alias.example", "virtual", blank),
         good(goodVirtual, goodVmailbox, goodDomains, goodBlacklists)},
        {"a domain name with a blank",
         [] {
             sql("INSERT INTO domains (id, name, status) VALUES (2, 'bad name.example', '0')");
             sql("INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (2, 2, 'mail', '0', 21)");
             sql("INSERT INTO Parameters (id, parameter, value) VALUES (21, 'nonexist_mail', 'reject')");
             sql("INSERT INTO mail (id, mail_name, dom_id) VALUES (2, 'info', 2)");
         },
         [&] {
             std::string lines;
             for (const char* name : {"postmaster", "mailer-daemon", "root", "anonymous", "drweb", "kluser"})
                 lines += warning(std::string(name) + "@bad name.example", "virtual", blank);
             return lines + warning("bad name.example", "virtual_domains", blank) +
                    "WARNING: removal of \"@bad name.example\" skipped: invalid key for table "
                    "hash:/var/spool/postfix/halvo/virtual: empty or with white space\n" +
                    warning("info@bad name.example", "vmailbox", blank) +
                    warning("info@bad name.example", "virtual", blank);
         }(),
         good(goodVirtual, goodVmailbox, goodDomains, goodBlacklists)},
        {"a catch-all address with a line break",
         [] {
             sql("INSERT INTO domains (id, name, status) VALUES (2, 'catch.example', '0')");
             sql("INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (2, 2, 'mail', '0', 21)");
             sql("INSERT INTO Parameters (id, parameter, value) VALUES (21, 'nonexist_mail', 'catch'),"
                 " (21, 'catch_addr', 'all\\n@catch.example')");
         },
         "WARNING: record \"@catch.example\" skipped: invalid value for table hash:/var/spool/postfix/halvo/virtual: "
         "with a line break\n",
         good(withStandardNames(goodVirtual, {"catch.example"}), goodVmailbox,
              plus(goodDomains, {"catch.example\tcatch.example/"}), goodBlacklists)},
        {"a blacklisted sender with a blank",
         [] { sql("INSERT INTO badmailfrom (domain) VALUES ('bad sender.example')"); },
         warning("bad sender.example", "blacklists", blank),
         good(goodVirtual, goodVmailbox, goodDomains, goodBlacklists)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startSmallCase();
        sql(R"(INSERT INTO domain_aliases (id, name, dom_id, status, mail) VALUES (1, 'alias.example', 1, '0', 'true'))");
        c.addRow();
        const postmap_test::Run result = runMxrebuild();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.err);
        EXPECT_EQ(tables(), c.tables);
    }
}

// Three domains, the second with a bounce policy and a domain alias; one
// mailname each.
void seedThreeDomains()
{
    sql(R"(INSERT INTO domains (id, name, status) VALUES
           (1, 'one.example', '0'), (2, 'two.example', '0'), (3, 'three.example', '0'))");
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES
           (11, 1, 'mail', '0', 21), (12, 2, 'mail', '0', 22), (13, 3, 'mail', '0', 23))");
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES
           (21, 'nonexist_mail', 'reject'), (22, 'nonexist_mail', 'bounce'), (22, 'bounce_mess', 'Gone'),
           (23, 'nonexist_mail', 'reject'))");
    sql(R"(INSERT INTO domain_aliases (id, name, dom_id, status, mail) VALUES (1, 'alias-two.example', 2, '0', 'true'))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1), (2, 'info', 2), (3, 'info', 3))");
}

// A value that is no number, in any numeric column the restore reads,
// skips the item that carries it with its message; every other domain is
// restored and every table replaced.
TEST_F(MxrebuildTest, AValueThatIsNoNumberSkipsOnlyItsItem)
{
    makeCourierFiles();
    const std::string junk = "failed (bad lexical cast: source type value could not be interpreted as target), ignored\n";
    // What each part of the panel gives.
    const Records hostName = withStandardNames({"sandbox.halvo.test\t1"}, {"sandbox.halvo.test"});
    const Records oneAndThree =
        withStandardNames({"info@one.example\tinfo@one.example", "info@three.example\tinfo@three.example"},
                          {"one.example", "three.example"});
    const Records two = withStandardNames({"info@two.example\tinfo@two.example", "info@alias-two.example\tinfo@two.example"},
                                          {"two.example"});
    const Records aliasTwo = withStandardNames({"alias-two.example\t1"}, {"alias-two.example"});
    const Records bounceKeys = {"@two.example\t_halvo_bounce_two.example@localhost.localdomain",
                                "@alias-two.example\t_halvo_bounce_alias-two.example@localhost.localdomain"};
    const Records bounceAliases = {"_halvo_bounce_two.example\t\"|/usr/lib/halvo-9.0/mxreturn Gone\"",
                                   "_halvo_bounce_alias-two.example\t\"|/usr/lib/halvo-9.0/mxreturn Gone\""};
    const Records mailboxes = {"info@one.example\tone.example/info/Maildir/",
                               "info@three.example\tthree.example/info/Maildir/"};
    const Records domains = {"one.example\tone.example/", "three.example\tthree.example/"};
    const auto plus = [](std::vector<Records> parts) {
        Records all;
        for (const Records& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::string everything = tablesText({
        {"virtual", plus({hostName, oneAndThree, two, aliasTwo, bounceKeys})},
        {"vmailbox", plus({mailboxes, {"info@two.example\ttwo.example/info/Maildir/"}})},
        {"virtual_domains", plus({domains, {"two.example\ttwo.example/"}})},
        {"aliases", bounceAliases},
    });
    const auto setting = [](const std::string& rows) {
        return [rows] {
            sql("INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES " + rows);
        };
    };
    struct Case {
        const char* label;
        std::function<void()> spoil;
        std::string err;
        std::string out;
        std::string tables;
    };
    const Case cases[] = {
        {"nothing spoilt", [] {}, "", "", everything},
        {"a domain's mail status", [] { sql("UPDATE DomainServices SET status='x' WHERE id=12"); },
         "  restoring basic records for two.example " + junk, "",
         tablesText({{"virtual", plus({hostName, oneAndThree})}, {"vmailbox", mailboxes}, {"virtual_domains", domains}})},
        {"a domain's mail status NULL", [] { sql("UPDATE DomainServices SET status=NULL WHERE id=12"); },
         "  restoring basic records for two.example " + junk, "",
         tablesText({{"virtual", plus({hostName, oneAndThree})}, {"vmailbox", mailboxes}, {"virtual_domains", domains}})},
        {"a domain alias's status", [] { sql("UPDATE domain_aliases SET status='x'"); },
         "  restoring domain aliases for two.example " + junk, "",
         tablesText({{"virtual", plus({hostName, oneAndThree, two, bounceKeys})},
                     {"vmailbox", plus({mailboxes, {"info@two.example\ttwo.example/info/Maildir/"}})},
                     {"virtual_domains", plus({domains, {"two.example\ttwo.example/"}})},
                     {"aliases", bounceAliases}})},
        // The catch-all policy asks the first service row of the domain.
        {"the status of a domain's first service",
         [] { sql("INSERT INTO DomainServices (id, dom_id, type, status) VALUES (5, 2, 'maillists', '1x')"); },
         "  restoring catchall/reject settings for two.example " + junk, "",
         tablesText({{"virtual", plus({hostName, oneAndThree, two, aliasTwo})},
                     {"vmailbox", plus({mailboxes, {"info@two.example\ttwo.example/info/Maildir/"}})},
                     {"virtual_domains", plus({domains, {"two.example\ttwo.example/"}})}})},
        {"the message size limit", setting("(1, 'mailServer', 'ml_size', '10x')"),
         "Warning: invalid Maximal Message Size 10x stored in Halvo DB, ignored\n",
         "Warning: invalid Maximal Message Size 10x stored in Halvo DB, ignored\n", everything},
        {"the SMTP authentication flag",
         setting("(1, 'mailServer', 'relay', 'auth'), (1, 'mailServer', 'disable_smtp_auth', 'no'),"
                 " (1, 'mailServer', 'disable_pop_auth', '1')"),
         "Warning: invalid SMTP Auth Disable flag value 'no' stored in Halvo DB, ignored\n",
         "Warning: invalid SMTP Auth Disable flag value 'no' stored in Halvo DB, ignored\n", everything},
        {"the POP-lock time",
         setting("(1, 'mailServer', 'relay', 'auth'), (1, 'mailServer', 'disable_pop_auth', '0'),"
                 " (1, 'mailServer', 'poplock_time', 'half')"),
         "Warning: invalid POP3 lock time value half stored in Halvo DB, ignored\n",
         "Warning: invalid POP3 lock time value half stored in Halvo DB, ignored\n", everything},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        paneldb_test::reset_tables();
        emptyMapDir();
        seedThreeDomains();
        c.spoil();
        const postmap_test::Run result = runMxrebuild();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(tables(), c.tables);
    }
}

// A sender domain beyond the Basic Multilingual Plane reaches the table in
// its ASCII form, not as "?".
TEST_F(MxrebuildTest, ABlacklistedSenderBeyondTheBasicPlaneIsBlockedInItsAsciiForm)
{
    makeCourierFiles();
    sql("INSERT INTO badmailfrom (domain) VALUES ('\xf0\xa0\x80\x80.example'), ('spam.example')");
    const postmap_test::Run result = runMxrebuild();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dump(spec("blacklists")), (Records{"spam.example\tREJECT", "xn--j50i.example\tREJECT"}));
}

TEST_F(MxrebuildTest, ADomainThatIsTheHostNameLeavesOutTheFallback)
{
    makeCourierFiles();
    seedSmallPanel();
    setMainCf("myhostname=example.com");
    const postmap_test::Run result = runMxrebuild();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dump(spec("virtual")), [] {
        Records records = smallVirtual(true, false);
        std::sort(records.begin(), records.end());
        return records;
    }());
}

// A panel of the restore benchmark (panels/<name>.sql beside it) of the
// given number of domains with ten mailnames each, and the server settings.
void seedBenchmarkPanel(const std::string& name, int domains)
{
    const int perDomain = 10;
    std::string text;
    for (const std::string& file : {name, std::string("settings")})
        text += postmap_test::readFile(std::string(HALVO_PANEL_SEEDS) + "/" + file + ".sql");
    for (const auto& [mark, value] : {std::pair<std::string, int>{"@DOMAINS@", domains},
                                      {"@PER_DOMAIN@", perDomain},
                                      {"@LAST_MAILNAME@", perDomain - 1}})
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, mark.size(), std::to_string(value));
    // One statement at a time: each ends with a semicolon at the end of its
    // line; the comments before it go with it. Nothing may be left after the
    // last one, which the benchmark's client would send and this would not.
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find(";\n", begin)) != std::string::npos; begin = end + 2)
        sql(text.substr(begin, end - begin));
    ASSERT_EQ(std::string::npos, text.find_first_not_of(" \n", begin)) << "not sent: " << text.substr(begin);
}

// On the benchmark's panel with the whole range of mail data, what the
// restore reads (domains with mail off, domain aliases off or without mail,
// a mailing-list service beside each mail service, varied policies for
// unknown users, mailnames and their aliases, the server settings) comes
// from whole-table reads: three times the domains and mailnames cost the
// panel database not one statement more. The panel's redirects, groups,
// quotas, subdomains and webspace children are there too; the restore
// binds no slot that reads them. So it is on the benchmark's panel of
// several domain aliases per domain and mail aliases per mailname.
TEST_F(MxrebuildTest, ThreeTimesTheMailDataCostNoStatementMore)
{
    makeCourierFiles();
    for (const char* panel : {"full", "aliases"}) {
        SCOPED_TRACE(panel);
        std::vector<std::uint64_t> statements;
        std::vector<std::size_t> records;
        for (int domains : {20, 60}) {
            SCOPED_TRACE(domains);
            paneldb_test::reset_tables();
            emptyMapDir();
            seedBenchmarkPanel(panel, domains);
            const std::uint64_t before = paneldb_test::statements_so_far();
            const postmap_test::Run result = runMxrebuild();
            statements.push_back(paneldb_test::statements_so_far() - before);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            std::size_t count = 0;
            for (const char* table : {"virtual", "vmailbox", "virtual_domains", "aliases"})
                count += dump(spec(table)).size();
            records.push_back(count);
        }
        EXPECT_EQ(statements[0], statements[1]);
        EXPECT_LT(2 * records[0], records[1]) << "the larger panel was not restored";
    }
}

// With plain names a domain alias's records for the domain's mailnames are
// left to the mailnames stage, which writes each of them again; without,
// the alias stage writes them too, from the library's lookups. A mail
// alias of no mailname, with a capital letter, makes the panel's names not
// plain and adds no record: the tables hold the same records either way,
// every key with the same value (in any order: the panel gives the domains
// in no fixed order, which may change from one seeding to the next). The
// statements tell the ways apart: without plain names the library's lookups
// of the domains' mailnames and their aliases are read too.
TEST_F(MxrebuildTest, TheTablesAreTheSameWithAndWithoutPlainNames)
{
    makeCourierFiles();
    // A record of a domain alias for a mailname of its domain.
    for (const auto& [panel, aliasRecord] :
         {std::pair<const char*, const char*>{"full", "  user0@alias3.example\tuser0@domain3.example\n"},
          {"aliases", "  user0@alias1-1.example\tuser0@domain1.example\n"}}) {
        SCOPED_TRACE(panel);
        std::vector<std::string> restored;
        std::vector<std::uint64_t> statements;
        for (const bool plain : {true, false}) {
            SCOPED_TRACE(plain ? "plain" : "not plain");
            paneldb_test::reset_tables();
            emptyMapDir();
            seedBenchmarkPanel(panel, 20);
            if (!plain)
                sql("INSERT INTO mail_aliases (mn_id, alias) VALUES (999999, 'Nobody')");
            const std::uint64_t before = paneldb_test::statements_so_far();
            const postmap_test::Run result = runMxrebuild();
            statements.push_back(paneldb_test::statements_so_far() - before);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            restored.push_back(tables());
        }
        EXPECT_LT(statements[0], statements[1]) << "both restores took the same way";
        EXPECT_EQ(restored[0], restored[1]);
        EXPECT_NE(std::string::npos, restored[0].find(aliasRecord));
    }
}

TEST_F(MxrebuildTest, NoPanelDatabaseEndsTheRunWithTheFatalReport)
{
    seedOldTables();
    const std::string before = tables();
    const std::string mynetworks = postconf("mynetworks");
    paneldb_test::SocketAway away;
    const postmap_test::Run result = runMxrebuild();
    EXPECT_EQ(WEXITSTATUS(result.status), 1);
    const std::string expected = "Unable to connect to Halvo Database: Can't connect to local server through socket "
                                 "'/run/mysqld/mysqld.sock' (2)\n"
                                 "Fatal error: halvo::mysql::mError(connection failed)\n";
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(postconf("mynetworks"), mynetworks);
}

}  // namespace
