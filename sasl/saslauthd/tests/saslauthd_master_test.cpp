// halvo_saslauthd under the real Postfix master, in the sandbox's own
// network: the daemon installed in daemon_directory, the master.cf service
// record of the initial configuration ("halvo_saslauthd unix y y n - 1
// halvo_saslauthd status=5 listen=6 dbpath=..."), SMTP authentication on in
// main.cf, and the SASL configuration of smtpd pointing at the service's
// socket as the chrooted smtpd of Debian's master.cf sees it. swaks then
// authenticates against smtpd on loopback: 235 for the right password, 535
// for a wrong one, and the master has started the daemon for it.

#include <sys/stat.h>

#include <sstream>

#include "sasl/saslauthd/tests/saslauthd_support.h"

namespace {

using namespace saslauthd_test;

const std::string kDaemonDirectory = "/usr/lib/postfix/sbin";
const std::string kServiceRecord =
    "halvo_saslauthd unix y y n - 1 halvo_saslauthd status=5 listen=6 dbpath=/var/spool/postfix/halvo/passwd.db\n";
// smtpd runs chrooted in /var/spool/postfix (Debian's master.cf), where the
// private service socket is /private/halvo_saslauthd.
const std::string kSmtpdSaslConf =
    "pwcheck_method: saslauthd\n"
    "saslauthd_path: /private/halvo_saslauthd\n"
    "mech_list: PLAIN LOGIN\n";

void writeFile(const std::string &path, const std::string &text, bool append = false)
{
    std::ofstream file(path, append ? std::ios::app : std::ios::trunc);
    file << text;
}

std::string transcript(const Run &run)
{
    return "status " + std::to_string(run.status) + "\n" + run.out;
}

// smtpd's answer to swaks's AUTH, as swaks shows it ("<-  235 ..." or
// "<** 535 ..."), and swaks's status; no answer line when the dialogue
// did not get that far.
std::string authenticate(const std::string &user, const std::string &password)
{
    const Run run = runProgram({"/usr/bin/swaks", "--server", "127.0.0.1", "--port", "25", "--auth", "PLAIN",
                                "--auth-user", user, "--auth-password", password, "--quit-after", "AUTH",
                                "--timeout", "20"});
    std::string reply;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > 8 && line[0] == '<' && (line.compare(4, 4, "235 ") == 0 || line.compare(4, 4, "535 ") == 0))
            reply = line;
    return std::to_string(run.status) + " " + reply;
}

// Lines of any halvo_saslauthd process (any pid) containing part.
std::vector<std::string> anyDaemonLines(const std::string &part)
{
    std::vector<std::string> found;
    std::ifstream file(syslogPath());
    std::string line;
    while (std::getline(file, line)) {
        const size_t at = line.find(" halvo_saslauthd[");
        if (at == std::string::npos)
            continue;
        const size_t text = line.find("]: ", at);
        if (text != std::string::npos && line.find(part, text) != std::string::npos)
            found.push_back(line.substr(text + 3));
    }
    return found;
}

const std::string kServiceSocket = "/var/spool/postfix/private/halvo_saslauthd";

