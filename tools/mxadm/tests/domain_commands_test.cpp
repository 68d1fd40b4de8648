// mxadm's domain commands run as the panel runs them, with the real postmap,
// SQLite and the panel database of the MariaDB fixture or the panel's stdin
// lines ("--use-stdin-instead-db"): each run's exit status, stdout and stderr
// and the whole state after it (tables, passwd.db, handlers.db, the mail
// root and the DomainKeys keys).
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files_test_support.h"
#include "tests/support/panel_db_support.h"
#include "mail/MailStorage.h"
#include "mail/MailTables.h"
#include "mail/authdb/auth_db.h"
#include "mail/handlersdb/handlers_db.h"
#include "postfix/Postconf.h"
#include "postfix/Postmap.h"
#include "postfix/RecordCache.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/WindowStandIn.h"
#include "tests/support/MailState.h"
#include "tests/support/golden.h"

namespace {

using mail_state::fatal;
using mail_state::transcript;
using halvo::testing::golden;
using halvo::testing::ProgramRun;
using mail_state::joined;
using mail_state::MailState;
using mail_state::standardNames;

const std::string kUploadedKey = "/tmp/uploaded-domain.key";
const std::string kKeyText = "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\n-----END RSA PRIVATE KEY-----\n";

// What the panel knows of the domain at the time of a command.
struct PanelData {
    std::vector<std::string> domainAliases;
};

// Where mxadm takes the panel's data from.
enum class Source { PanelDatabase, StdinLines };

const char* sourceName(Source source)
{
    return source == Source::PanelDatabase ? "panel database" : "stdin lines";
}

// example.com with the mailname info, its mail alias hello, and the given
// domain aliases: rows of the panel database, or the stdin lines (the
// database then holds nothing).
std::string providePanelData(Source source, const PanelData& data)
{
    paneldb_test::reset_tables();
    std::string aliases;
    for (const std::string& alias : data.domainAliases)
        aliases += (aliases.empty() ? "" : " ") + alias;
    if (source == Source::StdinLines) {
        std::string lines = "domain: example.com;\nmailbox_list: info;\nmail_aliases: hello;\n";
        if (!aliases.empty())
            lines += "dom_aliases: " + aliases + ";\n";
        return lines;
    }
    paneldb_test::sql("INSERT INTO domains (id, name) VALUES (1, 'example.com')");
    paneldb_test::sql("INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1)");
    paneldb_test::sql("INSERT INTO mail_aliases (id, mn_id, alias) VALUES (1, 1, 'hello')");
    int id = 1;
    for (const std::string& alias : data.domainAliases)
        paneldb_test::sql("INSERT INTO domain_aliases (id, name, dom_id) VALUES (" + std::to_string(id++) +
                          ", '" + alias + "', 1)");
    return std::string();
}

ProgramRun runMxadm(Source source, const PanelData& data, std::vector<std::string> arguments)
{
    const std::string input = providePanelData(source, data);
    if (source == Source::StdinLines)
        arguments.insert(arguments.begin(), "--use-stdin-instead-db");
    return halvo::testing::runProgram(HALVO_MXADM, arguments, input);
}

// An empty system as mxinit leaves it: empty tables, passwd.db with its key,
// handlers.db, an empty mail root and no keys; the host's name resolves.
class DomainCommands : public postmap_test::MapDirTest {
protected:
    void SetUp() override
    {
        MapDirTest::SetUp();
        ASSERT_NE(paneldb_test::root_connection(), nullptr);
        paneldb_test::reset_tables();
        mail_state::resetMailSystem();
        std::filesystem::remove(kUploadedKey);
    }

