// mxrebuild on seeded panel databases: the lookup tables it leaves (whole
// "postmap -s" dumps), the main.cf and master.cf settings, its output and
// exit status; a second run leaves the same; tables of a failed stage keep
// their records.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "foundation/syslib/tests/panel_db_support.h"
#include "postfix/tests/postconf_test_support.h"
#include "postfix/tests/postmap_test_support.h"

namespace {

using paneldb_test::sql;
using postmap_test::dump;
using postmap_test::lines;
using postmap_test::runProgram;

const std::string kMapDir = "/var/spool/postfix/halvo/";
const char* const kTables[] = {"virtual", "vmailbox", "virtual_domains", "aliases", "blacklists", "transport"};

std::string spec(const std::string& table)
{
    return "hash:" + kMapDir + table;
}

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

void makeTable(const std::string& table, const std::string& records)
{
    postmap_test::writeFile(kMapDir + table, records);
    const postmap_test::Run run = runProgram(halvo::process::CommandSpec("/usr/sbin/postmap", spec(table)));
    ASSERT_EQ(run.status, 0) << run.err;
    ::unlink((kMapDir + table).c_str());
}

std::string postconf(const std::string& name)
{
    return runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-h", name)).out;
}

// main.cf is dated back after each write: a Postfix tool waits while it is
// less than a second old.
void setMainCf(const std::string& setting)
{
    ASSERT_EQ(runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-e", setting)).status, 0);
    postconf_test::backdateMainCf();
}

postmap_test::Run runMxrebuild()
{
    ::unsetenv("HALVO_INSTALLER_DEBUG");
    const postmap_test::Run run = runProgram(halvo::process::CommandSpec(HALVO_MXREBUILD, "ignored-argument"));
    postconf_test::backdateMainCf();
    return run;
}

const char kMasterCf[] = "/etc/postfix/master.cf";

// main.cf and master.cf as the sandbox seeded them are put back after every
// test.
class MxrebuildTest : public paneldb_test::PanelDbTest {
protected:
    void SetUp() override
    {
        paneldb_test::PanelDbTest::SetUp();
        savedMainCf_ = postmap_test::readFile(postconf_test::kMainCf);
        savedMasterCf_ = postmap_test::readFile(kMasterCf);
        for (const auto& entry : std::filesystem::directory_iterator(kMapDir))
            std::filesystem::remove_all(entry.path());
        setMainCf("mynetworks=127.0.0.0/8");
        setMainCf("smtpd_client_restrictions=permit_mynetworks, reject_rbl_client old.example");
        setMainCf("smtpd_recipient_restrictions=permit_mynetworks, check_policy_service unix:private/policy, "
                  "permit_sasl_authenticated, reject_unauth_destination");
        setMainCf("mailbox_size_limit=0");
        setMainCf("message_size_limit=10240000");
        setMainCf("myhostname=sandbox.halvo.test");
    }
    void TearDown() override
    {
        postmap_test::writeFile(postconf_test::kMainCf, savedMainCf_);
        postconf_test::backdateMainCf();
        postmap_test::writeFile(kMasterCf, savedMasterCf_);
    }

private:
    std::string savedMainCf_;
    std::string savedMasterCf_;
};

// Tables from an earlier state: records of a deleted domain, a catch-all
// of a domain that now rejects, a deleted blacklist entry, and a table the
// restore does not feed.
void seedOldTables()
{
    makeTable("virtual", "info@gone.example info@gone.example\n@reject.example all@reject.example\n");
    makeTable("vmailbox", "info@gone.example gone.example/info/Maildir/\n");
    makeTable("virtual_domains", "gone.example gone.example/\n");
    makeTable("aliases", "_halvo_bounce_gone.example \"|/usr/lib/halvo-9.0/mxreturn\"\n");
    makeTable("blacklists", "old-spam.example REJECT\n");
    makeTable("transport", "relay.example smtp:[192.0.2.1]\n");
}

// A bounce domain with an enabled and a disabled alias, a catch domain, a
// rejecting domain, a disabled domain; mailnames with mail aliases; a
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
           (1, 'alias.example', 1, '0', 'true'), (2, 'alias-off.example', 1, '1', 'true'))");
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

// Courier-IMAP's settings files, which the relay and short-name stages
// rewrite.
void makeCourierFiles()
{
    std::filesystem::create_directories("/etc/courier-imap/authlib");
    for (const char* file : {"/etc/courier-imap/pop3d", "/etc/courier-imap/pop3d-ssl",
                             "/etc/courier-imap/authlib/authdaemonrc"})
        postmap_test::writeFile(file, "# settings\n");
}

TEST_F(MxrebuildTest, RestoresThePanelIntoTheTablesAndASecondRunLeavesTheSame)
{
    seedOldTables();
    seedPanel();
    makeCourierFiles();
    // The disabled domain alias has no records of its own (standard names,
    // marker), but the operations of its domain name every alias of it.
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
                 "offuser@off.example\toffuser@off.example",
                 "sales@alias-off.example\tsales@example.com",
                 "sales@alias.example\tsales@example.com",
                 "sales@example.com\tsales@example.com",
                 // No domain is the host name: it becomes an alias of
                 // localhost.localdomain.
                 "sandbox.halvo.test\t1",
             },
             {"example.com", "alias.example", "catch.example", "reject.example", "off.example",
              "sandbox.halvo.test"})},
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
        // The first run adds the submission service and reloads Postfix,
        // which does not run here.
        const std::string reload = run == 1 ? "Service /etc/init.d/postfix failed to reload\n" : "";
        EXPECT_EQ(result.err, reload);
        EXPECT_EQ(result.out, reload);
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
        " executing the central domain restoration cycle failed (bad lexical cast: source type value could not "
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
        {"domain status no number: every domain table kept",
         [] { sql("UPDATE DomainServices SET status='on'"); }, [] {}, castFailure, "",
         replaced(kOldTables, "blacklists", blacklists)},
        {"nothing broken", [] {}, [] {}, "", "",
         replaced(replaced(replaced(replaced(replaced(kOldTables, "virtual", smallVirtual(true, true)), "vmailbox",
                                             vmailbox),
                                     "virtual_domains", virtualDomains),
                            "blacklists", blacklists),
                  "aliases", kOldTables[3].second)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        paneldb_test::reset_tables();
        for (const auto& entry : std::filesystem::directory_iterator(kMapDir))
            std::filesystem::remove_all(entry.path());
        seedOldTables();
        seedSmallPanel();
        c.breakPanel();
        const postmap_test::Run result = runMxrebuild();
        c.repairPanel();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(tables(), tablesText(c.tables));
    }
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
