// mxadm-service in the sandbox: master.cf and its disabled twin after each
// command, the init-script calls in their order (stand-ins for the five
// Courier services and kx-remote; Debian's own script for Postfix behind a
// logging wrapper), the status lines, and a real Postfix master that is
// reloaded only when master.cf was written while it ran: the ports it
// listens on in the sandbox's private network show what it has read.

#include <sys/stat.h>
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

const std::string kPop3Script = "/etc/init.d/courier-pop3d";
const std::string kPostfixScript = "/etc/init.d/postfix";

// The calls of one action on the Courier services selected, in the order
// the tool runs them.
std::string courierCalls(const std::string& action)
{
    std::string calls;
    for (const char* script :
         {"courier-imapd", "courier-imaps", "courier-pop3d", "courier-pop3s", "courier-authdaemon"})
        calls += std::string(script) + " " + action + "\n";
    return calls;
}

class ServiceToolTest : public ServiceCommandTest {
protected:
    static void SetUpTestSuite()
    {
        ServiceCommandTest::SetUpTestSuite(HALVO_MXADM_SERVICE, {kPostfixScript, kPop3Script});
    }
};

// One sequence from a stopped Postfix and Debian's master.cf: each step
// starts from the state the step before left.
TEST_F(ServiceToolTest, ActionsRunTheScriptsInOrderAndReloadOnlyARunningMasterAfterAWrite)
{
    const std::string debian = debianMasterCf();
    const std::string noSmtp = without(debian, kSmtpLine);
    // An entry moved into a file that ends with a line feed follows a blank
    // line; an empty line left in the disabled file stays before the moved
    // entries.
    const std::vector<Step> steps = {
        // Everything: smtp is on already, smtps and submission are added.
        // The master did not run when master.cf was written: started, not
        // reloaded.
        {{"--start-service"},
         {0, "", "", "postfix start\n" + courierCalls("start") + "kx-remote start\n",
          debian + kSmtpsLine + kSubmissionLine, "(none)", true, "25 465 587"}},
        {{"--stop-service", "--mail-component=smtp", "--mail-component=submission"},
         {0, "", "", "postfix reload\n", noSmtp + kSmtpsLine, kSmtpLine + kSubmissionLine, true, "465"}},
        // Nothing to change: no write, no reload.
        {{"--stop-service", "--mail-component=smtp", "--mail-component=submission"},
         {0, "", "", "", noSmtp + kSmtpsLine, kSmtpLine + kSubmissionLine, true, "465"}},
        // Each Courier service answers its own status query; pop3 first.
        {{"--status-service", "--mail-component=imap", "--mail-component=pop3"},
         {0, "pop3 is running\nimap is running\n", "", "courier-pop3d status\ncourier-imapd status\n",
          noSmtp + kSmtpsLine, kSmtpLine + kSubmissionLine, true, "465"}},
        {{"--status-service", "--mail-component=smtp"},
         {0, "", "", "", noSmtp + kSmtpsLine, kSmtpLine + kSubmissionLine, true, "465"}},
        // smtps is on already: nothing written, no reload.
        {{"--restart-service", "--mail-component=smtps"},
         {0, "", "", "", noSmtp + kSmtpsLine, kSmtpLine + kSubmissionLine, true, "465"}},
        {{"--restart-service", "--mail-component=submission", "--mail-component=milter"},
         {0, "", "", "postfix reload\nkx-remote restart\n", noSmtp + kSmtpsLine + "\n" + kSubmissionLine,
          kSmtpLine, true, "465 587"}},
        // The restart stands in for a reload.
        {{"--restart-service", "--mail-component=mta", "--mail-component=smtp"},
         {0, "", "", "postfix restart\n", noSmtp + kSmtpsLine + "\n" + kSubmissionLine + "\n" + kSmtpLine, "\n", true,
          "25 465 587"}},
        // Reloading does nothing for the milter and leaves master.cf alone.
        {{"--reload-service", "--mail-component=milter"},
         {0, "", "", "", noSmtp + kSmtpsLine + "\n" + kSubmissionLine + "\n" + kSmtpLine, "\n", true, "25 465 587"}},
        {{"--reload-service", "--mail-component=authdaemon", "--mail-component=mta"},
         {0, "", "", "postfix reload\ncourier-authdaemon reload\n",
          noSmtp + kSmtpsLine + "\n" + kSubmissionLine + "\n" + kSmtpLine, "\n", true, "25 465 587"}},
        // Repeated occurrences add up; the scripts run in the tool's order.
        {{"--start-service", "--mail-component=authdaemon", "--mail-component=imaps",
          "--mail-component=imap"},
         {0, "", "", "courier-imapd start\ncourier-imaps start\ncourier-authdaemon start\n",
          noSmtp + kSmtpsLine + "\n" + kSubmissionLine + "\n" + kSmtpLine, "\n", true, "25 465 587"}},
        // With mta selected the master is stopped instead of reloaded.
        {{"--stop-service"},
         {0, "", "", "postfix stop\n" + courierCalls("stop") + "kx-remote stop\n", noSmtp,
          "\n\n" + kSmtpLine + kSmtpsLine + kSubmissionLine, false, ""}},
        {{"--status-service", "--mail-component=all"},
         {0,
          "mta is stopped\npop3 is stopped\npop3s is stopped\nimap is stopped\nimaps is stopped\n"
          "authdaemon is stopped\nmilter is stopped\n",
          "",
          "courier-pop3d status\ncourier-pop3s status\ncourier-imapd status\ncourier-imaps status\n"
          "courier-authdaemon status\nkx-remote status\n",
          noSmtp, "\n\n" + kSmtpLine + kSmtpsLine + kSubmissionLine, false, ""}},
        // master.cf written, but no master to reload.
        {{"--restart-service", "--mail-component=smtps"},
         {0, "", "", "", noSmtp + "\n" + kSmtpsLine, "\n\n" + kSmtpLine + kSubmissionLine, false, ""}},
        {{"--start-service", "--mail-component=mta", "--mail-component=smtp"},
         {0, "", "", "postfix start\n", noSmtp + "\n" + kSmtpsLine + "\n" + kSmtpLine, "\n\n" + kSubmissionLine,
          true, "25 465"}},
        // A master that runs already is not started again, but reloaded
        // after the write.
        {{"--start-service", "--mail-component=submission", "--mail-component=mta"},
         {0, "", "", "postfix reload\n",
          noSmtp + "\n" + kSmtpsLine + "\n" + kSmtpLine + "\n" + kSubmissionLine, "\n\n\n", true,
          "25 465 587"}},
        {{"--status-service", "--mail-component=mta", "--mail-component=milter",
          "--mail-component=submission"},
         {0, "mta is running\nmilter is stopped\n", "", "kx-remote status\n",
          noSmtp + "\n" + kSmtpsLine + "\n" + kSmtpLine + "\n" + kSubmissionLine, "\n\n\n", true,
          "25 465 587"}},
    };
    expectSteps(steps);
}