    // What the mailname commands would have made of info and hello by now.
    static void addMailnameOfThePanel() { mail_state::addMailnameInfo("example.com"); }
};

struct Step {
    const char* title;
    std::vector<std::string> arguments;
    PanelData data;
    std::function<void()> before;  // the panel's work between the commands
    std::string transcript;
    MailState state;
};

TEST_F(DomainCommands, DomainLifeAsThePanelRunsIt)
{
    const std::string domainDir = "example.com/ 0750 popuser:popuser";
    const std::vector<std::string> mailRoot = {domainDir, "example.com/info/ 0755 root:root",
                                               "example.com/info/Maildir/ 0755 root:root"};
    const std::vector<std::string> virtualDomain = {"example.com\texample.com/"};
    const std::vector<std::string> mailAlias = {"hello@example.com\tinfo@example.com"};
    const std::vector<std::string> vmailbox = {"info@example.com\texample.com/info/Maildir/"};
    const auto aliasRecords = [](const std::string& alias) {
        return joined({standardNames(alias),
                       {alias + "\t1", "hello@" + alias + "\tinfo@example.com", "info@" + alias + "\tinfo@example.com"}});
    };
    const auto keyDir = [](const std::string& domain) {
        return std::vector<std::string>{domain + "/ 0755 root:root", domain + "/default 0440 root:popuser"};
    };
    const auto users = [](const std::vector<std::string>& domains, int status) {
        std::string lines;
        for (const std::string& domain : domains)
            for (const char* name : {"hello", "info"})
                lines += std::string(name) + "@" + domain + "|NULL|$1$salt$infohash|0|" + std::to_string(status) + "\n";
        return lines;
    };
    const auto handlers = [](const std::vector<std::string>& domains, int enabled) {
        std::vector<std::string> lines;
        for (const std::string& domain : domains) {
            lines.push_back(domain + "|spam|" + std::to_string(enabled));
            lines.push_back("info@" + domain + "|autoresponder|" + std::to_string(enabled));
        }
        return lines;
    };
    const std::string bounceOf = "\"|/usr/lib/halvo-9.0/mxreturn Gone\\\\\\ away\"";
    const std::string ok = transcript(0, "", "");

    // The alias without its marker: refused as its domain is.
    const MailState offWithItsAlias = {
        {},
        joined({mailAlias, standardNames("alias.example"),
                {"hello@alias.example\tinfo@example.com", "info@alias.example\tinfo@example.com",
                 "@alias.example\tinfo@example.com"}}),
        vmailbox, {}, "alias.example|1\nexample.com|1\n", users({"alias.example", "example.com"}, 1),
        joined({handlers({"alias.example"}, 1), handlers({"example.com"}, 0)}), mailRoot,
        joined({keyDir("alias.example"), keyDir("example.com")})};
    const MailState onWithItsAlias = {
        virtualDomain,
        joined({standardNames("example.com"), mailAlias, aliasRecords("alias.example"),
                {"@alias.example\tinfo@example.com"}}),
        vmailbox, {}, "alias.example|0\nexample.com|0\n", users({"alias.example", "example.com"}, 0),
        handlers({"alias.example", "example.com"}, 1), mailRoot,
        joined({keyDir("alias.example"), keyDir("example.com")})};

    const std::vector<Step> steps = {
        {"a new domain",
         {"--add-domain", "--domain-name=example.com"},
         {},
         nullptr,
         ok,
         {virtualDomain, standardNames("example.com"), {}, {}, "", "", {}, {domainDir}, {}}},
        {"its key, uploaded to a file",
         {"--set-domain-key", "--domain-name=example.com", "--file-name=" + kUploadedKey},
         {},
         [] {
             addMailnameOfThePanel();
             postmap_test::writeFile(kUploadedKey, kKeyText);
         },
         ok,
         {virtualDomain, joined({standardNames("example.com"), mailAlias}), vmailbox, {}, "example.com|0\n",
          users({"example.com"}, 0), handlers({"example.com"}, 1), mailRoot, keyDir("example.com")}},
        {"turned off",
         {"--turn-off-domain", "--domain-name=example.com"},
         {},
         nullptr,
         ok,
         {{}, mailAlias, vmailbox, {}, "example.com|1\n", users({"example.com"}, 1), handlers({"example.com"}, 0),
          mailRoot, keyDir("example.com")}},
        {"turned on",
         {"--turn-on-domain", "--domain-name=example.com"},
         {},
         nullptr,
         ok,
         {virtualDomain, joined({standardNames("example.com"), mailAlias}), vmailbox, {}, "example.com|0\n",
          users({"example.com"}, 0), handlers({"example.com"}, 1), mailRoot, keyDir("example.com")}},
        {"an alias forwarding unknown names",
         {"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=alias.example", "--set-catchall",
          "--email=info@example.com"},
         {{"alias.example"}},
         nullptr,
         ok,
         {virtualDomain,
          joined({standardNames("example.com"), mailAlias, aliasRecords("alias.example"),
                  {"@alias.example\tinfo@example.com"}}),
          vmailbox, {}, "alias.example|0\nexample.com|0\n", users({"alias.example", "example.com"}, 0),
          handlers({"alias.example", "example.com"}, 1), mailRoot,
          joined({keyDir("alias.example"), keyDir("example.com")})}},
        {"turned off with its alias",
         {"--turn-off-domain", "--domain-name=example.com"},
         {{"alias.example"}},
         nullptr,
         ok,
         offWithItsAlias},
        // An alias added while the domain is off is left as the turn-off
        // leaves the others, and comes in with the turn-on.
        {"another alias added while the domain is off",
         {"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=other.example", "--set-reject"},
         {{"alias.example", "other.example"}},
         nullptr,
         ok,
         {{},
          joined({offWithItsAlias.virtualRecords, standardNames("other.example"),
                  {"hello@other.example\tinfo@example.com", "info@other.example\tinfo@example.com"}}),
          vmailbox, {}, "alias.example|1\nexample.com|1\nother.example|1\n",
          users({"alias.example", "example.com", "other.example"}, 1),
          joined({handlers({"alias.example"}, 1), handlers({"example.com", "other.example"}, 0)}), mailRoot,
          joined({keyDir("alias.example"), keyDir("example.com"), keyDir("other.example")})}},
        {"turned on with both aliases",
         {"--turn-on-domain", "--domain-name=example.com"},
         {{"alias.example", "other.example"}},
         nullptr,
         ok,
         {virtualDomain, joined({onWithItsAlias.virtualRecords, aliasRecords("other.example")}), vmailbox, {},
          "alias.example|0\nexample.com|0\nother.example|0\n",
          users({"alias.example", "example.com", "other.example"}, 0),
          joined({handlers({"alias.example", "example.com"}, 1), handlers({"other.example"}, 0)}), mailRoot,
          joined({keyDir("alias.example"), keyDir("example.com"), keyDir("other.example")})}},
        {"the other alias removed",
         {"--del-domain-alias", "--domain-name=example.com", "--domain-alias-name=other.example"},
         {{"alias.example"}},
         nullptr,
         ok,
         onWithItsAlias},
        {"turned off with its alias again",
         {"--turn-off-domain", "--domain-name=example.com"},
         {{"alias.example"}},
         nullptr,
         ok,
         offWithItsAlias},
        {"turned on with its alias",
         {"--turn-on-domain", "--domain-name=example.com"},
         {{"alias.example"}},
         nullptr,
         ok,
         onWithItsAlias},
        {"unknown names bounced in the domain and its alias",
         {"--set-bounce", "--domain-name=example.com", "--phrase=Gone away"},
         {{"alias.example"}},
         nullptr,
         ok,
         {virtualDomain,
          joined({standardNames("example.com"), mailAlias, aliasRecords("alias.example"),
                  {"@alias.example\t_halvo_bounce_alias.example@localhost.localdomain",
                   "@example.com\t_halvo_bounce_example.com@localhost.localdomain"}}),
          vmailbox,
          {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf},
          "alias.example|0\nexample.com|0\n", users({"alias.example", "example.com"}, 0),
          handlers({"alias.example", "example.com"}, 1), mailRoot,
          joined({keyDir("alias.example"), keyDir("example.com")})}},
        {"unknown names rejected again",
         {"--set-reject", "--domain-name=example.com"},
         {{"alias.example"}},
         nullptr,
         ok,
         {virtualDomain, joined({standardNames("example.com"), mailAlias, aliasRecords("alias.example")}), vmailbox,
          {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf},
          "alias.example|0\nexample.com|0\n", users({"alias.example", "example.com"}, 0),
          handlers({"alias.example", "example.com"}, 1), mailRoot,
          joined({keyDir("alias.example"), keyDir("example.com")})}},
        {"unknown names forwarded in the domain and its alias",
         {"--set-catchall", "--domain-name=example.com", "--email=info@example.com"},
         {{"alias.example"}},
         nullptr,
         ok,
         {virtualDomain,
          joined({standardNames("example.com"), mailAlias, aliasRecords("alias.example"),
                  {"@alias.example\tinfo@example.com", "@example.com\tinfo@example.com"}}),
          vmailbox,
          {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf},
          "alias.example|0\nexample.com|0\n", users({"alias.example", "example.com"}, 0),
          handlers({"alias.example", "example.com"}, 1), mailRoot,
          joined({keyDir("alias.example"), keyDir("example.com")})}},
        {"not rejecting is rejecting too: no flag, no catch-all",
         {"--unset-reject", "--domain-name=example.com"},
         {{"alias.example"}},
         nullptr,
         ok,
         {virtualDomain, joined({standardNames("example.com"), mailAlias, aliasRecords("alias.example")}), vmailbox,
          {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf},
          "alias.example|0\nexample.com|0\n", users({"alias.example", "example.com"}, 0),
          handlers({"alias.example", "example.com"}, 1), mailRoot,
          joined({keyDir("alias.example"), keyDir("example.com")})}},
        {"a rename onto the alias's own name in capitals changes nothing",
         {"--rename-domain-alias", "--domain-name=example.com", "--old-domain-alias-name=alias.example",
          "--new-domain-alias-name=Alias.EXAMPLE", "--set-reject"},
         {{"alias.example"}},
         nullptr,
         ok,
         {virtualDomain, joined({standardNames("example.com"), mailAlias, aliasRecords("alias.example")}), vmailbox,
          {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf},
          "alias.example|0\nexample.com|0\n", users({"alias.example", "example.com"}, 0),
          handlers({"alias.example", "example.com"}, 1), mailRoot,
          joined({keyDir("alias.example"), keyDir("example.com")})}},
        {"the alias renamed, bouncing without a phrase",
         {"--rename-domain-alias", "--domain-name=example.com", "--old-domain-alias-name=alias.example",
          "--new-domain-alias-name=renamed.example", "--set-bounce"},
         {{"alias.example"}},
         nullptr,
         ok,
         {virtualDomain,
          joined({standardNames("example.com"), mailAlias, aliasRecords("renamed.example"),
                  {"@renamed.example\t_halvo_bounce_renamed.example@localhost.localdomain"}}),
          vmailbox,
          {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf,
           "_halvo_bounce_renamed.example\t\"|/usr/lib/halvo-9.0/mxreturn\""},
          "example.com|0\nrenamed.example|0\n", users({"example.com", "renamed.example"}, 0),
          handlers({"example.com", "renamed.example"}, 1), mailRoot,
          joined({keyDir("example.com"), keyDir("renamed.example")})}},
        {"the alias removed",
         {"--del-domain-alias", "--domain-name=example.com", "--domain-alias-name=renamed.example"},
         {{"renamed.example"}},
         nullptr,
         ok,
         {virtualDomain, joined({standardNames("example.com"), mailAlias}), vmailbox,
          {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf,
           "_halvo_bounce_renamed.example\t\"|/usr/lib/halvo-9.0/mxreturn\""},
          "example.com|0\n", users({"example.com"}, 0), handlers({"example.com"}, 1), mailRoot,
          keyDir("example.com")}},
        {"the domain removed",
         {"--remove-domain", "--domain-name=example.com"},
         {},
         nullptr,
         ok,
         {{}, {}, {}, {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf,
           "_halvo_bounce_renamed.example\t\"|/usr/lib/halvo-9.0/mxreturn\""},
          "", "", {}, {}, keyDir("example.com")}},
        {"and its key",
         {"--remove-domain-key", "--domain-name=example.com"},
         {},
         nullptr,
         ok,
         {{}, {}, {}, {"_halvo_bounce_alias.example\t" + bounceOf, "_halvo_bounce_example.com\t" + bounceOf,
           "_halvo_bounce_renamed.example\t\"|/usr/lib/halvo-9.0/mxreturn\""},
          "", "", {}, {}, {}}},
    };

    for (const Source source : {Source::PanelDatabase, Source::StdinLines}) {
        SetUp();
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(sourceName(source)) + ": " + step.title);
            if (step.before)
                step.before();
            EXPECT_EQ(transcript(runMxadm(source, step.data, step.arguments)), step.transcript);
            EXPECT_EQ(mail_state::currentState().text(), step.state.text());
        }
        EXPECT_FALSE(postmap_test::exists(kUploadedKey));
    }
}

