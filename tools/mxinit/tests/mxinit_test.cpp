// mxinit on Debian's stock Postfix configuration (the sandbox's /etc/postfix):
// the program run whole stops at the mail server type, which mxadm-server's
// feature report gives and which is not there yet; the steps of its pass, run
// with the type Postfix, leave a configuration that Postfix checks and
// starts with, every parameter and service in place, the progress labels,
// and a second run that changes nothing and keeps the records.

#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FatalReport.h"
#include "foundation/errors/SystemError.h"
#include "foundation/syslib/service.h"
#include "mail/authdb/auth_db.h"
#include "postfix/MasterCfModules.h"
#include "tests/support/golden.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/postmap_test_support.h"
#include "tools/mxinit/AliasMaps.h"
#include "tools/mxinit/ConfigurePostfix.h"
#include "tools/mxinit/InetProtocols.h"

namespace {

using halvo::process::CommandSpec;
using halvo::testing::golden;
using postmap_test::exists;
using postmap_test::lines;
using postmap_test::readFile;
using postmap_test::runProgram;
using postmap_test::writeFile;

// The trailing slash is part of the value because paths are built by plain concatenation: kMapDir
// + "virtual" + ".db" gives /var/spool/postfix/halvo/virtual.db.
const std::string kMapDir = "/var/spool/postfix/halvo/";
// Bare names without the ".db" suffix: expectTablesAndPcreFiles adds the suffix to look for the
// file, while tableState puts "hash:" and the directory in front and leaves the suffix to Postfix.
// The POP-lock map lives in another directory and is checked on its own.
const char* const kTables[] = {"virtual_domains", "virtual", "vmailbox", "aliases", "blacklists", "transport",
                               "sdd_transport_maps"};
const std::string kPopLock = "hash:/var/spool/postfix/halvo-pop/poplock";

// The result of one finished child: its exit code, or -1 when a signal ended it, and the full text
// of its two output streams.
struct Transcript {
    int status;
    std::string out;
    std::string err;
};

// Reads first and unlinks after, so the text survives in the returned string and the next child
// does not find an old output file.
std::string readAndRemove(const std::string& path)
{
    const std::string text = readFile(path);
    ::unlink(path.c_str());
    return text;
}

// Runs body in a child with HALVO_INSTALLER_DEBUG set to debug (unset for
// null), its outputs kept; a standard exception gets the program's fatal
// report and status 1.
Transcript inChild(const char* debug, const std::function<void()>& body)
{
    // The names are fixed, so two children started through inChild must not overlap; it waits for
    // its child before it returns, which keeps them apart.
    const std::string out = "/tmp/mxinit_test.out", err = "/tmp/mxinit_test.err";
    // The fork keeps whatever body changes in memory, in the environment or in the descriptors out
    // of the test process. Tests rely on this for singletons and for the socket filter, which
    // cannot be taken off again.
    const pid_t child = ::fork();
    if (child == 0) {
        // An empty string is not the same as null: "" leaves the variable set but empty, which
        // counts as switched on, while null removes it.
        if (debug != nullptr)
            ::setenv("HALVO_INSTALLER_DEBUG", debug, 1);
        else
            ::unsetenv("HALVO_INSTALLER_DEBUG");
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        char name[] = "mxinit";
        char* argv[] = {name, nullptr};
        // The lambda returns 0 once body comes back, so a status other than 0 means that body
        // threw or ended the process itself.
        const int status = halvo::runMain([&body](int, char**) { body(); return 0; }, 1, argv);
        // _exit does not flush stdio buffers, so without this line text still buffered for the
        // output file would be lost. _exit is used so that the child does not run the exit
        // handlers it inherited from the test program.
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The -1 cannot be mistaken for an exit code, which lies between 0 and 255, so a crash fails
    // an expectation of status 0 as well as one of status 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAndRemove(out), readAndRemove(err)};
}

// Runs the built program itself instead of its steps. The environment variable and the redirected
// descriptors that inChild has set up survive execv, so the same capture works for both.
Transcript runMxinit(const char* debug)
{
    return inChild(debug, [] {
        char program[] = HALVO_MXINIT;
        char* argv[] = {program, nullptr};
        ::execv(program, argv);
        // Reached only when execv fails. Status 127, the shell's value for a command not found,
        // keeps this apart from the 1 of a fatal report.
        std::_Exit(127);
    });
}

// The pass with the mail server type Postfix, the restart left out.
void configureWithPostfixType()
{
    using namespace halvo::mail::postfix;
    // Has to come first: the string it returns is what configureMainCf is given further down.
    const std::string mainCf = prepareMainCf();
    // Stands before the steps that write tables, in the order that
    // ProgramRefusesAnUnreadableMasterCfBeforeAnyChange expects of the program: a master.cf that
    // cannot be parsed must end a run while nothing has been changed.
    checkMasterCf();
    initializeDatabases();
    initializeAuthDatabase(1);
    configureMainCf(mainCf);
    configureServices();
}

// "name = value" lines of "postconf -n".
std::map<std::string, std::string> explicitParameters()
{
    std::map<std::string, std::string> values;
    // "postconf -n" lists what main.cf sets and not the built-in defaults, so a name missing from
    // the map means that the pass did not write the parameter.
    for (const std::string& line : lines(runProgram(CommandSpec("/usr/sbin/postconf", "-n")).out)) {
        // Splits at the first " = ", so a value may contain the same characters. For
        // "inet_protocols = all" the position is 14, the name is the first 14 characters and the
        // value starts at 17.
        const std::string::size_type equals = line.find(" = ");
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 3);
    }
    return values;
}

// "postconf -M" lines of the service name, blanks squeezed.
std::vector<std::string> serviceLines(const std::string& name)
{
    std::vector<std::string> found;
    for (const std::string& line : lines(runProgram(CommandSpec("/usr/sbin/postconf", "-M")).out)) {
        // postconf pads its columns with blanks; squeezing them lets the expected lines be written
        // with single blanks, whatever the column widths.
        const std::string squeezed = std::regex_replace(line, std::regex(" +"), " ");
        // The blank after the name is part of the comparison, so "smtp" finds "smtp inet ..." and
        // "smtp unix ..." but not "smtps inet ...".
        if (squeezed.compare(0, name.size() + 1, name + " ") == 0)
            found.push_back(squeezed);
    }
    return found;
}

// Processes whose command line begins with the word, in the sandbox's
// process namespace.
int processesNamed(const std::string& word)
{
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = ::readdir(proc)) {
        // Process directories have numeric names. Skipping the rest also leaves out /proc/self,
        // which would count the test process a second time.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string command = readFile(std::string("/proc/") + entry->d_name + "/cmdline");
        // Arguments in cmdline end with a NUL byte, so comparing one character more than the word
        // demands that the whole first argument equals it. The byte is built with std::string(1,
        // '\0') because appending the literal "\0" would add nothing. A process that has exited
        // but is not yet reaped has an empty cmdline and is not counted.
        if (command.compare(0, word.size() + 1, word + std::string(1, '\0')) == 0)
            ++count;
    }
    ::closedir(proc);
    return count;
}

