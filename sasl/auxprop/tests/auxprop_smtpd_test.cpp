// libhalvoauxprop under the real Postfix smtpd: the install step puts the
// plug-in into the sandbox's SASL plug-in directory, passwd.db is made by the
// library's writers at the plug-in's fixed location, and the Postfix master
// runs in the sandbox's own network namespace. No program of the system
// writes a SASL configuration, so the test writes smtpd's own,
// /etc/postfix/sasl/smtpd.conf, with the lines an administrator would:
//     pwcheck_method: auxprop
//     auxprop_plugin: halvo
//     mech_list: PLAIN LOGIN
// smtpd loads the plug-in (which reads the key) before it gives up root, and
// opens passwd.db at each authentication. Its services run outside a chroot,
// as the panel's master.cf records have them, so it sees passwd.db at the
// plug-in's path; a second smtpd, chrooted as in Debian's stock master.cf,
// looks for it below /var/spool/postfix. swaks asks both on loopback; every
// wait is for an answer, with a bound.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/authdb/auth_db.h"
#include "tests/support/ProgramRun.h"

namespace {

using halvo::testing::ProgramRun;
using halvo::testing::runProgram;

const char kInstalledPlugin[] = HALVO_SASL_SYSTEM_PLUGIN_DIR "/libhalvoauxprop.so";
const char kChrootedService[] = "127.0.0.1:2525";
// passwd.db's directory as the chrooted smtpd sees the plug-in's path.
const char kChrootedDatabaseDir[] = "/var/spool/postfix/var/spool/postfix/halvo";

double now()
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return clock.tv_sec + clock.tv_nsec / 1e9;
}

std::string transcript(const ProgramRun &run)
{
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// smtpd's final reply to the AUTH dialogue as swaks shows it ("<-  " for a
// success, "<** " for a failure), or the whole transcript when the dialogue
// got no such reply.
std::string authReply(const std::string &mechanism, const std::string &user, const std::string &password,
                      const std::string &server = "127.0.0.1")
{
    const ProgramRun run =
        runProgram("/usr/bin/swaks", {"--server", server, "--quit-after", "AUTH", "--auth", mechanism,
                                      "--auth-user", user, "--auth-password", password});
    for (const std::string &line : lines_of(run.out + run.err)) {
        if (line.compare(0, 8, "<-  235 ") == 0 || line.compare(0, 5, "<** 4") == 0 ||
            line.compare(0, 5, "<** 5") == 0)
            return line;
    }
    return transcript(run);
}

// Whether smtpd offers AUTH with both mechanisms.
bool offersAuth(const std::string &server = "127.0.0.1")
{
    const ProgramRun run = runProgram("/usr/bin/swaks", {"--server", server, "--quit-after", "EHLO"});
    return run.out.find("250-AUTH PLAIN LOGIN") != std::string::npos ||
           run.out.find("250 AUTH PLAIN LOGIN") != std::string::npos;
}

class SmtpdWithAuxprop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The install step, as the package runs it.
        const ProgramRun install =
            runProgram(HALVO_CMAKE_COMMAND, {"--install", HALVO_BUILD_DIR, "--component", "halvo-sasl-plugin"});
        ASSERT_EQ(install.status, 0) << transcript(install);
        struct stat installed;
        ASSERT_EQ(stat(kInstalledPlugin, &installed), 0) << transcript(install);

        auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
        ASSERT_EQ(auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL), 0);
        ASSERT_EQ(auth_db_set_user_password("info", "example.com", "secret", 0), 0);
        ASSERT_EQ(auth_db_set_user_password("off", "example.com", "secret", AUTH_USER_DISABLED), 0);
        ASSERT_EQ(auth_db_set_user_password("info", "disabled.example", "secret", AUTH_DOMAIN_DISABLED), 0);

        ASSERT_EQ(mkdir("/etc/postfix/sasl", 0755) == 0 || errno == EEXIST, true);
        std::ofstream("/etc/postfix/sasl/smtpd.conf")
            << "pwcheck_method: auxprop\nauxprop_plugin: halvo\nmech_list: PLAIN LOGIN\n";

        const std::vector<std::string> parameters = {
            "inet_interfaces = loopback-only",
            "inet_protocols = ipv4",
            "smtpd_sasl_auth_enable = yes",
            "smtpd_sasl_type = cyrus",
            "smtpd_sasl_path = smtpd",
            "cyrus_sasl_config_path = /etc/postfix/sasl",
            "smtpd_tls_security_level = none",
        };
        for (const std::string &parameter : parameters)
            ASSERT_EQ(transcript(runProgram("/usr/sbin/postconf", {"-e", parameter})), transcript({0, "", ""}));
        ASSERT_EQ(transcript(runProgram("/usr/sbin/postconf", {"-F", "*/*/chroot = n"})), transcript({0, "", ""}));
        // Beside it an smtpd as Debian's stock record runs it, in the chroot
        // /var/spool/postfix.
        ASSERT_EQ(transcript(runProgram("/usr/sbin/postconf",
                                        {"-M", std::string(kChrootedService) + "/inet=" + kChrootedService +
                                                   " inet n - y - - smtpd"})),
                  transcript({0, "", ""}));
        ASSERT_EQ(runProgram("/usr/sbin/postfix", {"check"}).status, 0);
        const ProgramRun start = runProgram("/usr/sbin/postfix", {"start"});
        ASSERT_EQ(start.status, 0) << transcript(start);
        const double end = now() + 20;
        while (!(offersAuth() && offersAuth(kChrootedService)) && now() < end)
            usleep(100000);
        ASSERT_TRUE(offersAuth()) << "smtpd offers AUTH PLAIN LOGIN within 20 s";
        ASSERT_TRUE(offersAuth(kChrootedService)) << "the chrooted smtpd offers AUTH PLAIN LOGIN within 20 s";
    }

    static void TearDownTestSuite() { runProgram("/usr/sbin/postfix", {"stop"}); }
};