// A command that refuses a name, or fails part-way, starting from example.com
// added with its mailname; the panel data from the panel database.
struct Outcome {
    const char* title;
    std::vector<std::string> arguments;
    std::function<void()> before;
    std::string transcript;
    // The state expected from the state before the command.
    std::function<void(MailState&)> change;
};

// The build directories of table rewrites in the maps directory.
std::string buildDirectories()
{
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(postmap_test::kMapDir))
        if (entry.path().filename().string().find(".rebuild.") != std::string::npos)
            names += entry.path().filename().string() + "\n";
    return names;
}

// A domain command killed while it hands a table its records (after the
// n-th record line of its batches, HALVO_KILL_AFTER_RECORD=n) leaves each
// lookup table with its old records or with all of its new ones, never
// with part of a batch; and the same command run again gives the state of
// a run that was not interrupted.
TEST_F(DomainCommands, AKillWhileRecordsAreHandedOnLeavesEveryTableOldOrNew)
{
    const std::string ok = transcript(0, "", "");
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        PanelData data;
        std::function<void()> before;
    } cases[] = {
        {"a new domain", {"--add-domain", "--domain-name=example.com"}, {}, nullptr},
        {"a domain alias",
         {"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=alias.example", "--set-reject"},
         {{"alias.example"}},
         [&ok] {
             ASSERT_EQ(transcript(runMxadm(Source::StdinLines, {}, {"--add-domain", "--domain-name=example.com"})),
                       ok);
             addMailnameOfThePanel();
         }},
        {"a domain turned on",
         {"--turn-on-domain", "--domain-name=example.com"},
         {{"alias.example"}},
         [&ok] {
             for (const std::vector<std::string>& arguments :
                  {std::vector<std::string>{"--add-domain", "--domain-name=example.com"},
                   std::vector<std::string>{"--add-domain-alias", "--domain-name=example.com",
                                            "--domain-alias-name=alias.example", "--set-reject"},
                   std::vector<std::string>{"--turn-off-domain", "--domain-name=example.com"}}) {
                 if (arguments[0] == "--add-domain-alias")
                     addMailnameOfThePanel();
                 ASSERT_EQ(transcript(runMxadm(Source::StdinLines, {{"alias.example"}}, arguments)), ok);
             }
         }},
    };
    const char* const tables[] = {halvo::mail::kVirtualDomainsTable, halvo::mail::kVirtualTable,
                                  halvo::mail::kVmailboxTable, halvo::mail::kAliasesTable};
    const auto dumps = [&tables] {
        std::vector<std::vector<std::string>> all;
        for (const char* table : tables)
            all.push_back(postmap_test::dump(table));
        return all;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto prepare = [this, &c] {
            SetUp();
            if (c.before)
                c.before();
        };
        ASSERT_NO_FATAL_FAILURE(prepare());
        const auto before = dumps();
        ASSERT_EQ(transcript(runMxadm(Source::StdinLines, c.data, c.arguments)), ok);
        const auto after = dumps();
        const std::string uninterrupted = mail_state::currentState().text();
        ASSERT_NE(before, after);

        bool ranThrough = false;
        for (int record = 1; record < 100 && !ranThrough; ++record) {
            SCOPED_TRACE("killed after record line " + std::to_string(record));
            ASSERT_NO_FATAL_FAILURE(prepare());
            setenv("HALVO_KILL_AFTER_RECORD", std::to_string(record).c_str(), 1);
            const ProgramRun killed = runMxadm(Source::StdinLines, c.data, c.arguments);
            unsetenv("HALVO_KILL_AFTER_RECORD");
            if (killed.status != -1) {
                EXPECT_EQ(transcript(killed), ok);
                ranThrough = true;
                continue;
            }
            const auto found = dumps();
            for (size_t table = 0; table < std::size(tables); ++table) {
                SCOPED_TRACE(tables[table]);
                EXPECT_TRUE(found[table] == before[table] || found[table] == after[table])
                    << found[table].size() << " records: " << testing::PrintToString(found[table]);
            }
            EXPECT_EQ(transcript(runMxadm(Source::StdinLines, c.data, c.arguments)), ok);
            EXPECT_EQ(mail_state::currentState().text(), uninterrupted);
        }
        EXPECT_TRUE(ranThrough);
    }
}