// Polls the condition up to 100 times with 100 ms between, so it gives up after about ten seconds
// plus the time the checks take. It returns the result instead of failing, which leaves the
// verdict to the caller's EXPECT or ASSERT.
bool waitFor(const std::function<bool()>& condition)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look, since the loop ends with a sleep during which the condition may have come
    // true.
    return condition();
}

// Gives the records of the tables in kTables as one text, for comparison before and after a run.
// Contents are compared and not file bytes, and a table without records still yields its "name:"
// line, so a failure shows which table differs.
std::string tableState()
{
    std::string text;
    for (const char* table : kTables) {
        text += std::string(table) + ":";
        for (const std::string& record : postmap_test::dump("hash:" + kMapDir + table))
            text += " " + record;
        text += "\n";
    }
    return text;
}

// Every test starts from Debian's main.cf and master.cf as the sandbox has
// them (with what earlier tests left in the tables).
class MxinitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(postmap_test::inSandbox()) << "runs only inside tests/sandbox/run";
        // Both files are kept as whole texts, so that TearDown can put them back byte for byte
        // whatever a test has written.
        mainCf_ = readFile("/etc/postfix/main.cf");
        masterCf_ = readFile("/etc/postfix/master.cf");
    }

    // Restores the two configuration files and nothing else. Tables, passwd.db, the init script,
    // oxa.conf and the directory's owner and mode stay as a test leaves them, so a test that
    // changes the last three has to undo that itself. One test also calls this between its cases
    // as a reset.
    void TearDown() override
    {
        writeFile("/etc/postfix/main.cf", mainCf_);
        writeFile("/etc/postfix/master.cf", masterCf_);
        // Goes with the write of main.cf just above; setParameter pairs its change with the same
        // call. A new helper that edits main.cf should do likewise before Postfix's tools read the
        // file.
        postconf_test::backdateMainCf();
    }

private:
    std::string mainCf_;
    std::string masterCf_;
};

// Sets one main.cf parameter through Postfix's own editor. The ASSERT leaves only this function,
// so after a failure the calling test is marked failed but runs on.
void setParameter(const std::string& name, const std::string& value)
{
    // Name and value form a single argument, such as "mydestination=localhost
    // localhost.localdomain", so a value with blanks stays whole and an empty value gives
    // "mydestination=".
    ASSERT_EQ(runProgram(CommandSpec("/usr/sbin/postconf", "-e", name + "=" + value)).status, 0);
    postconf_test::backdateMainCf();
}

