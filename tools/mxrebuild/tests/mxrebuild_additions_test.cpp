// Changes made while mxrebuild runs: mxadm adds domains and mailnames
// whose rows the panel stored after the restore read it, or changes server
// settings. Each change that ends 0 is in place once both are over.
//
// The window between the restore's panel read and its flush is held open
// by a stand-in /etc/init.d/postfix: the submission stage reloads Postfix
// (which a stand-in master makes the restore take for running) after the
// domain cycle, and the stand-in waits there until the test lets it go,
// once every addition has ended or waits for a table lock.

#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/postmap_test_support.h"
#include "tools/mxrebuild/tests/restore_sandbox.h"
#include "tests/support/WindowStandIn.h"

namespace {

using paneldb_test::sql;
using postmap_test::dump;
using restore_test::spec;
using window_test::settled;
using window_test::start;
using window_test::Started;
using window_test::WindowStandIn;

const char kInitScript[] = "/etc/init.d/postfix";
// Closes the restore's window once every other program has ended or waits
// for a lock; the restore and each of them end with status 0.
void closeWindowOnceSettled(int window, Started& restore, std::vector<Started>& others)
{
    EXPECT_TRUE(settled(others));
    ::close(window);
    std::vector<Started*> all = {&restore};
    for (Started& other : others)
        all.push_back(&other);
    for (Started* program : all) {
        program->wait();
        EXPECT_TRUE(WIFEXITED(program->status) && WEXITSTATUS(program->status) == 0) << program->describe();
    }
}

// What the service layer takes for a running Postfix master while the
// object exists: master.pid naming this process, and a child of it named
// qmgr. A restore reloads no Postfix that does not run.
class StandInMaster {
public:
    StandInMaster()
    {
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_NAME, "qmgr");
            ::pause();
            ::_exit(0);
        }
        std::filesystem::create_directories(std::filesystem::path(kMasterPidFile).parent_path());
        postmap_test::writeFile(kMasterPidFile, std::to_string(::getpid()) + "\n");
        // The child is named before the restore looks for it.
        const std::string comm = "/proc/" + std::to_string(child_) + "/comm";
        for (int attempt = 0; attempt < 1000 && postmap_test::readFile(comm) != "qmgr\n"; ++attempt)
            ::usleep(1000);
    }
    ~StandInMaster()
    {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        ::unlink(kMasterPidFile);
    }

    StandInMaster(const StandInMaster&) = delete;
    StandInMaster& operator=(const StandInMaster&) = delete;

private:
    static constexpr const char* kMasterPidFile = "/var/spool/postfix/pid/master.pid";
    pid_t child_ = -1;
};

using MxrebuildAdditionsTest = restore_test::RestoreSandboxTest;