// A domain's removal killed while postmap builds a table's new database in
// its build directory (held there by a stand-in that then goes on with the
// real postmap) leaves that directory behind; the same removal again
// removes it, under the table's lock, and ends as an uninterrupted one.
TEST_F(DomainCommands, ARemovalKilledWhileATableIsRebuiltLeavesNoBuildDirectoryAfterTheRerun)
{
    const std::vector<std::string> add = {"--add-domain", "--domain-name=example.com"};
    const std::vector<std::string> remove = {"--remove-domain", "--domain-name=example.com"};
    const std::string ok = transcript(0, "", "");
    ASSERT_EQ(transcript(runMxadm(Source::StdinLines, {}, add)), ok);
    ASSERT_EQ(transcript(runMxadm(Source::StdinLines, {}, remove)), ok);
    const std::string uninterrupted = mail_state::currentState().text();

    SetUp();
    ASSERT_EQ(transcript(runMxadm(Source::StdinLines, {}, add)), ok);
    {
        const std::string realPostmap = "/run/postmap-real";
        std::filesystem::copy_file("/usr/sbin/postmap", realPostmap, std::filesystem::copy_options::overwrite_existing);
        ::chmod(realPostmap.c_str(), 0755);
        const window_test::WindowStandIn postmap("/usr/sbin/postmap", "pwd -P | grep -q '[.]rebuild[.]'",
                                                 "exec " + realPostmap + " \"$@\"");
        window_test::Started killed = window_test::start({HALVO_MXADM, "--use-stdin-instead-db", remove[0], remove[1]},
                                                         providePanelData(Source::StdinLines, {}));
        const int window = window_test::WindowStandIn::entered(killed);
        ASSERT_GE(window, 0) << "no table was rebuilt: " << killed.describe();
        ASSERT_EQ(0, ::kill(killed.pid, SIGKILL));
        killed.wait();
        ::close(window);
        ASSERT_NE(buildDirectories(), "");
    }
    EXPECT_EQ(transcript(runMxadm(Source::StdinLines, {}, remove)), ok);
    EXPECT_EQ(mail_state::currentState().text(), uninterrupted);
    EXPECT_EQ(buildDirectories(), "");
}