// Postfix configured once for the tests (the daemon installed, its service
// record, SMTP authentication through it); each test starts and stops the
// master.
class SaslauthdUnderMaster : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(nullptr, std::getenv("HALVO_SANDBOX")) << "run inside tests/sandbox/run --net --syslog";
        seedDatabase();

        // Installed by the install step where the master runs its services from.
        const saslauthd_test::Run installed =
            runProgram({HALVO_CMAKE, "--install", HALVO_BUILD_DIR, "--component", "saslauthd"});
        ASSERT_EQ(0, installed.status) << installed.out;
        ASSERT_EQ(0, access((kDaemonDirectory + "/halvo_saslauthd").c_str(), X_OK));
        writeFile("/etc/postfix/master.cf", kServiceRecord, true);
        mkdir("/etc/postfix/sasl", 0755);
        writeFile("/etc/postfix/sasl/smtpd.conf", kSmtpdSaslConf);
        for (const char *parameter :
             {"inet_interfaces=loopback-only", "inet_protocols=ipv4", "smtpd_sasl_auth_enable=yes",
              "smtpd_sasl_type=cyrus", "smtpd_sasl_path=smtpd", "smtpd_tls_security_level=none",
              "smtpd_sasl_security_options=noanonymous"})
            ASSERT_EQ("status 0\n", transcript(runProgram({"/usr/sbin/postconf", "-e", parameter}))) << parameter;
        ASSERT_EQ("status 0\n", transcript(runProgram({"/usr/sbin/postfix", "check"})));
    }

    // Starts Postfix, its command put after `prefix` (a limit, say), and
    // waits for the service socket.
    void startPostfix(std::vector<std::string> prefix = {})
    {
        prefix.insert(prefix.end(), {"/usr/sbin/postfix", "start"});
        const saslauthd_test::Run started = runProgram(prefix);
        ASSERT_EQ(0, started.status) << started.out;
        started_ = true;
        ASSERT_TRUE(waitFor([] { return connectTo(kServiceSocket) >= 0; }, 20))
            << "the master did not open the service socket";
    }

    void TearDown() override
    {
        if (started_)
            runProgram({"/usr/sbin/postfix", "stop"});
    }

private:
    bool started_ = false;
};

TEST_F(SaslauthdUnderMaster, SmtpAuthGets235ForTheRightPasswordAnd535ForAWrongOne)
{
    startPostfix();

    EXPECT_EQ("0 <-  235 2.7.0 Authentication successful", authenticate("alice@example.com", "secret"));
    EXPECT_EQ("28 <** 535 5.7.8 Error: authentication failed: authentication failure",
              authenticate("alice@example.com", "wrong"));
    EXPECT_EQ("0 <-  235 2.7.0 Authentication successful", authenticate("bob@example.com", "hunter2"));
    EXPECT_EQ("28 <** 535 5.7.8 Error: authentication failed: authentication failure",
              authenticate("dave@disabled.test", "secret"));

    // The master started the daemon with its own words and the record's.
    EXPECT_TRUE(waitFor([] { return !anyDaemonLines("listen=6, status=5").empty(); }));
    const std::vector<std::string> started = anyDaemonLines("listen=6, status=5");
    ASSERT_FALSE(started.empty());
    EXPECT_EQ("listen=6, status=5, dbpath='/var/spool/postfix/halvo/passwd.db', "
              "keypath='/var/spool/postfix/halvo/passwd_db_key', chroot=0, unprivileged=1",
              started.front());
    // The daemon logs the refusal before it answers, but the line reaches
    // the log file only once the syslog catcher has written it.
    EXPECT_TRUE(waitFor([] { return !anyDaemonLines("user 'alice@example.com'").empty(); }));
    EXPECT_EQ(std::vector<std::string>{"failed mail authenticatication attempt for user 'alice@example.com' "
                                       "(password len=5)"},
              anyDaemonLines("user 'alice@example.com'"));
}

TEST_F(SaslauthdUnderMaster, AFullDescriptorTableDoesNotEndTheDaemonAndSmtpAuthStillWorks)
{
    // The master and what it starts get 256 descriptors; 400 idle clients
    // of the service run the daemon out of them.
    startPostfix({"/usr/bin/prlimit", "--nofile=256:256"});
    // The master starts the daemon for the first client.
    EXPECT_EQ("0 <-  235 2.7.0 Authentication successful", authenticate("alice@example.com", "secret"));
    const std::vector<int> idle = connectIdleClients(kServiceSocket, 400);
    EXPECT_EQ(400u, idle.size());
    EXPECT_TRUE(waitFor([] { return !anyDaemonLines("closed to make room").empty(); }, 60));
    EXPECT_EQ("0 <-  235 2.7.0 Authentication successful", authenticate("alice@example.com", "secret"));
    EXPECT_EQ("28 <** 535 5.7.8 Error: authentication failed: authentication failure",
              authenticate("alice@example.com", "wrong"));
    EXPECT_EQ("0 <-  235 2.7.0 Authentication successful", authenticate("bob@example.com", "hunter2"));
    for (const int descriptor : idle)
        close(descriptor);
    EXPECT_EQ(std::vector<std::string>{}, anyDaemonLines("server fatal error"));
}

}  // namespace
