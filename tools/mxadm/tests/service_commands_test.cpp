// The service commands of the real mxadm in the sandbox: master.cf and its
// disabled twin after each command, the service actions in their order
// (stand-in init scripts; Debian's own script for Postfix behind a logging
// wrapper), the status lines, and a real Postfix master that is reloaded
// only when master.cf was written while it ran: the ports it listens on in
// the sandbox's private network show what it has read.

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ServiceSandbox.h"
#include "tests/support/golden.h"

namespace {

using namespace service_sandbox;
using halvo::testing::golden;

const std::string kCourierScript = "/etc/init.d/courier-imapd";

class ServiceCommandsTest : public ServiceCommandTest {
protected:
    static void SetUpTestSuite() { ServiceCommandTest::SetUpTestSuite(HALVO_MXADM, {kCourierScript}); }
};

// One sequence from a stopped Postfix: each step starts from the state the
// step before left.
TEST_F(ServiceCommandsTest, ComponentAndShortCommandsSwitchServicesAndReloadOnlyARunningMaster)
{
    const std::string debian = debianMasterCf();
    const std::string noSmtp = without(debian, kSmtpLine);
    const std::string reloadFailed = "Service /etc/init.d/postfix failed to reload\n";
    const std::string allStopped =
        "mta is stopped\npop3 is stopped\npop3s is stopped\nimap is stopped\nimaps is stopped\n"
        "milter is stopped\n";
    // A service switched off and on again comes back at the end of the file,
    // after a blank line when the file ended with a line feed; the blank
    // lines it leaves stay, and in the disabled file the empty lines of its
    // last services stand before every entry that arrives later.
    const std::string allOn = noSmtp + kSmtpsLine + "\n" + kSmtpLine + "\n" + kSubmissionLine;
    const std::string submissionOnly = noSmtp + "\n\n" + kSubmissionLine;
    const std::string offAgain = "\n\n\n\n\n\n" + kSmtpLine + kSmtpsLine;
    const std::vector<Step> steps = {
        // smtp is on already; smtps and submission are added. The master did
        // not run when master.cf was written: started, not reloaded.
        {{"--start-service"},
         {0, "", "", "postfix start\ncourier-imapd start\nkx-remote start\n",
          debian + kSmtpsLine + kSubmissionLine, "(none)", true, "25 465 587"}},
        {{"--stop-service", "--mail-component=smtp"},
         {0, "", "", "postfix reload\n", noSmtp + kSmtpsLine + kSubmissionLine, kSmtpLine, true,
          "465 587"}},
        // Nothing to change: no write, no reload.
        {{"--stop-service", "--mail-component=smtp"},
         {0, "", "", "", noSmtp + kSmtpsLine + kSubmissionLine, kSmtpLine, true, "465 587"}},
        // One status query of courier-imapd answers for both, pop3 first.
        {{"--status-service", "--mail-component=imap", "--mail-component=pop3", "--mail-component=mta"},
         {0, "mta is running\npop3 is running\nimap is running\n", "", "courier-imapd status\n",
          noSmtp + kSmtpsLine + kSubmissionLine, kSmtpLine, true, "465 587"}},
        {{"--status-service", "--mail-component=smtp", "--mail-component=submission"},
         {0, "", "", "", noSmtp + kSmtpsLine + kSubmissionLine, kSmtpLine, true, "465 587"}},
        // Further words of a short command are ignored. smtp moves back to
        // the end of master.cf with its own text; the disabled file keeps
        // the empty line of its last service.
        {{"-p", "--mail-component=mta", "extra"},
         {0, "", "", "postfix reload\n", noSmtp + kSmtpsLine + kSubmissionLine + "\n" + kSmtpLine, "\n",
          true, "25 465 587"}},
        {{"-b"},
         {0, "", "", "postfix reload\n", noSmtp + kSmtpsLine + "\n" + kSmtpLine, "\n\n" + kSubmissionLine,
          true, "25 465"}},
        {{"--restart-service", "--mail-component=submission", "--mail-component=milter"},
         {0, "", "", "postfix reload\nkx-remote restart\n", allOn, "\n\n\n", true, "25 465 587"}},
        {{"--reload-service", "--mail-component=milter", "--mail-component=smtps"},
         {0, "", "", "", allOn, "\n\n\n", true, "25 465 587"}},
        {{"--reload-service"},
         {0, "", "", "postfix reload\ncourier-imapd reload\n", allOn, "\n\n\n", true, "25 465 587"}},
        // With mta selected the master is stopped instead of reloaded.
        {{"--stop-service"},
         {0, "", "", "postfix stop\ncourier-imapd stop\nkx-remote stop\n", noSmtp,
          "\n\n\n\n" + kSmtpLine + kSmtpsLine + kSubmissionLine, false, ""}},
        {{"--status-service"},
         {0, allStopped, "", "courier-imapd status\nkx-remote status\n", noSmtp,
          "\n\n\n\n" + kSmtpLine + kSmtpsLine + kSubmissionLine, false, ""}},
        // master.cf written, but no master to reload.
        {{"--restart-service", "--mail-component=smtps"},
         {0, "", "", "", noSmtp + "\n" + kSmtpsLine, "\n\n\n\n" + kSmtpLine + kSubmissionLine, false, ""}},
        // The message-submission commands reload whenever master.cf was
        // written; the failed reload does not change the exit status.
        {{"-a"},
         {0, reloadFailed, reloadFailed, "postfix reload\n", noSmtp + "\n" + kSmtpsLine + "\n" + kSubmissionLine,
          "\n\n\n\n" + kSmtpLine, false, ""}},
        {{"--start-service", "--mail-component=mta", "--mail-component=smtp"},
         {0, "", "", "postfix start\n",
          noSmtp + "\n" + kSmtpsLine + "\n" + kSubmissionLine + "\n" + kSmtpLine, "\n\n\n\n\n", true,
          "25 465 587"}},
        {{"-o"},
         {0, "", "", "postfix reload\n", submissionOnly, offAgain, true, "587"}},
        {{"-s", "more", "words"}, {0, "is running\n", "", "", submissionOnly, offAgain, true, "587"}},
        {{"--stop-service", "--mail-component=mta"},
         {0, "", "", "postfix stop\n", submissionOnly, offAgain, false, ""}},
        {{"-l"}, {0, "", "", "postfix start\n", submissionOnly, offAgain, true, "587"}},
        {{"-m"}, {0, "", "", "postfix stop\n", submissionOnly, offAgain, false, ""}},
        {{"--status-smtpd"}, {0, "is stopped\n", "", "", submissionOnly, offAgain, false, ""}},
    };
    expectSteps(steps);
}

// The real postconf reads the services the commands wrote.
TEST_F(ServiceCommandsTest, PostconfReadsTheWrittenServices)
{
    ASSERT_EQ(0, halvo::testing::runProgram(HALVO_MXADM, {"--start-service", "--mail-component=smtps",
                                                         "--mail-component=submission"})
                     .status);
    EXPECT_EQ("smtps      inet  n       -       n       -       -       smtpd -o smtpd_tls_wrappermode=yes\n"
              "(stderr: )",
              postconfService("smtps/inet"));
    EXPECT_EQ("submission inet  n       -       n       -       -       smtpd -o smtpd_enforce_tls=yes "
              "-o smtpd_tls_security_level=encrypt -o smtpd_sasl_auth_enable=yes "
              "-o smtpd_client_restrictions=permit_sasl_authenticated,reject -o smtpd_sender_restrictions= "
              "-o smtpd_recipient_restrictions=permit_mynetworks,permit_sasl_authenticated,"
              "reject_unauth_destination\n(stderr: )",
              postconfService("submission/inet"));
}

// Failures, refusals and the configuration switch, each from Debian's
// master.cf and a stopped Postfix.
TEST_F(ServiceCommandsTest, FailuresRefusalsAndNoRestartDaemon)
{
    const std::string debian = debianMasterCf();
    const std::string courierFailed = "Service /etc/init.d/courier-imapd failed to start\n";
    const std::string failingCourier = "#!/bin/sh\necho \"courier-imapd $*\" >> " + initdLog() + "\nexit 1\n";
    const std::string unparsable = "smtp inet n\n";
    // postconf, asked for the configuration directory, refuses it first.
    const std::string parseError = "Fatal error: halvo::mail::postfix::PostfixConfigurationError("
                                   "/usr/sbin/postconf: fatal: file /etc/postfix/master.cf: line 1: "
                                   "bad field count\n)\n";
    const std::string badComponent = "the argument ('unknown component bogus') for option '--mail-component' is invalid\n";
    const std::string stopHelp = golden("stop-service-help.txt");
    const std::vector<Case> cases = {
        // The other components are still handled.
        {"a failing init script",
         [&] { write_file(kCourierScript, failingCourier); },
         {"--start-service", "--mail-component=imap", "--mail-component=milter"},
         {1, courierFailed, courierFailed, "courier-imapd start\nkx-remote start\n", debian, "(none)", false,
          ""}},
        {"a short command passes the action's result on",
         [&] { write_file(kCourierScript, failingCourier); },
         {"-i"},
         {255, courierFailed, courierFailed, "courier-imapd start\n", debian, "(none)", false, ""}},
        {"a master.cf that cannot be read ends the command",
         [&] { write_file(kMasterCf, unparsable); },
         {"--start-service"},
         {1, parseError, parseError, "", unparsable, "(none)", false, ""}},
        {"no init script runs with NO_RESTART_DAEMON",
         [&] { write_file(kOxaConf, originalOxaConf() + "NO_RESTART_DAEMON 1\n"); },
         {"--stop-service", "--mail-component=smtp", "--mail-component=pop3", "--mail-component=milter"},
         {0, "", "", "", without(debian, kSmtpLine), kSmtpLine, false, ""}},
        {"an unknown component changes nothing",
         [] {},
         {"--stop-service", "--mail-component=smtp", "--mail-component=bogus"},
         {1, badComponent + stopHelp, badComponent, "", debian, "(none)", false, ""}},
    };
    expectCases(cases);
}

// Restarts asked for at once are taken in turn: each one succeeds, and
// Postfix runs at the end.
TEST_F(ServiceCommandsTest, RestartsAtOnceAllSucceed)
{
    ASSERT_TRUE(startMaster());
    write_file(initdLog(), "");
    std::vector<pid_t> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(halvo::testing::startProgram(HALVO_MXADM, {"--restart-service", "--mail-component=mta"}));
    for (const pid_t pid : runs)
        EXPECT_EQ(0, halvo::testing::exitStatusOf(pid));
    EXPECT_EQ("postfix restart\npostfix restart\npostfix restart\n", read_file(initdLog()));
    EXPECT_TRUE(masterRuns());
}

}  // namespace