TEST_F(DomainCommands, RefusalsAndFailuresLeaveWhatTheyMust)
{
    const std::vector<std::string> aliasRecords =
        joined({standardNames("alias.example"),
                {"alias.example\t1", "hello@alias.example\tinfo@example.com", "info@alias.example\tinfo@example.com"}});
    const auto aliasAdded = [aliasRecords](MailState& state) {
        state.virtualRecords = joined({state.virtualRecords, aliasRecords});
        state.passwdDomains = "alias.example|0\nexample.com|0\n";
        state.passwdUsers = "hello@alias.example|NULL|$1$salt$infohash|0|0\n"
                            "info@alias.example|NULL|$1$salt$infohash|0|0\n" + state.passwdUsers;
        state.handlers = joined({state.handlers, {"alias.example|spam|1", "info@alias.example|autoresponder|1"}});
    };
    const auto unchanged = [](MailState&) {};
    const std::string aliasCommand = "--add-domain-alias";
    const std::vector<std::string> addAlias = {aliasCommand, "--domain-name=example.com",
                                               "--domain-alias-name=alias.example"};
    const auto withAddAlias = [addAlias](std::vector<std::string> more) {
        return joined({addAlias, more});
    };
    const std::string noSuchFile = "System error 2: No such file or directory\n";
    const std::string badName = "std::runtime_error(a b.example - domain has incorrect format.)";

    const std::vector<Outcome> outcomes = {
        {"a blank in a new domain", {"--add-domain", "--domain-name=a b.example"}, nullptr, fatal(badName), unchanged},
        {"a line feed in a domain", {"--turn-off-domain", "--domain-name=example.com\nx"}, nullptr,
         fatal("std::runtime_error(example.com\nx - domain has incorrect format.)"), unchanged},
        {"a path for a domain", {"--remove-domain", "--domain-name=../example.com"}, nullptr,
         fatal("halvo::idn::IdnaError(Invalid length)"), unchanged},
        {"an underscore in a domain", {"--set-reject", "--domain-name=under_score.example"}, nullptr,
         fatal("std::runtime_error(under_score.example - domain has incorrect format.)"), unchanged},
        {"a blank in a catch-all address", {"--set-catchall", "--domain-name=example.com", "--email=a b@example.com"},
         nullptr, fatal("std::runtime_error(a b@example.com - e-mail address has incorrect format.)"), unchanged},
        {"a bad alias name", {aliasCommand, "--domain-name=example.com", "--domain-alias-name=a b.example", "--set-reject"},
         nullptr, fatal(badName), unchanged},
        {"a bad policy address, before the alias is added",
         withAddAlias({"--set-catchall", "--email=info@a b.example"}), nullptr,
         fatal("std::runtime_error(info@a b.example - e-mail address has incorrect format.)"), unchanged},
        {"a bad new alias name",
         {"--rename-domain-alias", "--domain-name=example.com", "--old-domain-alias-name=old.example",
          "--new-domain-alias-name=a b.example", "--set-reject"},
         nullptr, fatal(badName), unchanged},
        {"a bad unused domain of an alias removal",
         {"--del-domain-alias", "--domain-name=a b.example", "--domain-alias-name=alias.example"}, nullptr,
         fatal(badName), unchanged},
        {"a bad piece of a key's domain list",
         {"--set-domain-key", "--domain-name=example.com,a b.example", "--file-name=" + kUploadedKey},
         [] { postmap_test::writeFile(kUploadedKey, kKeyText); }, fatal(badName), unchanged},
        {"a key's domain list without a domain", {"--remove-domain-key", "--domain-name=,"}, nullptr,
         fatal("std::runtime_error( - domain has incorrect format.)"), unchanged},
        {"no policy for the new alias", addAlias, nullptr,
         transcript(1, "",
                    "mxadm[PID]: Action for notexisting mail names is not specified "
                    "(--set-bounce/--set-catchall/--set-reject)\n"),
         aliasAdded},
        {"a catch-all without an address", withAddAlias({"--set-catchall"}), nullptr,
         fatal("boost::wrapexcept<boost::bad_any_cast>(boost::bad_any_cast: failed conversion using "
               "boost::any_cast)"), aliasAdded},
        {"a catch-all with an empty address", withAddAlias({"--set-catchall", "--email", ""}), nullptr,
         fatal("halvo::mail::postfix::mxadm_commands::MissingMandatoryOption(mandatory option \"--email\" is not "
               "specified)"),
         aliasAdded},
        {"bounce wins over catch-all, the word after a switch is no value",
         withAddAlias({"--set-catchall", "--set-bounce", "ignored words", "--email=info@example.com"}), nullptr,
         transcript(0, "", ""),
         [aliasAdded](MailState& state) {
             aliasAdded(state);
             state.virtualRecords.push_back("@alias.example\t_halvo_bounce_alias.example@localhost.localdomain");
             state.aliases = {"_halvo_bounce_alias.example\t\"|/usr/lib/halvo-9.0/mxreturn\""};
         }},
        {"a key file that is not there",
         {"--set-domain-key", "--domain-name=example.com", "--file-name=/tmp/no-such.key"}, nullptr,
         transcript(1, "No source file '/tmp/no-such.key': No such file or directory\n" + noSuchFile,
                    "No source file '/tmp/no-such.key': No such file or directory\n" + noSuchFile),
         unchanged},
        {"a key installed for two domains",
         {"--set-domain-key", "--domain-name=example.com,Other.example", "--file-name=" + kUploadedKey},
         [] { postmap_test::writeFile(kUploadedKey, kKeyText); }, transcript(0, "", ""),
         [](MailState& state) {
             state.domainKeys = {"example.com/ 0755 root:root", "example.com/default 0440 root:popuser",
                                 "other.example/ 0755 root:root", "other.example/default 0440 root:popuser"};
         }},
        // SQLite makes an empty database in its place, without the tables.
        {"passwd.db gone: nothing removed", {"--remove-domain", "--domain-name=example.com"},
         [] { std::filesystem::remove(mail_state::kPasswdDb); },
         transcript(1, "",
                    "mxadm[PID]: Unable to prepare SQL statement for query 'DELETE FROM domains WHERE "
                    "name=LOWER(?)': no such table: domains\n"
                    "mxadm[PID]: Unable to remove auth record for domain example.com\n"),
         [](MailState& state) {
             state.passwdDomains = "query failed: no such table: domains\n";
             state.passwdUsers = "query failed: no such table: users\n";
         }},
        {"handlers.db cannot be opened: removed with a warning", {"--remove-domain", "--domain-name=example.com"},
         [] { std::filesystem::remove(HANDLERS_DB_DEFAULT_PATH); },
         transcript(0, "WARNING: unable to properly remove all mail handlers for example.com\n",
                    "mxadm[PID]: Unable to open database(readonly) " HANDLERS_DB_DEFAULT_PATH
                    ": unable to open database file\n"
                    "mxadm[PID]: Get handlers list\n"
                    "WARNING: unable to properly remove all mail handlers for example.com\n"),
         [](MailState& state) {
             state = MailState();
             state.handlers = {"cannot open " HANDLERS_DB_DEFAULT_PATH};
         }},
    };

    for (const Outcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.title);
        SetUp();
        ASSERT_EQ(transcript(runMxadm(Source::PanelDatabase, {}, {"--add-domain", "--domain-name=example.com"})),
                  transcript(0, "", ""));
        addMailnameOfThePanel();
        if (outcome.before)
            outcome.before();
        MailState expected = mail_state::currentState();
        outcome.change(expected);
        EXPECT_EQ(transcript(runMxadm(Source::PanelDatabase, {}, outcome.arguments)), outcome.transcript);
        EXPECT_EQ(mail_state::currentState().text(), expected.text());
    }
}