TEST_F(MxrebuildAdditionsTest, AdditionsThatEndWhileARestoreRunsAreInTheTablesAfterIt)
{
    restore_test::makeCourierFiles();
    sql(R"(INSERT INTO domains (id, name, status) VALUES (1, 'example.com', '0'))");
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (1, 1, 'mail', '0', 20))");
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES (20, 'nonexist_mail', 'reject'))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1))");
    // The submission service is switched on: master.cf changes and the
    // stage reloads Postfix.
    sql(R"(INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
           (1, 'mailServer', 'relay', 'closed'), (1, 'mailServer', 'message_submission', 'true'))");
    for (const char* table : {"virtual", "vmailbox", "virtual_domains", "aliases"})
        restore_test::makeTable(table, "");
    ASSERT_EQ(postmap_test::runProgram(halvo::process::CommandSpec(HALVO_MXADM, "--add-domain",
                                                                   "--domain-name=example.com"))
                  .status,
              0);

    const StandInMaster master;
    // The stand-in init script's first reload waits in the window; every
    // run fails, as the real script does where Postfix does not run.
    const WindowStandIn initScript(kInitScript, "[ \"$1\" = reload ]", "exit 1");
    ::unsetenv("HALVO_INSTALLER_DEBUG");
    Started restore = start({HALVO_MXREBUILD});
    const int window = WindowStandIn::entered(restore);
    ASSERT_GE(window, 0) << "the restore never reloaded Postfix: " << restore.describe();

    // The panel stores the rows, then runs the additions.
    sql(R"(INSERT INTO domains (id, name, status) VALUES (2, 'new1.example', '0'), (3, 'new2.example', '0'))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (2, 'late1', 1), (3, 'late2', 1))");
    std::vector<Started> additions;
    for (const char* domain : {"new1.example", "new2.example"})
        additions.push_back(start({HALVO_MXADM, "--add-domain", std::string("--domain-name=") + domain}));
    for (const char* mailname : {"late1", "late2"})
        additions.push_back(start({HALVO_MXADM, "--add-mailname", "--domain-name=example.com",
                                   std::string("--mailname=") + mailname}));
    // Each addition has ended or waits for a lock before the window closes.
    closeWindowOnceSettled(window, restore, additions);
    postconf_test::backdateMainCf();

    const auto has = [](const std::string& table, const std::string& record) {
        const std::vector<std::string> records = dump(spec(table));
        return std::find(records.begin(), records.end(), record) != records.end();
    };
    for (const char* domain : {"new1.example", "new2.example"}) {
        SCOPED_TRACE(domain);
        EXPECT_TRUE(has("virtual_domains", std::string(domain) + "\t" + domain + "/"));
        EXPECT_TRUE(has("virtual", std::string("postmaster@") + domain + "\tpostmaster@localhost.localdomain"));
    }
    for (const char* mailname : {"late1", "late2"}) {
        SCOPED_TRACE(mailname);
        const std::string address = std::string(mailname) + "@example.com";
        EXPECT_TRUE(has("vmailbox", address + "\texample.com/" + mailname + "/Maildir/"));
        EXPECT_TRUE(has("virtual", address + "\t" + address));
    }
    // What the restore read is there too.
    EXPECT_TRUE(has("vmailbox", "info@example.com\texample.com/info/Maildir/"));
}