// Failures, refusals and the configuration switch, each from Debian's
// master.cf and a stopped Postfix.
TEST_F(ServiceToolTest, FailuresRefusalsAndNoRestartDaemon)
{
    const std::string debian = debianMasterCf();
    const std::string pop3Failed = "Service /etc/init.d/courier-pop3d failed to start\n";
    const std::string postfixFailed = "Service /etc/init.d/postfix failed to start\n";
    const std::string unparsable = "smtp inet n\n";
    const std::string parseError = "Fatal error: halvo::mail::postfix::PostfixConfigurationError("
                                   "/usr/sbin/postconf: fatal: file /etc/postfix/master.cf: line 1: "
                                   "bad field count\n)\n";
    const std::string startHelp = golden("start-service-help.txt");
    const auto badComponent = [](const std::string& name) {
        return "the argument ('unknown component " + name + "') for option '--mail-component' is invalid\n";
    };
    const auto failingScript = [](const std::string& path, const std::string& name) {
        write_file(path, "#!/bin/sh\necho \"" + name + " $*\" >> " + initdLog() + "\nexit 1\n");
        chmod(path.c_str(), 0755);
    };
    const std::vector<Case> cases = {
        {"a failing Courier script: the others and kx-remote still run",
         [&] { failingScript(kPop3Script, "courier-pop3d"); },
         {"--start-service", "--mail-component=milter", "--mail-component=authdaemon",
          "--mail-component=pop3", "--mail-component=imap"},
         {1, pop3Failed, pop3Failed,
          "courier-imapd start\ncourier-pop3d start\ncourier-authdaemon start\nkx-remote start\n", debian,
          "(none)", false, ""}},
        {"a failing Postfix start: the other components still run",
         [&] { failingScript(kPostfixScript, "postfix"); },
         {"--start-service", "--mail-component=mta", "--mail-component=pop3", "--mail-component=smtps"},
         {1, postfixFailed, postfixFailed, "postfix start\ncourier-pop3d start\n", debian + kSmtpsLine,
          "(none)", false, ""}},
        {"a master.cf that cannot be read ends the command before any script",
         [&] { write_file(kMasterCf, unparsable); },
         {"--start-service"},
         {1, parseError, parseError, "", unparsable, "(none)", false, ""}},
        {"no init script runs with NO_RESTART_DAEMON, only master.cf changes",
         [&] { write_file(kOxaConf, originalOxaConf() + "NO_RESTART_DAEMON 1\n"); },
         {"--stop-service", "--mail-component=smtp", "--mail-component=authdaemon", "--mail-component=milter"},
         {0, "", "", "", without(debian, kSmtpLine), kSmtpLine, false, ""}},
        {"states read running with NO_RESTART_DAEMON",
         [&] { write_file(kOxaConf, originalOxaConf() + "NO_RESTART_DAEMON 1\n"); },
         {"--status-service", "--mail-component=authdaemon", "--mail-component=milter",
          "--mail-component=mta"},
         {0, "mta is stopped\nauthdaemon is running\nmilter is running\n", "", "", debian, "(none)", false,
          ""}},
        {"names are matched exactly: nothing is started",
         [] {},
         {"--start-service", "--mail-component=smtps", "--mail-component=Pop3"},
         {1, badComponent("Pop3") + startHelp, badComponent("Pop3"), "", debian, "(none)", false, ""}},
        {"an empty name",
         [] {},
         {"--start-service", "--mail-component", ""},
         {1, badComponent("") + startHelp, badComponent(""), "", debian, "(none)", false, ""}},
    };
    expectCases(cases);
}