TEST_F(DomainCommands, HelpOfTheCommands)
{
    for (const char* command : {"--add-domain-alias", "--rename-domain-alias", "--set-domain-disk-quota"}) {
        SCOPED_TRACE(command);
        const ProgramRun run = halvo::testing::runProgram(HALVO_MXADM, {command, "--help"});
        EXPECT_EQ(transcript(run), transcript(0, golden(std::string(command + 2) + ".txt"), ""));
    }
    const ProgramRun missing =
        halvo::testing::runProgram(HALVO_MXADM, {"--set-domain-disk-quota", "--domain-name=example.com"});
    const std::string reason = "mandatory option \"--disk-quota\" is not specified\n";
    EXPECT_EQ(transcript(missing), transcript(1, reason + golden("set-domain-disk-quota.txt"), reason));
}

// The quota of a domain reaches the mailboxes that take the domain's default
// (mbox_quota -1 in the panel database), as their maildirsize.
TEST_F(DomainCommands, DomainQuotaReachesTheMailboxesOfTheDomain)
{
    const std::string maildirsize = std::string(mail_state::kMailRoot) + "/example.com/info/Maildir/maildirsize";
    const struct {
        std::vector<std::string> arguments;
        std::string maildirsize;
    } cases[] = {
        // Maildir++ has no quota of zero bytes: it becomes one byte.
        {{"--add-domain", "--domain-name=example.com", "--disk-quota=0"}, "1S,0C\n           0           0\n"},
        {{"--set-domain-disk-quota", "--domain-name=example.com", "--disk-quota=1048576"},
         "1048576S,0C\n           0           0\n"},
        // Negative: unlimited, which Maildir++ writes as 0.
        {{"--set-domain-disk-quota", "--domain-name=example.com", "--disk-quota=-1"},
         "0S,0C\n           0           0\n"},
    };
    paneldb_test::sql("INSERT INTO domains (id, name) VALUES (1, 'example.com')");
    paneldb_test::sql("INSERT INTO mail (id, mail_name, dom_id, mbox_quota) VALUES (1, 'info', 1, '-1'), "
                      "(2, 'own', 1, '4096')");
    for (const char* mailname : {"info", "own"})
        halvo::mail::createMailbox(halvo::mail::getMailUser(), "example.com", mailname);
    // Attachments count against a quota; without any the quota is exact.
    std::filesystem::remove(std::string(mail_state::kMailRoot) + "/example.com/info/@attachments");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[2]);
        const ProgramRun run = halvo::testing::runProgram(HALVO_MXADM, c.arguments);
        EXPECT_EQ(transcript(run), transcript(0, "", ""));
        EXPECT_EQ(postmap_test::exists(maildirsize) ? postmap_test::readFile(maildirsize) : "<none>", c.maildirsize);
        // A mailbox with a quota of its own is left alone.
        EXPECT_FALSE(postmap_test::exists(std::string(mail_state::kMailRoot) + "/example.com/own/Maildir/maildirsize"));
    }
}