// What a run leaves before the mail server type is read: the eight empty
// tables, the POP-lock map's owner, mode and link, the two PCRE tables.
void expectTablesAndPcreFiles()
{
    for (const char* table : kTables)
        EXPECT_TRUE(exists(kMapDir + table + ".db")) << table;
    EXPECT_TRUE(exists("/var/spool/postfix/halvo-pop/poplock.db"));
    struct stat info;
    // An ASSERT, because info holds nothing usable when stat fails.
    ASSERT_EQ(::stat("/var/spool/postfix/halvo-pop/poplock.db", &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be off too.
    // 0460 is read for the owner, read and write for the group, and nothing for others.
    EXPECT_EQ(info.st_mode & 07777, 0460u);
    char target[256] = {};
    // readlink adds no terminator; the zeroed buffer and the size of one less keep target a valid
    // string. A plain file in the link's place gives -1 and fails here.
    ASSERT_GT(::readlink((kMapDir + "poplock.db").c_str(), target, sizeof target - 1), 0);
    // A relative target is resolved from the link's own directory, so it also holds for a Postfix
    // service whose root is /var/spool/postfix, where an absolute path would not.
    EXPECT_STREQ(target, "../halvo-pop/poplock.db");
    // The pattern /^/ matches whatever is looked up, so the table's place in a restriction list
    // decides who gets the header. In smtpd_sender_restrictions it follows
    // permit_sasl_authenticated, so authenticated clients do not reach it.
    EXPECT_EQ(readFile(kMapDir + "non_auth.re"), "/^/ PREPEND X-No-Auth: unauthenticated sender\n");
    // Works the same way in smtpd_recipient_restrictions, where it follows permit_mynetworks:
    // clients inside mynetworks are let through before this table is consulted.
    EXPECT_EQ(readFile(kMapDir + "no_relay.re"), "/^/ PREPEND X-No-Relay: not in my network\n");
}

// What a pass leaves: the panel's main.cf parameters ("postconf -n") and
// master.cf services ("postconf -M").
void expectPanelConfiguration()
{
    const std::map<std::string, std::string> parameters = explicitParameters();
    // Values are compared as raw text, with "$" references unexpanded and list order significant.
    // The check goes one way: a parameter that main.cf sets but this table does not name goes
    // unnoticed.
    const struct {
        const char* name;
        const char* value;
    } expected[] = {
        {"inet_protocols", "all"},
        {"inet_interfaces", "all"},
        // The lists begin with the defaults that were in effect.
        {"virtual_mailbox_domains", "$virtual_mailbox_maps, hash:/var/spool/postfix/halvo/virtual_domains"},
        {"virtual_alias_maps", "$virtual_maps, hash:/var/spool/postfix/halvo/virtual"},
        {"virtual_mailbox_maps", "hash:/var/spool/postfix/halvo/vmailbox"},
        {"alias_maps", "hash:/etc/aliases, nis:mail.aliases, hash:/var/spool/postfix/halvo/aliases"},
        {"transport_maps", "hash:/var/spool/postfix/halvo/transport"},
        {"smtpd_tls_cert_file", "/etc/postfix/postfix_default.pem"},
        {"smtpd_tls_key_file", "$smtpd_tls_cert_file"},
        {"smtpd_tls_security_level", "may"},
        {"smtpd_use_tls", "yes"},
        {"smtpd_tls_auth_only", "yes"},
        {"smtp_tls_security_level", "may"},
        {"smtp_use_tls", "no"},
        {"smtpd_timeout", "3600s"},
        {"smtpd_proxy_timeout", "3600s"},
        {"disable_vrfy_command", "yes"},
        {"mynetworks", "127.0.0.0/8 [::1]/128"},
        {"smtpd_sender_restrictions",
         "check_sender_access hash:/var/spool/postfix/halvo/blacklists, permit_sasl_authenticated, "
         "check_client_access pcre:/var/spool/postfix/halvo/non_auth.re"},
        {"smtpd_client_restrictions", "permit_mynetworks, permit_sasl_authenticated"},
        {"mydestination", "localhost.$mydomain, localhost, localhost.localdomain"},
        {"smtp_send_xforward_command", "yes"},
        {"smtpd_authorized_xforward_hosts", "127.0.0.0/8 [::1]/128"},
        {"smtpd_sasl_auth_enable", "yes"},
        {"smtpd_recipient_restrictions",
         "permit_mynetworks, check_client_access pcre:/var/spool/postfix/halvo/no_relay.re, "
         "reject_unauth_destination"},
        {"virtual_mailbox_base", "/var/qmail/mailnames"},
        {"smtpd_milters", "inet:127.0.0.1:12768"},
        {"non_smtpd_milters", "inet:127.0.0.1:12768"},
        {"sender_dependent_default_transport_maps", "hash:/var/spool/postfix/halvo/sdd_transport_maps"},
        {"virtual_transport", "halvo_virtual"},
        {"halvo_virtual_destination_recipient_limit", "1"},
        {"mailman_destination_recipient_limit", "1"},
    };
    for (const auto& parameter : expected) {
        const auto found = parameters.find(parameter.name);
        // An ASSERT, since found is dereferenced next and would be the end iterator for a missing
        // parameter.
        ASSERT_NE(found, parameters.end()) << parameter.name;
        EXPECT_EQ(found->second, parameter.value) << parameter.name;
    }
    // The ids differ from system to system, so they are looked up instead of written down. The
    // account popuser must exist, as the result of getpwnam is used directly.
    const std::string popuser = std::to_string(::getpwnam("popuser")->pw_uid);
    EXPECT_EQ(parameters.at("virtual_uid_maps"), "static:" + popuser);
    EXPECT_EQ(parameters.at("virtual_gid_maps"), "static:" + std::to_string(::getpwnam("popuser")->pw_gid));
    // The host name is an alias domain of localhost.localdomain.
    EXPECT_EQ(postmap_test::query("hash:/var/spool/postfix/halvo/virtual", "sandbox.halvo.test"), "1\n");

    // Each entry holds the complete list of lines for its name, so a service entered twice, or
    // lines in another order, fail as well. "smtp" has two lines by nature: the inet server and
    // the unix client.
    const struct {
        const char* name;
        std::vector<std::string> lines;
    } services[] = {
        {"halvo_virtual",
         {"halvo_virtual unix - n n - - pipe flags=DORhu user=popuser:popuser argv=/usr/lib/halvo-9.0/mxdeliver "
          "-f ${sender} -d ${recipient} -p /var/qmail/mailnames"}},
        {"mailman",
         {"mailman unix - n n - - pipe flags=R user=mailman:mailman argv=/usr/lib/halvo-9.0/mxlistpipe "
          "${nexthop} ${user} ${recipient}"}},
        {"pickup", {"pickup fifo n - n 60 1 pickup"}},
        {"halvo_saslauthd",
         {"halvo_saslauthd unix y y n - 1 halvo_saslauthd status=5 listen=6 "
          "dbpath=/var/spool/postfix/halvo/passwd.db"}},
        // Debian's own lines of the services that are there are kept.
        {"tlsmgr", {"tlsmgr unix - - y 1000? 1 tlsmgr"}},
        {"qmgr", {"qmgr fifo n - n 1 1 qmgr"}},
        {"smtp", {"smtp inet n - y - - smtpd", "smtp unix - - y - - smtp"}},
        {"smtps", {"smtps inet n - n - - smtpd -o smtpd_tls_wrappermode=yes"}},
    };
    for (const auto& service : services)
        EXPECT_EQ(serviceLines(service.name), service.lines) << service.name;
}

// What a whole run leaves: the tables and PCRE files, passwd.db with its
// key, the panel's parameters and services, and a configuration that
// "postfix check" accepts.
void expectConfiguredPostfix()
{
    expectTablesAndPcreFiles();
    EXPECT_TRUE(exists(kMapDir + "passwd.db"));
    EXPECT_TRUE(exists(kMapDir + "passwd_db_key"));
    // The pass has just written main.cf, so this comes before postconf and "postfix check" read
    // it.
    postconf_test::backdateMainCf();
    expectPanelConfiguration();
    const postmap_test::Run check = runProgram(CommandSpec("/usr/sbin/postfix", "check"));
    EXPECT_EQ(check.status, 0) << check.err;
    // "postfix check" can print warnings and still end with 0, so the text is checked besides the
    // status.
    EXPECT_EQ(check.err, "");
}

// Ends a running Postfix and waits until its master has left the process table, so that a later
// start or process count does not meet the old one. Postfix must be running, as "postfix stop"
// fails otherwise.
void stopPostfix()
{
    EXPECT_EQ(runProgram(CommandSpec("/usr/sbin/postfix", "stop")).status, 0);
    EXPECT_TRUE(waitFor([] { return processesNamed("/usr/lib/postfix/sbin/master") == 0; }));
}

// Runs the program once for each form of the debug variable. Every run must get as far as the
// tables and PCRE files, report the unknown type, and leave main.cf, master.cf and the password
// database untouched.
TEST_F(MxinitTest, ProgramStopsAtTheMailServerTypeWhileMxadmServerIsMissing)
{
    // The test depends on the program being absent, which is why the tests that install it remove
    // it again.
    ASSERT_FALSE(exists("/usr/local/oxa/admin/sbin/mxadm-server"));
    const std::string mainCfBefore = readFile("/etc/postfix/main.cf");
    const std::string masterCfBefore = readFile("/etc/postfix/master.cf");
    // A link planted at a PCRE table's name is replaced, never written
    // through.
    writeFile("/tmp/mxinit_victim", "keep\n");
    ::unlink((kMapDir + "no_relay.re").c_str());
    // Planted once, before the loop: the first run meets the link, and the later ones meet the
    // file that replaced it.
    ASSERT_EQ(::symlink("/tmp/mxinit_victim", (kMapDir + "no_relay.re").c_str()), 0);

    // The system's error text after the colon is optional and free in wording, but must not
    // contain a closing parenthesis.
    const std::regex fatal("Fatal error: halvo::SystemError\\(Unable to initialize mail auth database(: [^)]*)?\\)");
    const std::string report = "Unable to determine mail server type from ``mxadm-server --features''\n";
    // Of these values only "0" and an unset variable keep the program quiet; "1", the empty string
    // and "00" switch progress on. The cast gives the last element the type const char*, without
    // which the list would have no common type.
    for (const char* debug : {"1", "", "00", "0", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(debug == nullptr ? "(unset)" : debug);
        const Transcript run = runMxinit(debug);
        EXPECT_EQ(run.status, 1);
        const bool progress = debug != nullptr && std::string(debug) != "0";
        const std::string progressText =
            progress ? "Make sure /etc/postfix/main.cf actually exists\n" + golden("table-labels.txt") : "";
        // The wording is that of dash, Debian's /bin/sh, through which the program's command is
        // run; another shell would phrase it differently.
        const std::string shell = "sh: 1: /usr/local/oxa/admin/sbin/mxadm-server: not found\n";
        // Besides the length this ensures that err is not empty, so that errLines.back() below has
        // a line to return.
        ASSERT_GE(run.err.size(), progressText.size() + shell.size() + report.size());
        // Only the start is compared exactly, which fixes the order of progress, shell message and
        // report. The fatal line that ends the text has a variable part and is matched by the
        // expression.
        EXPECT_EQ(run.err.substr(0, progressText.size() + shell.size() + report.size()),
                  progressText + shell + report);
        const std::vector<std::string> errLines = lines(run.err);
        EXPECT_TRUE(std::regex_match(errLines.back(), fatal)) << errLines.back();
        const std::vector<std::string> outLines = lines(run.out);
        // Standard output gets the report and the fatal line, the same as on standard error.
        // Progress labels and the shell's message go to standard error alone.
        ASSERT_EQ(outLines.size(), 2u) << run.out;
        EXPECT_EQ(outLines[0] + "\n", report);
        EXPECT_EQ(outLines[1], errLines.back());

        expectTablesAndPcreFiles();
        // TearDown does not remove this file, so the expectation needs a sandbox in which no pass
        // has run yet. gtest runs tests in the order they are declared by default, and this one
        // stands before those that run a pass.
        EXPECT_FALSE(exists(kMapDir + "passwd.db"));
        EXPECT_FALSE(exists(kMapDir + "passwd_db_key"));
        EXPECT_EQ(readFile("/etc/postfix/main.cf"), mainCfBefore);
        EXPECT_EQ(readFile("/etc/postfix/master.cf"), masterCfBefore);
    }
    EXPECT_EQ(readFile("/tmp/mxinit_victim"), "keep\n");
}

// Checks the result at rest first, through the files and "postfix check", then in use: Postfix is
// started directly, stopped, and started once more by the closing restart step.
TEST_F(MxinitTest, PassLeavesAConfigurationThatPostfixChecksAndStartsWith)
{
    const Transcript run = inChild("1", configureWithPostfixType);
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole text is compared, so an extra warning from a step or from a Postfix tool fails the
    // test just as a missing label does.
    EXPECT_EQ(run.err, "Make sure /etc/postfix/main.cf actually exists\n" + golden("table-labels.txt") +
                           golden("configuration-labels.txt"));
    EXPECT_EQ(run.out, "");
    expectConfiguredPostfix();
    const postmap_test::Run start = runProgram(CommandSpec("/usr/sbin/postfix", "start"));
    ASSERT_EQ(start.status, 0) << start.err;
    // The master starts its services after "postfix start" has returned, so their appearance has
    // to be waited for. They run under their bare names, while the master shows its full path.
    EXPECT_TRUE(waitFor([] { return processesNamed("qmgr") == 1 && processesNamed("pickup") == 1; }));
    // Exact counts, taken once the services are up, would also show a second instance left over
    // from elsewhere.
    EXPECT_EQ(processesNamed("/usr/lib/postfix/sbin/master"), 1);
    EXPECT_EQ(processesNamed("pickup"), 1);
    EXPECT_EQ(processesNamed("qmgr"), 1);
    // Postfix is stopped here so that a master found after the restart step must have been started
    // by that step.
    stopPostfix();

    // The closing step restarts Postfix through its init script.
    const Transcript restart = inChild("1", halvo::mail::postfix::restartConfiguredPostfix);
    EXPECT_EQ(restart.status, 0);
    EXPECT_EQ(restart.err, "Halvo-specific configuration of Postfix completed successfully\n");
    // The restart ends once the master and qmgr run; "master -w", which
    // started the master in the background, may still be on its way out.
    EXPECT_TRUE(waitFor([] { return processesNamed("/usr/lib/postfix/sbin/master") == 1; }));
    stopPostfix();
}

// The whole program, with mxadm-server where the install step puts it: the
// mail server type comes from its feature report, and the run configures
// Postfix as the pass does, ending with the restart.
TEST_F(MxinitTest, ProgramConfiguresPostfixWithTheInstalledMxadmServer)
{
    const std::string install =
        std::string(HALVO_CMAKE) + " --install " + HALVO_BUILD_DIR + " --component mxadm-server >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    ASSERT_TRUE(exists("/usr/local/oxa/admin/sbin/mxadm-server"));

    // With the debug variable unset a successful run prints nothing, so both outputs must be
    // empty.
    const Transcript run = runMxinit(nullptr);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    expectConfiguredPostfix();
    EXPECT_TRUE(waitFor([] { return processesNamed("/usr/lib/postfix/sbin/master") == 1; }));
    stopPostfix();
    // Needed for ProgramStopsAtTheMailServerTypeWhileMxadmServerIsMissing, which requires the
    // program to be absent.
    std::filesystem::remove("/usr/local/oxa/admin/sbin/mxadm-server");
}

// Lines of every form that Postfix's own reader takes and "postfix check"
// accepts: a bracketed address, capitals, 8-bit bytes, "#" inside a word.
const std::string kPostfixLineForms =
    "[::1]:10026 inet n - n - - smtpd\n"
    "Relay2 unix - - n - - smtp\n"
    "umlaut unix - n n - - pipe flags=R user=nobody argv=/opt/\xc3\xbcn\xc3\xaf/bin/deliver ${recipient}\n"
    "echo unix - n n - - pipe flags=R user=nobody argv=/bin/echo a#b\n";

// Appends the unusual lines to the stock master.cf, runs a pass and looks for them in the raw
// file.
TEST_F(MxinitTest, PassKeepsEveryLineFormThatPostfixTakesByteForByte)
{
    writeFile("/etc/postfix/master.cf", readFile("/etc/postfix/master.cf") + kPostfixLineForms);
    // Shows first that Postfix accepts the lines by itself, so a complaint after the pass must
    // come from what the pass did.
    const postmap_test::Run before = runProgram(CommandSpec("/usr/sbin/postfix", "check"));
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_EQ(before.err, "");

    const Transcript run = inChild(nullptr, configureWithPostfixType);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    expectConfiguredPostfix();
    const std::string masterCf = readFile("/etc/postfix/master.cf");
    // The newlines on both sides demand a whole, unaltered line. The file is read directly because
    // "postconf -M" would lay the columns out anew and hide such a change.
    for (const std::string& line : lines(kPostfixLineForms))
        EXPECT_NE(masterCf.find("\n" + line + "\n"), std::string::npos) << line;
}

// A master.cf that cannot be read stops the program before it changes
// main.cf, master.cf or a table, with the file and the line named; the mail
// server type is known (mxadm-server installed), so nothing else would stop
// it earlier.
TEST_F(MxinitTest, ProgramRefusesAnUnreadableMasterCfBeforeAnyChange)
{
    const std::string install =
        std::string(HALVO_CMAKE) + " --install " + HALVO_BUILD_DIR + " --component mxadm-server >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const std::string debian = readFile("/etc/postfix/master.cf");
    const std::string badLine = std::to_string(lines(debian).size() + 2);
    writeFile("/etc/postfix/master.cf", debian + "Relay2 unix - - n - - smtp\nrelay3 pass - - n - - smtp\n");
    const std::string mainCf = readFile("/etc/postfix/main.cf");
    const std::string masterCf = readFile("/etc/postfix/master.cf");
    const std::string tables = tableState();

    const Transcript run = runMxinit(nullptr);
    // Removed as soon as the run is over, before its results are judged.
    std::filesystem::remove("/usr/local/oxa/admin/sbin/mxadm-server");
    const std::string fatal = "Fatal error: halvo::mail::postfix::PostfixConfigurationError(unable to parse "
                              "/etc/postfix/master.cf: line " + badLine + ")\n";
    EXPECT_EQ(run.status, 1);
    // The comparison is exact on both streams, so nothing else may have been reported before the
    // refusal.
    EXPECT_EQ(run.out, fatal);
    EXPECT_EQ(run.err, fatal);
    EXPECT_EQ(readFile("/etc/postfix/main.cf"), mainCf);
    EXPECT_EQ(readFile("/etc/postfix/master.cf"), masterCf);
    EXPECT_EQ(tableState(), tables);
}

// A restart of Postfix that fails is reported and ends with status 1.
TEST_F(MxinitTest, FailedRestartOfPostfixEndsWithStatusOne)
{
    const std::string script = readFile("/etc/init.d/postfix");
    writeFile("/etc/init.d/postfix", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(::chmod("/etc/init.d/postfix", 0755), 0);
    const Transcript restart = inChild(nullptr, halvo::mail::postfix::restartConfiguredPostfix);
    // Put back right after the run and before the expectations, because TearDown does not cover
    // this file.
    writeFile("/etc/init.d/postfix", script);
    ASSERT_EQ(::chmod("/etc/init.d/postfix", 0755), 0);
    const std::string report = "Service /etc/init.d/postfix failed to restart\n";
    const std::string fatal = "Fatal error: std::runtime_error(unable to restart Postfix)\n";
    EXPECT_EQ(restart.status, 1);
    EXPECT_EQ(restart.err, report + fatal);
    EXPECT_EQ(restart.out, report + fatal);
}

// The closing restart of mxinit in a child, its outputs dropped; the
// child's status is the program's.
pid_t startClosingRestart()
{
    // Unlike inChild this returns while the child still runs, so the test can kill it. The caller
    // has to collect it with waitpid.
    const pid_t child = ::fork();
    if (child == 0) {
        // Only descriptor 1 is redirected. Standard error stays that of the test, so a fatal
        // report from the child shows up in the test's output.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        char name[] = "mxinit";
        char* argv[] = {name, nullptr};
        const int status = halvo::runMain(
            [](int, char**) {
                halvo::mail::postfix::restartConfiguredPostfix();
                return 0;
            },
            1, argv);
        std::fflush(nullptr);
        ::_exit(status);
    }
    return child;
}

// mxinit killed while the init script of its closing restart runs: the
// script goes on in its own session, and the next run's restart waits until
// it has ended before it runs its own, and succeeds. The first restart's
// script stops at its start until the test lets it go.
TEST_F(MxinitTest, ARestartAfterAKillWaitsForTheScriptLeftRunning)
{
    const std::string script = readFile("/etc/init.d/postfix");
    // The genuine script moves to this name, and the wrapper written below under the usual name
    // calls it.
    const std::string real = "/etc/init.d/postfix.mxinit-test";
    const std::string log = "/tmp/mxinit-initd.log", turn = "/tmp/mxinit-initd-turn";
    const std::string entered = "/tmp/mxinit-initd-entered", go = "/tmp/mxinit-initd-go";
    writeFile(real, script);
    ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
    // Two named pipes keep test and script in step: the script writes to "entered" once it has
    // begun, and then blocks reading "go" until the test writes there.
    ASSERT_EQ(::mkfifo(entered.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // This file is a token for one taker. The first script run renames it and so takes the
    // blocking branch; for the second run mv fails and it goes straight on.
    writeFile(turn, "");
    writeFile(log, "");
    // The wrapper logs a begin and an end line around the genuine script. It saves $? in status at
    // once, since the echo that follows would overwrite it, and hands that value back as its own.
    writeFile("/etc/init.d/postfix", "#!/bin/sh\n"
                                     "echo \"$1 begin\" >> " + log + "\n"
                                     "if mv " + turn + " " + turn + ".taken 2>/dev/null; then\n"
                                     "  echo entered > " + entered + "\n"
                                     "  read line < " + go + "\n"
                                     "fi\n" +
                                     real + " \"$@\"; status=$?\n"
                                     "echo \"$1 end\" >> " + log + "\n"
                                     "exit $status\n");
    ASSERT_EQ(::chmod("/etc/init.d/postfix", 0755), 0);

    const pid_t first = startClosingRestart();
    ASSERT_GT(first, 0);
    {
        // Opening a named pipe for reading blocks until a writer opens it, so the test waits here
        // for the first script to start.
        std::ifstream in(entered);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
    }
    // Killed once its script is under way and noted as such.
    ASSERT_TRUE(waitFor([] { return !readFile(SERVICE_ACTIONS_LOCK).empty(); }));
    // SIGKILL cannot be caught, so the first mxinit has no chance to clean up. Its script stays
    // behind, blocked on the "go" pipe.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);

    const pid_t second = startClosingRestart();
    ASSERT_GT(second, 0);
    // The second waits in a poll for the script's end; a second that does
    // not wait ends meanwhile.
    const auto waits = [second] {
        const long call = halvo::testing::waitingSyscall(second);
        // A poll in the C library may enter the kernel through either call, depending on platform
        // and library, so both numbers count.
        return call == SYS_poll || call == SYS_ppoll;
    };
    // Must come before the script is released; otherwise the script could end before the second
    // run has begun to wait, and the test would show nothing.
    const bool ended = postconf_test::endsOrWaits(second, waits, &status);
    // Opening the pipe for writing blocks until the script has it open for reading. The temporary
    // stream is flushed and closed at the end of the statement, which delivers the line.
    std::ofstream(go) << "go\n";
    // If the second child has already ended, its status is in status and there is no child left to
    // wait for.
    if (!ended) {
        ASSERT_EQ(::waitpid(second, &status, 0), second);
    }
    // Done only after the second run has ended, because that run has to go through the wrapper
    // too.
    writeFile("/etc/init.d/postfix", script);
    ASSERT_EQ(::chmod("/etc/init.d/postfix", 0755), 0);
    // The token is removed under the name ".taken" that the first script gave it.
    for (const std::string& path : {real, turn + ".taken", entered, go})
        ::unlink(path.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The order is the proof: two scripts running at once would leave two begin lines in a row.
    EXPECT_EQ("restart begin\nrestart end\nrestart begin\nrestart end\n", readAndRemove(log));
    EXPECT_TRUE(waitFor([] { return processesNamed("/usr/lib/postfix/sbin/master") == 1; }));
    stopPostfix();
}

// Makes one pass, adds a record and a password as an administrator's work would, and takes the
// state after that as the reference. A second pass that rebuilt a table or the password database
// would lose them.
TEST_F(MxinitTest, SecondPassChangesNothingAndKeepsRecordsAndPasswords)
{
    ASSERT_EQ(inChild(nullptr, configureWithPostfixType).status, 0);
    postconf_test::backdateMainCf();
    postmap_test::writeFile("/tmp/mxinit_records", "info@example.com info@example.net\n");
    // With -i postmap reads entries from standard input and adds them to the existing table
    // instead of building it anew; -r lets it replace an existing key without complaint. The shell
    // is there for the redirection.
    ASSERT_EQ(runProgram(CommandSpec("/bin/sh", "-c",
                                     "/usr/sbin/postmap -i -r hash:/var/spool/postfix/halvo/virtual "
                                     "< /tmp/mxinit_records"))
                  .status,
              0);
    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    ASSERT_EQ(auth_db_set_user_password("info", "example.com", "secret", 0), 0);

    const std::string mainCf = readFile("/etc/postfix/main.cf");
    const std::string masterCf = readFile("/etc/postfix/master.cf");
    const std::string tables = tableState();
    // The password database and its key are compared byte for byte, more strictly than the tables,
    // whose records are compared.
    const std::string passwords = readFile(kMapDir + "passwd.db");
    const std::string key = readFile(kMapDir + "passwd_db_key");
    // Makes sure that the added record really is in the reference text; without it the comparison
    // after the second pass would prove little. Key and value are separated by a tab.
    ASSERT_NE(tables.find("info@example.com\tinfo@example.net"), std::string::npos) << tables;

    const Transcript second = inChild(nullptr, configureWithPostfixType);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(readFile("/etc/postfix/main.cf"), mainCf);
    EXPECT_EQ(readFile("/etc/postfix/master.cf"), masterCf);
    EXPECT_EQ(tableState(), tables);
    EXPECT_EQ(readFile(kMapDir + "passwd.db"), passwords);
    EXPECT_EQ(readFile(kMapDir + "passwd_db_key"), key);
    EXPECT_EQ(auth_db_has_user("info", "example.com"), 1);
}

// The panel switched smtps off; user postfix, who owned the maps directory
// on hosts laid out before, then renames a file of its own with another
// smtps command over the disabled file. The next pass must not take that
// line into master.cf.
TEST_F(MxinitTest, SecondPassTakesNoServiceFromADisabledFileOfUserPostfix)
{
    using namespace halvo::mail::postfix;
    const std::string disabled = kMapDir + "master.cf.disabled";
    const std::string planted = "smtps inet n - n - - /tmp/planted\n";
    ASSERT_EQ(inChild(nullptr, configureWithPostfixType).status, 0);
    postconf_test::backdateMainCf();
    // The module list is a single shared instance, so it is loaded and changed in a child, leaving
    // the test process's own copy alone.
    ASSERT_EQ(inChild(nullptr, [] {
                  MasterCfModules& modules = MasterCfModules::instance();
                  modules.load(false);
                  modules.disableModule("smtps", MODULE_INET);
                  modules.save(false);
              }).status,
              0);
    // Confirms that the disabled service was written to this file, so the swap below replaces
    // something a pass would read.
    ASSERT_NE(readFile(disabled).find("smtps"), std::string::npos);
    // Recreates the older layout: with the directory owned by postfix and mode 0770, that user may
    // create and rename entries in it.
    ASSERT_EQ(runProgram(CommandSpec("/bin/chown", "postfix:postfix", kMapDir)).status, 0);
    ASSERT_EQ(::chmod(kMapDir.c_str(), 0770), 0);
    // Renaming over a file needs write permission on the directory, not on the file, so user
    // postfix can replace it. The file that results belongs to postfix, which is what the pass
    // must notice.
    const postmap_test::Run swap = runProgram(
        CommandSpec("/usr/sbin/runuser", "-u", "postfix", "--", "/bin/sh", "-c",
                    "printf 'smtps inet n - n - - /tmp/planted\\n' > " + kMapDir + "mine && mv -f " + kMapDir +
                        "mine " + disabled));
    ASSERT_EQ(swap.status, 0) << swap.err;
    ASSERT_EQ(readFile(disabled), planted);
    // Taken after smtps was disabled, so it is the state without that service that must survive
    // the refused pass.
    const std::string masterCf = readFile("/etc/postfix/master.cf");

    const Transcript second = inChild(nullptr, configureWithPostfixType);
    const std::string refused =
        "Fatal error: halvo::mail::FSError(untrusted file: not owned by root: Operation not permitted: \"" + disabled + "\")\n";
    // The pass ends with an error instead of skipping the file and going on.
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, refused);
    EXPECT_EQ(readFile("/etc/postfix/master.cf"), masterCf);
    EXPECT_EQ(readFile(disabled), planted);

    // The directory outlives the test and TearDown does not touch it, so owner, mode and the
    // planted file are put right here.
    ASSERT_EQ(runProgram(CommandSpec("/bin/chown", "root:root", kMapDir)).status, 0);
    ASSERT_EQ(::chmod(kMapDir.c_str(), 0755), 0);
    ::unlink(disabled.c_str());
}

// Each case sets parameters as an administrator might have left them, runs a pass and compares
// what became of them.
TEST_F(MxinitTest, ParametersThatWereThereAreAdjustedAsThePanelNeedsThem)
{
    const struct {
        const char* title;
        std::vector<std::pair<std::string, std::string>> before;
        // The message limit may not exceed the mailbox limit: 900 against 500 becomes 500, while
        // 200 stays. A limit of 0 means unlimited and so exceeds a mailbox limit of 20480000; it
        // becomes 10240000, Postfix's default, which fits.
        std::vector<std::pair<std::string, std::string>> after;
        // Whether the host name must be a key in the virtual table. It must not be when the host
        // name is localhost.localdomain itself.
        bool hostAlias;
    } cases[] = {
        {"one blank-separated destination, old milter, message limit above the mailbox limit",
         {{"mydestination", "localhost localhost.localdomain"},
          {"smtpd_milters", "inet:localhost:12768, inet:127.0.0.1:12768"},
          {"non_smtpd_milters", "inet:localhost:12768"},
          {"mailbox_size_limit", "500"},
          {"message_size_limit", "900"}},
         {{"mydestination", "localhost localhost.localdomain, localhost, localhost.localdomain"},
          {"smtpd_milters", ", inet:127.0.0.1:12768"},
          {"non_smtpd_milters", "inet:127.0.0.1:12768"},
          {"message_size_limit", "500"}},
         true},
        {"a localhost host name, message limit within the mailbox limit",
         {{"myhostname", "localhost.localdomain"},
          {"mydestination", "$myhostname, localhost"},
          {"mailbox_size_limit", "500"},
          {"message_size_limit", "200"}},
         {{"mydestination", "$myhostname, localhost"}, {"message_size_limit", "200"}},
         false},
        // (Postfix's own tools refuse a limit that is no number, so the pass
        // stops at the first table then.)
        {"empty destinations, unlimited messages within a mailbox limit above the default",
         {{"mydestination", ""}, {"mailbox_size_limit", "20480000"}, {"message_size_limit", "0"}},
         {{"mydestination", "localhost, localhost.localdomain"}, {"message_size_limit", "10240000"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Used as a reset to the stock files, so that parameters set by one case do not reach the
        // next.
        TearDown();
        for (const auto& parameter : c.before)
            setParameter(parameter.first, parameter.second);
        ::unlink((kMapDir + "virtual.db").c_str());
        // With virtual.db gone the pass builds the table anew, so a host alias found below comes
        // from this case and not from an earlier one.
        const Transcript run = inChild(nullptr, configureWithPostfixType);
        ASSERT_EQ(run.status, 0) << run.err;
        postconf_test::backdateMainCf();
        const std::map<std::string, std::string> parameters = explicitParameters();
        for (const auto& parameter : c.after)
            EXPECT_EQ(parameters.at(parameter.first), parameter.second) << parameter.first;
        // The second case sets myhostname itself. The others count on the stock main.cf setting
        // it, as an absent parameter would give an empty key.
        const std::string host = parameters.count("myhostname") ? parameters.at("myhostname") : "";
        EXPECT_EQ(postmap_test::query("hash:/var/spool/postfix/halvo/virtual", host), c.hostAlias ? "1\n" : "(none)")
            << host;
    }
}

// Sets alias_maps for each case, runs the re-index step alone and looks at which files it made.
TEST_F(MxinitTest, SystemAliasMapsOfIndexedTypesAreReindexed)
{
    using halvo::mail::postfix::AliasMapChecker;
    using halvo::mail::postfix::reindexAliasMaps;
    // For an indexed type a missing source file is created along with its ".db". An entry without
    // a type takes defaultType, so /etc/mxinit-b is built under "hash" while /etc/mxinit-c is left
    // alone under "nis". Type names are case-sensitive, so "HASH:" is passed over, and so is an
    // empty entry before a comma. Each case has its own path, so files from one cannot satisfy
    // another.
    const struct {
        const char* aliasMaps;
        const char* defaultType;
        std::vector<std::string> made;
        std::vector<std::string> notMade;
    } cases[] = {
        {"hash:/etc/mxinit-a, nis:mail.aliases", "hash", {"/etc/mxinit-a", "/etc/mxinit-a.db"}, {}},
        {"/etc/mxinit-b", "hash", {"/etc/mxinit-b", "/etc/mxinit-b.db"}, {}},
        {"/etc/mxinit-c", "nis", {}, {"/etc/mxinit-c", "/etc/mxinit-c.db"}},
        {"HASH:/etc/mxinit-d", "hash", {}, {"/etc/mxinit-d", "/etc/mxinit-d.db"}},
        {"", "hash", {}, {}},
        // The panel's own table is built by postmap, never by postalias.
        {" , hash:/var/spool/postfix/halvo/aliases", "hash", {}, {"/var/spool/postfix/halvo/aliases"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aliasMaps);
        setParameter("alias_maps", c.aliasMaps);
        AliasMapChecker checker(c.defaultType);
        reindexAliasMaps("/etc/postfix/main.cf", "alias_maps", checker);
        for (const std::string& path : c.made)
            EXPECT_TRUE(exists(path)) << path;
        for (const std::string& path : c.notMade)
            EXPECT_FALSE(exists(path)) << path;
    }
    // A type that needs no index still counts as a success, so true does not mean that something
    // was rebuilt.
    EXPECT_TRUE(AliasMapChecker("hash").checkEntry("nis:mail.aliases"));

    // The directory does not exist, so neither the source file nor its index can be made.
    setParameter("alias_maps", "hash:/nonexistent/aliases");
    AliasMapChecker checker("hash");
    try {
        reindexAliasMaps("/etc/postfix/main.cf", "alias_maps", checker);
        ADD_FAILURE() << "no failure";
    } catch (const halvo::SystemError& e) {
        // rfind with position 0 tests for a prefix; the system's own error text behind it may
        // vary.
        EXPECT_EQ(std::string(e.what()).rfind("unable to re-index system alias map", 0), 0u) << e.what();
    }
}

// Appends the setting to oxa.conf in several spellings and asks for the protocols each time. The
// file is outside what TearDown restores, so the test writes the original text back at the end.
TEST_F(MxinitTest, InetProtocolsLeaveIPv6OutWhenTheConfigurationDisablesIt)
{
    const std::string conf = readFile("/etc/oxa/oxa.conf");
    // Each call uses a fresh child, so no answer can be carried over from an earlier setting, and
    // both functions are checked through one text such as "ipv4 disabled".
    const auto protocols = [] {
        return inChild(nullptr, [] {
            std::cout << halvo::mail::postfix::detectInetProtocols() << (halvo::mail::postfix::ipv6_disabled() ? " disabled" : "")
                      << std::flush;
        });
    };
    const Transcript both = protocols();
    // Requires a sandbox whose kernel supports both families.
    EXPECT_EQ(both.out, "all");
    EXPECT_EQ(both.err, "");
    for (const char* value : {"TRUE", "true", "True"}) {
        writeFile("/etc/oxa/oxa.conf", conf + "IPv6_DISABLED\t" + value + "\n");
        const Transcript ipv4 = protocols();
        EXPECT_EQ(ipv4.out, "ipv4 disabled") << value;
        // Leaving IPv6 out by configuration is silent, unlike the lack of kernel support, which is
        // reported on standard error.
        EXPECT_EQ(ipv4.err, "") << value;
    }
    // Only the word "true", in any of the letter cases tried above, disables IPv6; "yes" has no
    // effect.
    writeFile("/etc/oxa/oxa.conf", conf + "IPv6_DISABLED\tyes\n");
    EXPECT_EQ(protocols().out, "all");
    writeFile("/etc/oxa/oxa.conf", conf);
}

// Makes socket() of the families fail with EAFNOSUPPORT in this process, as
// on a kernel without them.
void refuseFamilies(const std::vector<int>& families)
{
    // The filter loads the system call number and, unless it is socket, jumps over the family
    // checks to the allowing return. With two families there are seven instructions, 0 to 6: the
    // jump at 1 skips three and lands on 5. Offsets are eight bits wide, which limits the list to
    // 254 families.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, static_cast<unsigned char>(families.size() + 1)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
    };
    // A match must land on the last instruction, so the distance shrinks by one per entry. With
    // two families the check at 3 skips two and the check at 4 skips one, both reaching 6. No
    // match falls through to the next check and at last to the allowing return.
    for (size_t i = 0; i < families.size(); ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(families[i]),
                                   static_cast<unsigned char>(families.size() - i), 0));
    // The order of the two returns is fixed by the jump distances above: first allow, then refuse.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // The call is not carried out; the caller sees -1 with errno EAFNOSUPPORT, carried in the low
    // 16 bits of the return value.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)));
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    // The first prctl must precede the second, as a process without CAP_SYS_ADMIN may install a
    // filter only with no-new-privileges set. The kernel copies the filter, so the local vector
    // may go away, but the filter stays for the life of the process; call this only in a child.
    // Status 99 marks a failed setup.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
        std::_Exit(99);
}

TEST_F(MxinitTest, InetProtocolsLeaveOutWhatTheKernelDoesNotSupport)
{
    const std::string ipv6Line = "skip IPv6 configuring - not supported by OS\n";
    const std::string ipv4Line = "skip IPv4 configuring - not supported by OS\n";
    // With neither family available the answer is "all" again and not an empty value, and both
    // lines are printed, IPv6 first.
    const struct {
        std::vector<int> refused;
        const char* protocols;
        std::string lines;
    } cases[] = {
        {{AF_INET6}, "ipv4", ipv6Line},
        {{AF_INET}, "ipv6", ipv4Line},
        {{AF_INET, AF_INET6}, "all", ipv6Line + ipv4Line},
    };
    for (const auto& c : cases) {
        const Transcript run = inChild(nullptr, [&c] {
            // Has to come before the detection, which must already find the sockets refused.
            refuseFamilies(c.refused);
            std::cout << halvo::mail::postfix::detectInetProtocols() << std::flush;
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.protocols);
        EXPECT_EQ(run.err, c.lines);
    }
}

}  // namespace