// Server settings changed while mxrebuild runs: the panel stores each
// new value, then runs its command. The restore is held in its relay
// stage, where it has read every setting from the panel and written none
// but to the main.cf values it writes at its end: its first crontab run
// (for the POP-lock cleaner's line) waits in the window until every command
// has ended or waits for a lock. Each setting ends with the panel's new
// value, in main.cf, root's crontab and the other files alike.
TEST_F(MxrebuildAdditionsTest, SettingsChangedWhileARestoreRunsEndWithTheirNewValue)
{
    using Check = std::function<std::string()>;
    const auto parameter = [](const char* name) -> Check {
        return [name] { return postconf_test::readBack(name); };
    };
    const auto has = [](const char* path, const char* text) -> Check {
        return [path, text] {
            return std::string(path) + (postmap_test::readFile(path).find(text) == std::string::npos ? " lacks "
                                                                                                     : " has ") +
                   text;
        };
    };
    const Check crontab = [] {
        return postmap_test::runProgram(halvo::process::CommandSpec("/usr/bin/crontab", "-l", "-u", "root")).out;
    };
    const char kPop3d[] = "/etc/courier-imap/pop3d";
    const char kMilter[] = "/etc/sysconfig/oxa-kx-remote";
    struct Change {
        const char* statement;
        std::vector<std::string> command;
    };
    const struct {
        const char* title;
        const char* settings;
        std::vector<Change> changes;
        std::vector<std::pair<Check, std::string>> expected;
    } cases[] = {
        {"an open relay closed, a network off the whitelist, a new size limit and RBL zone",
         "(1, 'mailServer', 'relay', 'open'), (1, 'mailServer', 'ml_size', '1024'), "
         "(1, 'mailServer', 'rbl', 'true'), (1, 'mailServer', 'rbl_server', 'old.example')",
         {{"UPDATE ServiceNodeConfiguration SET value = 'closed' WHERE name = 'relay'", {"--set-mail-params"}},
          {"DELETE FROM smtp_poplocks WHERE ip_address = '198.51.100.0'",
           {"--remove-whitelist", "--ip-address=198.51.100.0", "--netmask=24"}},
          {"UPDATE ServiceNodeConfiguration SET value = '2048' WHERE name = 'ml_size'",
           {"--set-max-letter-size", "--size=2097152"}},
          {"UPDATE ServiceNodeConfiguration SET value = 'new.example' WHERE name = 'rbl_server'",
           {"--set-maps-protection", "--maps-zones=new.example"}}},
         {{parameter("smtpd_recipient_restrictions"),
           "permit_mynetworks, check_client_access pcre:/var/spool/postfix/halvo/no_relay.re, "
           "reject_unauth_destination, check_policy_service unix:private/policy\n"},
          {has(kPop3d, "RELAYCLIENT"), std::string(kPop3d) + " lacks RELAYCLIENT"},
          {parameter("mynetworks"), "127.0.0.0/8, 192.0.2.0/24\n"},
          {parameter("message_size_limit"), "2097152\n"},
          {parameter("smtpd_client_restrictions"), "permit_mynetworks, reject_rbl_client new.example\n"}}},
        {"POP before SMTP switched off",
         "(1, 'mailServer', 'relay', 'auth'), (1, 'mailServer', 'disable_smtp_auth', '0'), "
         "(1, 'mailServer', 'disable_pop_auth', '0'), (1, 'mailServer', 'poplock_time', '20')",
         {{"UPDATE ServiceNodeConfiguration SET value = '1' WHERE name = 'disable_pop_auth'",
           {"--set-mail-params", "--smtpauth"}}},
         {{parameter("mynetworks"), "127.0.0.0/8, 192.0.2.0/24, 198.51.100.0/24\n"},
          {parameter("smtpd_sasl_auth_enable"), "yes\n"},
          {crontab, ""},
          {has(kPop3d, "POPAUTH"), std::string(kPop3d) + " lacks POPAUTH"},
          {has(kMilter, "kx_milter_pop_before_smtp"), std::string(kMilter) + " lacks kx_milter_pop_before_smtp"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        restore_test::makeCourierFiles();
        postmap_test::writeFile(kMilter, "");
        sql(R"(INSERT INTO smtp_poplocks (ip_address, ip_mask) VALUES ('192.0.2.0', '24'), ('198.51.100.0', '24'))");
        sql(std::string("INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES ") +
            c.settings);
        {
            // The stand-in goes on with the real crontab.
            const std::string realCrontab = "/run/crontab-real";
            std::filesystem::copy_file("/usr/bin/crontab", realCrontab,
                                       std::filesystem::copy_options::overwrite_existing);
            ::chmod(realCrontab.c_str(), 0755);
            const WindowStandIn crontabStandIn("/usr/bin/crontab", "true", "exec " + realCrontab + " \"$@\"");
            ::unsetenv("HALVO_INSTALLER_DEBUG");
            Started restore = start({HALVO_MXREBUILD});
            const int window = WindowStandIn::entered(restore);
            ASSERT_GE(window, 0) << "the restore never ran crontab: " << restore.describe();

            std::vector<Started> commands;
            for (const Change& change : c.changes) {
                sql(change.statement);
                std::vector<std::string> argv = {HALVO_MXADM};
                argv.insert(argv.end(), change.command.begin(), change.command.end());
                commands.push_back(start(argv));
            }
            closeWindowOnceSettled(window, restore, commands);
        }
        postconf_test::backdateMainCf();
        for (const auto& [check, value] : c.expected)
            EXPECT_EQ(check(), value);
    }
}

}  // namespace