// A stand-in daemon: a copy of sleep at a daemon's path, which a SIGINT ends
// (whatever the test's own disposition and mask are). It runs below a watcher
// process that reports how it ended through a pipe: the child-process
// library reaps every child of the test process that ends while it runs a
// program, so the test could not wait for the stand-in itself.
class StandInDaemon {
public:
    explicit StandInDaemon(const std::string& path) : path_(path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (postmap_test::exists(path))
            std::filesystem::rename(path, saved());
        std::filesystem::copy_file("/bin/sleep", path);
        ::chmod(path.c_str(), 0755);
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        watcher_ = ::fork();
        if (watcher_ == 0) {
            ::close(report[0]);
            ::signal(SIGCHLD, SIG_DFL);
            const pid_t daemon = ::fork();
            if (daemon == 0) {
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::signal(SIGINT, SIG_DFL);
                ::signal(SIGTERM, SIG_DFL);
                ::execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            const std::string pid = std::to_string(daemon) + "\n";
            int status = 0;
            if (::write(report[1], pid.data(), pid.size()) < 0 || ::waitpid(daemon, &status, 0) != daemon)
                ::_exit(1);
            const std::string ending =
                WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status));
            ::_exit(::write(report[1], ending.data(), ending.size()) < 0 ? 1 : 0);
        }
        ::close(report[1]);
        report_ = report[0];
        std::string pid;
        char c;
        while (::read(report_, &c, 1) == 1 && c != '\n')
            pid += c;
        daemon_ = pid.empty() ? -1 : std::stoi(pid);
        // Running once its executable is the program at path.
        for (int check = 0; check < 500 && executable() != path; ++check)
            ::usleep(10000);
        EXPECT_EQ(executable(), path);
    }
    ~StandInDaemon()
    {
        if (daemon_ > 0)
            endingSignal();
        ::close(report_);
        std::filesystem::remove(path_);
        if (postmap_test::exists(saved()))
            std::filesystem::rename(saved(), path_);
    }
    StandInDaemon(const StandInDaemon&) = delete;
    StandInDaemon& operator=(const StandInDaemon&) = delete;

    // The signal that ended it: one that had come already, else SIGTERM,
    // sent now. (The lower signal number is delivered first, so a SIGINT
    // that came before is never hidden by the SIGTERM.)
    std::string endingSignal()
    {
        if (daemon_ > 0)
            ::kill(daemon_, SIGTERM);
        daemon_ = -1;
        std::string ending;
        char buffer[64];
        ssize_t length;
        while ((length = ::read(report_, buffer, sizeof buffer)) > 0)
            ending.append(buffer, static_cast<size_t>(length));
        ::waitpid(watcher_, nullptr, 0);
        return ending;
    }