// A stop that cannot write one of its two files ends with status 1 and names
// that file and the cause; smtps stays in master.cf, and in the disabled file
// too when that was written first.
TEST_F(ServiceToolTest, AStopOnAFullDiskNamesTheFileAndTheCause)
{
    const std::string withSmtps = debianMasterCf() + kSmtpsLine;
    const std::string configuration = "/etc/postfix";
    const struct {
        const char* title;
        std::string directory;
        std::string file;
        std::string disabled;
    } cases[] = {
        {"the maps directory is full", "/var/spool/postfix/halvo", kMasterCfDisabled, "(none)"},
        {"the configuration directory is full", configuration, kMasterCf, kSmtpsLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        write_file(kMasterCf, withSmtps);
        std::vector<std::pair<std::string, std::string>> kept;
        if (c.directory == configuration)
            for (const char* name : {"main.cf", "master.cf", "dynamicmaps.cf"})
                kept.emplace_back(name, read_file(configuration + "/" + name));
        halvo::testing::ProgramRun run;
        std::string masterCf, disabled;
        {
            const files_test::FullDirectory full(c.directory, kept);
            run = halvo::testing::runProgram(HALVO_MXADM_SERVICE, {"--stop-service", "--mail-component=smtps"});
            masterCf = read_file(kMasterCf);
            disabled = fileOrNone(kMasterCfDisabled);
        }
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(0u, run.err.find("Fatal error: halvo::mail::FSError(write: No space left on device: \"" + c.file))
            << run.err;
        EXPECT_EQ(withSmtps, masterCf);
        EXPECT_EQ(c.disabled, disabled);
    }
}

// A start of switched-off smtps killed between its two writes (the kill
// seam after master.cf is written): smtps is in both files, so it is on.
// The same start again ends with 0 and changes neither file.
TEST_F(ServiceToolTest, AStartKilledBetweenItsWritesLeavesBothFilesToTheSameStart)
{
    const std::vector<std::string> start = {"--start-service", "--mail-component=smtps"};
    const std::string started = debianMasterCf() + "\n" + kSmtpsLine;
    write_file(kOxaConf, originalOxaConf() + "NO_RESTART_DAEMON 1\n");
    write_file(kMasterCfDisabled, kSmtpsLine);
    setenv("HALVO_KILL_AFTER_STEP", "1", 1);
    const halvo::testing::ProgramRun killed = halvo::testing::runProgram(HALVO_MXADM_SERVICE, start);
    unsetenv("HALVO_KILL_AFTER_STEP");
    ASSERT_EQ(-1, killed.status) << "the start ended between its writes: " << killed.err;
    EXPECT_EQ(started, read_file(kMasterCf));
    EXPECT_EQ(kSmtpsLine, fileOrNone(kMasterCfDisabled));

    EXPECT_EQ(transcriptOf({0, "", "", "", started, kSmtpsLine, false, ""}),
              transcriptOf(run(start, {0, "", "", "", "", "", false, ""})));
}

// smtps is switched off; user postfix, who owns the maps directory, renames a
// file of its own with another smtps command over the disabled file. Root's
// tool must not take that line into master.cf when smtps is switched on.
TEST_F(ServiceToolTest, AServiceIsNotSwitchedOnFromADisabledFileOfUserPostfix)
{
    const std::string debian = debianMasterCf();
    const std::string mapDirectory = "/var/spool/postfix/halvo";
    const std::string planted = "smtps inet n - n - - /tmp/planted\n";
    write_file(kOxaConf, originalOxaConf() + "NO_RESTART_DAEMON 1\n");
    // The maps directory as hosts were laid out before: postfix:postfix 0770.
    ASSERT_EQ(0, halvo::testing::runProgram("/bin/chown", {"postfix:postfix", mapDirectory}).status);
    ASSERT_EQ(0, chmod(mapDirectory.c_str(), 0770));

    EXPECT_EQ(transcriptOf({0, "", "", "", debian + kSmtpsLine, "(none)", false, ""}),
              transcriptOf(run({"--start-service", "--mail-component=smtps"},
                               {0, "", "", "", "", "", false, ""})));
    EXPECT_EQ(transcriptOf({0, "", "", "", debian, kSmtpsLine, false, ""}),
              transcriptOf(run({"--stop-service", "--mail-component=smtps"}, {0, "", "", "", "", "", false, ""})));

    const halvo::testing::ProgramRun swap = halvo::testing::runProgram(
        "/usr/sbin/runuser",
        {"-u", "postfix", "--", "/bin/sh", "-c",
         "printf '" + planted.substr(0, planted.size() - 1) + "\\n' > " + mapDirectory + "/mine && mv -f " +
             mapDirectory + "/mine " + kMasterCfDisabled});
    ASSERT_EQ(0, swap.status) << swap.err;
    ASSERT_EQ(planted, read_file(kMasterCfDisabled));

    const std::string refused = "Fatal error: halvo::mail::FSError(untrusted file: not owned by root: Operation not permitted: \"" +
                                kMasterCfDisabled + "\")\n";
    EXPECT_EQ(transcriptOf({1, refused, refused, "", debian, planted, false, ""}),
              transcriptOf(run({"--start-service", "--mail-component=smtps"}, {0, "", "", "", "", "", false, ""})));

    ASSERT_EQ(0, halvo::testing::runProgram("/bin/chown", {"root:root", mapDirectory}).status);
    ASSERT_EQ(0, chmod(mapDirectory.c_str(), 0755));
}

// The real postconf reads the services the tool added.
TEST_F(ServiceToolTest, PostconfReadsTheAddedServices)
{
    ASSERT_EQ(0, halvo::testing::runProgram(HALVO_MXADM_SERVICE,
                                            {"--restart-service", "--mail-component=smtps"})
                     .status);
    EXPECT_EQ("smtps      inet  n       -       n       -       -       smtpd -o smtpd_tls_wrappermode=yes\n"
              "(stderr: )",
              postconfService("smtps/inet"));
}

}  // namespace