struct AuthCase {
    const char *mechanism;
    const char *user;
    const char *password;
    const char *reply;
};

const char kAccepted[] = "<-  235 2.7.0 Authentication successful";
// smtpd tells a client no more than this, whatever the SASL library's reason
// (a wrong password, or no password served for the user).
const char kRefused[] = "<** 535 5.7.8 Error: authentication failed: authentication failure";

TEST_F(SmtpdWithAuxprop, PlainAndLoginAcceptOnlyTheRightPasswordOfAnEnabledUser)
{
    const AuthCase cases[] = {
        {"PLAIN", "info@example.com", "secret", kAccepted},
        {"PLAIN", "info@example.com", "wrong", kRefused},
        {"PLAIN", "off@example.com", "secret", kRefused},
        {"PLAIN", "info@disabled.example", "secret", kRefused},
        {"LOGIN", "info@example.com", "secret", kAccepted},
        {"LOGIN", "info@example.com", "wrong", kRefused},
        {"LOGIN", "off@example.com", "secret", kRefused},
        {"LOGIN", "info@disabled.example", "secret", kRefused},
    };
    for (const AuthCase &c : cases)
        EXPECT_EQ(authReply(c.mechanism, c.user, c.password), c.reply)
            << c.mechanism << " " << c.user << " / " << c.password;
}

// The chrooted smtpd looks for passwd.db below its chroot: without it there
// the lookup fails (SASL_FAIL) and smtpd answers with a temporary failure;
// with the database's directory bound to where the
// chrooted smtpd sees the plug-in's path, it authenticates as the other one.
TEST_F(SmtpdWithAuxprop, ChrootedSmtpdNeedsPasswdDbInsideItsChroot)
{
    EXPECT_EQ(authReply("PLAIN", "info@example.com", "secret", kChrootedService),
              "<** 454 4.7.0 Temporary authentication failure: generic failure");

    const ProgramRun made = runProgram("/usr/bin/mkdir", {"-p", kChrootedDatabaseDir});
    ASSERT_EQ(made.status, 0) << transcript(made);
    const ProgramRun bound =
        runProgram("/usr/bin/mount", {"--bind", "/var/spool/postfix/halvo", kChrootedDatabaseDir});
    ASSERT_EQ(bound.status, 0) << transcript(bound);
    EXPECT_EQ(authReply("PLAIN", "info@example.com", "secret", kChrootedService), kAccepted);
    EXPECT_EQ(authReply("LOGIN", "info@example.com", "secret", kChrootedService), kAccepted);
    EXPECT_EQ(authReply("PLAIN", "info@example.com", "wrong", kChrootedService), kRefused);
    EXPECT_EQ(authReply("LOGIN", "info@disabled.example", "secret", kChrootedService), kRefused);
    runProgram("/usr/bin/umount", {kChrootedDatabaseDir});
}

}  // namespace