private:
    std::string executable() const
    {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(daemon_) + "/exe", error).string();
    }
    std::string saved() const { return path_ + ".saved-by-test"; }

    std::string path_;
    pid_t watcher_ = -1;
    pid_t daemon_ = -1;
    int report_ = -1;
};

// A new domain on a full maps directory: status 1, and the message names the
// file that could not be written and the cause.
TEST_F(DomainCommands, ANewDomainOnAFullMapsDirectoryNamesTheFileAndTheCause)
{
    // Tables whose texts take more room than anything the command frees.
    for (const std::string& table : {postmap_test::kVirtual, postmap_test::kVirtualDomains}) {
        std::vector<std::pair<std::string, std::string>> records;
        for (int i = 0; i < 2000; ++i)
            records.emplace_back("domain" + std::to_string(i) + ".example", "domain" + std::to_string(i) + ".example/");
        halvo::mail::postfix::rewriteTable(table, records.begin(), records.end());
    }
    std::vector<std::pair<std::string, std::string>> tables;
    for (const auto& entry : std::filesystem::directory_iterator(postmap_test::kMapDir))
        if (entry.is_regular_file())
            tables.emplace_back(entry.path().filename().string(), postmap_test::readFile(entry.path().string()));
    halvo::testing::ProgramRun run;
    {
        const files_test::FullDirectory full(postmap_test::kMapDir, tables);
        run = halvo::testing::runProgram(HALVO_MXADM, {"--add-domain", "--domain-name=example.com"});
    }
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(0u, run.err.find("Fatal error: halvo::mail::FSError(write: No space left on device: \"" +
                               postmap_test::kMapDir + "/"))
        << run.err;
}

TEST_F(DomainCommands, NewDomainInterruptsTrivialRewrite)
{
    const std::string debian = "/usr/lib/postfix/sbin/trivial-rewrite";
    const std::string legacy = "/usr/libexec/postfix/trivial-rewrite";
    const std::string elsewhere = "/usr/local/lib/postfix-elsewhere";
    const std::string interrupted = strsignal(SIGINT);
    const std::string terminated = strsignal(SIGTERM);
    const struct {
        const char* title;
        std::string daemonDirectory;  // empty: Postfix's default, Debian's
        std::vector<std::string> running;
        std::vector<std::string> endings;
    } cases[] = {
        {"in the daemon directory", "", {debian}, {interrupted}},
        {"in the daemon directory, the legacy place left alone", "", {debian, legacy}, {interrupted, terminated}},
        {"only at the legacy place", "", {legacy}, {interrupted}},
        {"in a daemon directory of the configuration", elsewhere, {elsewhere + "/trivial-rewrite", debian},
         {interrupted, terminated}},
        {"not in the configured daemon directory", elsewhere, {debian, legacy}, {terminated, interrupted}},
    };
    const std::string mainCf = halvo::mail::postfix::mainCfPath();
    const std::string savedMainCf = postmap_test::readFile(mainCf);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        postmap_test::writeFile(mainCf, savedMainCf);
        if (!c.daemonDirectory.empty())
            halvo::mail::postfix::postconfSet(mainCf, "daemon_directory", c.daemonDirectory);
        std::vector<std::unique_ptr<StandInDaemon>> daemons;
        for (const std::string& path : c.running)
            daemons.push_back(std::make_unique<StandInDaemon>(path));
        EXPECT_EQ(transcript(halvo::testing::runProgram(HALVO_MXADM, {"--add-domain", "--domain-name=example.com"})),
                  transcript(0, "", ""));
        std::vector<std::string> endings;
        for (auto& daemon : daemons)
            endings.push_back(daemon->endingSignal());
        EXPECT_EQ(endings, c.endings);
    }
    postmap_test::writeFile(mainCf, savedMainCf);
}

}  // namespace
