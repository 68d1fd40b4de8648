// mxadm-server as the install step puts it at "<product root>/admin/sbin",
// run in the sandbox: the whole stdout, stderr and exit status of each run,
// then main.cf through the real postconf, root's crontab through "crontab
// -l", the Courier and kx-remote settings, the SPF files and the calls that
// the stand-in init scripts logged. The feature report is also read the way
// the installer reads it, by the library's reader of the mail server type.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/files/mta_type.h"
#include "tests/support/ServerSettingsSandbox.h"
#include "tests/support/golden.h"

namespace {

using namespace server_settings_test;
using postconf_test::mainCfInode;
using postconf_test::unsetParameter;

// Runs the program at the path that installServerTool() fills, so the tests see the installed
// file.
ProgramRun server(const std::vector<std::string>& arguments)
{
    return runTool(HALVO_MXADM_SERVER, arguments);
}

void expectRun(const RunCase& c)
{
    expectRunOf(HALVO_MXADM_SERVER, c);
}

// The help texts of the commands whose options differ from mxadm's are the
// test's own golden files (halvo::testing::golden); the texts it shares with
// mxadm's commands are mxadm's (server_settings_test::golden).
RunCase serverOptionError(const char* what, std::vector<std::string> arguments, const std::string& help,
                          const std::string& message)
{
    // The two streams differ here: stdout gets the message followed by the command's help, stderr
    // the message alone. The help parameter is the name of a golden file, not its text.
    return {what, std::move(arguments), 1, message + "\n" + halvo::testing::golden(help), message + "\n"};
}

// The feature report depends on the Postfix version in the sandbox, so the expected text is chosen
// by asking postconf instead of being fixed.
bool installedPostfixHasSddTransportMaps()
{
    // "-d" asks for the built-in default, which main.cf cannot change, and "-h" leaves out the
    // parameter name, so that the output begins with the number sscanf reads.
    const postmap_test::Run version =
        postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-d", "-h", "mail_version"));
    int major = 0, minor = 0;
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(2, std::sscanf(version.out.c_str(), "%d.%d", &major, &minor)) << version.out;
    // Compared as numbers, since as text "2.11" would sort before "2.7". Version 2.11.3 gives 2
    // and 11 and is true, 2.6 is false, and 3.0 is true through the first test although its minor
    // number is below 7.
    return major > 2 || (major == 2 && minor >= 7);
}

// The program comes from the install step, into the sandbox's /usr.
void installServerTool()
{
    // Removed first, so that an install step that puts nothing there cannot leave an older program
    // to be tested. A file that does not exist is no error for this call.
    std::filesystem::remove(HALVO_MXADM_SERVER);
    // Installs this one component only. The step's normal output is dropped, but its errors still
    // reach the test log.
    const std::string command =
        std::string(HALVO_CMAKE) + " --install " + HALVO_BUILD_DIR + " --component mxadm-server >/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
}

class MxadmServerTest : public ServerSettingsTest {
protected:
    // This static function hides the one of the base class, and the framework calls only this one,
    // so the base setup has to be called by hand. It goes first because the install step writes
    // into the sandbox that it prepares.
    static void SetUpTestSuite()
    {
        ServerSettingsTest::SetUpTestSuite();
        installServerTool();
    }
};

class MxadmServerMailParamsTest : public MailParamsTest {
protected:
    // Each suite has its own setup, so the program is installed again here; installServerTool()
    // removes the earlier copy, which makes the repetition harmless.
    static void SetUpTestSuite()
    {
        MailParamsTest::SetUpTestSuite();
        installServerTool();
    }
};

// The installer runs "<PRODUCT_ROOT_D>/admin/sbin/mxadm-server --features"
// and takes the mail server type from the SMTP_Server line: the program
// that the install step put there is the one it finds, and its report is
// mxadm's, line for line.
TEST_F(MxadmServerTest, InstalledFeatureReportTellsTheInstallerThatTheServerIsPostfix)
{
    struct stat info;
    ASSERT_EQ(0, ::stat(HALVO_MXADM_SERVER, &info));
    // The mask leaves only the permission bits, without the file type.
    EXPECT_EQ(0755u, info.st_mode & 0777);

    const ProgramRun run = server({"--features"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(featuresReport(installedPostfixHasSddTransportMaps()), run.out);
    EXPECT_EQ("", run.err);
    std::istringstream lines(run.out);
    std::string line;
    // The empty body is intended: after the loop, line holds the 52nd line. The number is tested
    // before getline, so a 53rd line is not read; a report that ends early leaves another text in
    // line and fails the comparison.
    for (int number = 1; number <= 52 && std::getline(lines, line); ++number) {
    }
    EXPECT_EQ("$features['SMTP_Server'] = \"Postfix\";", line);

    // Takes no path: the library looks for the program by itself, so this fails if the install
    // step put it elsewhere, even when the report is right.
    EXPECT_EQ(1, detect_mta_type());
}

// Unlike mxadm's, every command of mxadm-server parses its words: "--help"
// gives the command's help, any other word is an option error, and nothing
// is printed or changed.
TEST_F(MxadmServerTest, EveryCommandParsesItsWordsBeforeItActs)
{
    const std::string before = readFile(postconf_test::kMainCf);
    // The content alone would not show a file that was replaced by an equal copy; a new inode
    // number does.
    const ino_t inode = mainCfInode();
    // A known job is placed first, so that both a removed and an added crontab line would be seen
    // at the end.
    setRootCrontab(kOtherCronJob.c_str());
    // Several error cases hold a valid word beside the bad one: "--popauth" before "--shortnames"
    // must have no effect either. The time 40000 is refused because a signed 16-bit number ends at
    // 32767.
    const RunCase cases[] = {
        {"features help", {"--features", "--help"}, 0, halvo::testing::golden("help-features.txt"), ""},
        {"max letter size help", {"--get-max-letter-size", "-h"}, 0,
         halvo::testing::golden("help-get-max-letter-size.txt"), ""},
        {"mailbox limit help", {"--get-mailbox-size-limit", "--help"}, 0,
         halvo::testing::golden("help-get-mailbox-size-limit.txt"), ""},
        {"set-mail-params help", {"--set-mail-params", "--help"}, 0,
         halvo::testing::golden("help-set-mail-params.txt"), ""},
        {"update-spf help", {"--update-spf", "-h"}, 0, "help-update-spf.txt", ""},
        {"set-max-letter-size help", {"--set-max-letter-size", "--help"}, 0, "help-set-max-letter-size.txt", ""},
        {"set-maps-protection help", {"--set-maps-protection", "--help"}, 0, "help-set-maps-protection.txt", ""},
        serverOptionError("a word after --features", {"--features", "--php"}, "help-features.txt",
                          "unrecognised option '--php'"),
        serverOptionError("a word after --get-mailbox-size-limit", {"--get-mailbox-size-limit", "--bogus"},
                          "help-get-mailbox-size-limit.txt", "unrecognised option '--bogus'"),
        serverOptionError("no short names in mxadm-server", {"--set-mail-params", "--popauth", "--shortnames"},
                          "help-set-mail-params.txt", "unrecognised option '--shortnames'"),
        serverOptionError("the POP-lock time is a 16-bit number", {"--set-mail-params", "--poplock-time=40000"},
                          "help-set-mail-params.txt",
                          "the argument ('40000') for option '--poplock-time' is invalid"),
        optionError("the size is mandatory", {"--set-max-letter-size"}, "help-set-max-letter-size.txt",
                    "mandatory option \"--size\" is not specified"),
        optionError("a size that is no number", {"--set-max-letter-size", "--size=10M"},
                    "help-set-max-letter-size.txt", "the argument ('10M') for option '--size' is invalid"),
        {"no stdin help", {"--help-stdin"}, 0, "", ""},
    };
    for (const RunCase& c : cases)
        expectRun(c);
    EXPECT_EQ(before, readFile(postconf_test::kMainCf));
    EXPECT_EQ(inode, mainCfInode());
    EXPECT_EQ(kOtherCronJob, rootCrontab());
    EXPECT_EQ(kMissing, contentOf(initdLog()));
    // Takes the job away again so that later tests do not find it.
    std::filesystem::remove(kRootCrontab);
}

TEST_F(MxadmServerTest, SizeGettersPrintTheCurrentMainCfValues)
{
    const std::string lexicalError =
        fatal("boost::wrapexcept<boost::bad_lexical_cast>(bad lexical cast: source type value could not be "
              "interpreted as target)");
    // Each row gives the message limit and the mailbox limit, then the run for each; nullptr
    // leaves the parameter unset, so the default is printed. The value is converted and not
    // echoed: "+5" comes out as 5. The conversion needs the whole text to be a decimal number, so
    // "5 MB", "0x10" and the empty value fail, and so does a number of twenty nines, which is
    // beyond 64 bits.
    expectSizeGetters(HALVO_MXADM_SERVER, {
        {nullptr, nullptr, {"defaults", {"--get-max-letter-size"}, 0, "10240000\n", ""},
         {"defaults", {"--get-mailbox-size-limit"}, 0, "51200000\n", ""}},
        {"20480000", "0", {"set", {"--get-max-letter-size"}, 0, "20480000\n", ""},
         {"unlimited", {"--get-mailbox-size-limit"}, 0, "0\n", ""}},
        {"+5", "-1", {"signed", {"--get-max-letter-size"}, 0, "5\n", ""},
         {"signed", {"--get-mailbox-size-limit"}, 0, "-1\n", ""}},
        {"", "5 MB", {"empty", {"--get-max-letter-size"}, 1, lexicalError, lexicalError},
         {"no number", {"--get-mailbox-size-limit"}, 1, lexicalError, lexicalError}},
        {"99999999999999999999", "0x10", {"out of range", {"--get-max-letter-size"}, 1, lexicalError, lexicalError},
         {"hexadecimal", {"--get-mailbox-size-limit"}, 1, lexicalError, lexicalError}},
    });
}

// A refusal is the exception's message alone, on stdout and on stderr.
TEST_F(MxadmServerTest, MaxLetterSizeIsSetWithinTheMailboxLimitOrRefusedUnchanged)
{
    const auto refusal = [](const std::string& size, const std::string& limit) {
        return "message size limit (" + size + ") must not be greater than the mailbox size limit(" + limit + ")\n";
    };
    // The mailbox limit is the upper bound, itself included: with 51200000 the size 51200000 is
    // accepted and 51200001 is refused. Size 0 means unlimited and so counts as larger than any
    // bound, not as the smallest size. A mailbox limit of 0 or -1 sets no bound.
    struct Case {
        const char* what;
        const char* mailboxLimit;
        const char* size;
        int status;
        std::string report;
        const char* messageLimitAfter;
        const char* initdLog;
    } const cases[] = {
        {"below", "51200000", "20480000", 0, "", "20480000\n", "postfix reload\n"},
        {"equal", "51200000", "51200000", 0, "", "51200000\n", "postfix reload\n"},
        {"unlimited without a mailbox limit", "0", "0", 0, "", "0\n", "postfix reload\n"},
        {"any size without a mailbox limit", "-1", "99999999999", 0, "", "99999999999\n", "postfix reload\n"},
        {"above", "51200000", "51200001", 1, refusal("51200001", "51200000"), "10240000\n", kMissing},
        {"unlimited within a limit", "51200000", "0", 1, refusal("unlimited", "51200000"), "10240000\n", kMissing},
    };
    for (const Case& c : cases) {
        // Each case starts from the same message limit, so a refused run must read back 10240000,
        // whatever the case before it had set.
        setParameter("message_size_limit", "10240000");
        setParameter("mailbox_size_limit", c.mailboxLimit);
        // Without this, the reload logged by an earlier case would be taken for one of this run.
        std::filesystem::remove(initdLog());
        expectRun({c.what, {"--set-max-letter-size", std::string("--size=") + c.size}, c.status, c.report, c.report});
        EXPECT_EQ(c.messageLimitAfter, readBack("message_size_limit")) << c.what;
        EXPECT_EQ(c.initdLog, contentOf(initdLog())) << c.what;
        // Reads the value a second time through the tool's own getter, which must agree with
        // postconf.
        const ProgramRun get = server({"--get-max-letter-size"});
        EXPECT_EQ(c.messageLimitAfter, get.out) << c.what;
    }
}

// Each zone passes the domain check of the names unit (ASCII form, folded)
// before smtpd_client_restrictions is written.
TEST_F(MxadmServerTest, MapsZonesAreCheckedNamesThatReplaceEveryRblEntry)
{
    const std::string others = "permit_mynetworks, check_client_access hash:/etc/postfix/access";
    // Each row gives the old value, the options and the value read back. Kept entries stay in
    // order, are joined again with a comma and a blank, and the new zones follow them. In the
    // first row the uneven blanks of the old value are gone afterwards. When all entries are RBL
    // entries and no zone is named, an empty value is written; the old one does not stay.
    expectMapsZones(HALVO_MXADM_SERVER, {
        {"no zone removes every RBL entry and keeps the others in order",
         "permit_mynetworks,reject_rbl_client old.example ,  check_client_access hash:/etc/postfix/access,"
         " reject_rbl_client other.example",
         {},
         others + "\n"},
        {"a comma and a blank: an empty piece between them adds nothing", others + ", reject_rbl_client old.example",
         {"--maps-zones=a.example, b.example"},
         others + ", reject_rbl_client a.example, reject_rbl_client b.example\n"},
        {"repeated options append in order", others, {"--maps-zones=zen.example", "--maps-zones=bl.example\tx.example"},
         others + ", reject_rbl_client zen.example, reject_rbl_client bl.example, reject_rbl_client x.example\n"},
        {"zones in their folded ASCII form", "", {"--maps-zones=ZEN.Example,bücher.example"},
         "reject_rbl_client zen.example, reject_rbl_client xn--bcher-kva.example\n"},
        {"only separators: the empty result is written", "reject_rbl_client old.example", {"--maps-zones=, \t"},
         "\n"},
    });

    // The start value holds an RBL entry, which even a write without any zone would remove, so a
    // change made too early shows.
    setParameter("smtpd_client_restrictions", "reject_rbl_client old.example");
    const std::string before = readFile(postconf_test::kMainCf);
    const ino_t inode = mainCfInode();
    const auto bad = [](const std::string& name) {
        return fatal("std::runtime_error(" + name + " - domain has incorrect format.)");
    };
    // In the first case a good zone stands before the bad one and must not be written. A line feed
    // does not separate zones: the whole text is one name and is refused, where it would otherwise
    // begin a new line in main.cf. The empty label fails in the IDNA conversion, before the format
    // check, and so has another message.
    const RunCase refused[] = {
        {"a zone that is no domain name", {"--set-maps-protection", "--maps-zones=good.example,bad_zone.example"}, 1,
         bad("bad_zone.example"), bad("bad_zone.example")},
        {"a line feed in a zone", {"--set-maps-protection", "--maps-zones=zen.example\nmynetworks=0.0.0.0/0"}, 1,
         bad("zen.example\nmynetworks=0.0.0.0/0"), bad("zen.example\nmynetworks=0.0.0.0/0")},
        {"a label that begins with a hyphen", {"--set-maps-protection", "--maps-zones=-zen.example"}, 1,
         bad("-zen.example"), bad("-zen.example")},
        {"an empty label", {"--set-maps-protection", "--maps-zones=zen..example"}, 1,
         fatal("halvo::idn::IdnaError(Invalid length)"), fatal("halvo::idn::IdnaError(Invalid length)")},
    };
    std::filesystem::remove(initdLog());
    for (const RunCase& c : refused)
        expectRun(c);
    EXPECT_EQ(before, readFile(postconf_test::kMainCf));
    EXPECT_EQ(inode, mainCfInode());
    EXPECT_EQ(kMissing, contentOf(initdLog()));
}

TEST_F(MxadmServerTest, UpdateSpfWritesTheGivenSettingsAndLeavesTheOthers)
{
    // The order of these names is that of the contents in old and in each case's after list; the
    // loops below pair them by index.
    const char* const files[] = {"spfbehavior", "spfrules", "spfguess", "spfexp"};
    const std::vector<std::string> old = {"old behavior", "old rules", "old guess", "old exp"};
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> after;
    } const cases[] = {
        {"a minus sign empties its file", {"--spf-rules=-"}, {"old behavior", "", "old guess", "old exp"}},
        {"nothing given", {}, old},
        {"all four", {"--spf-behavior=3", "--spf-rules=include:spf.example", "--spf-guess=a/24 mx", "--spf-exp=see"},
         {"3", "include:spf.example", "a/24 mx", "see"}},
    };
    for (const Case& c : cases) {
        // All four files are set back before each case, so the result does not depend on the case
        // before it.
        for (int i = 0; i < 4; ++i)
            place(std::string("/etc/oxa-spf/") + files[i], old[i]);
        std::vector<std::string> arguments{"--update-spf"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        expectRun({c.what, arguments, 0, "", ""});
        // A minus sign leaves an empty file, and a given value is stored without a line end: "3"
        // is the whole content.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.after[i], contentOf(std::string("/etc/oxa-spf/") + files[i])) << c.what << ": " << files[i];
    }
}

TEST_F(MxadmServerMailParamsTest, SwitchesSetCronCourierMilterAndMainCfThenRestartKxRemoteAndReloadPostfix)
{
    const std::string kxOn = kMilter + "kx_milter_pop_before_smtp=-b\n";
    // The POP-lock table is expected after the plain networks in the rows with --popauth and with
    // --relayclient, but not with --smtpauth alone.
    const std::string withPopLock = kNetworks + ", hash:/var/spool/postfix/halvo-pop/poplock\n";
    // With --poplock-time=20 the existing 300 in pop3d becomes 20, while pop3d-ssl had no such
    // line and gets one added. The third row gives both switches and expects the open
    // restrictions, not the authenticated ones of the last row.
    expectMailParams(HALVO_MXADM_SERVER, {
        // POPLOCK_TIME is left alone with the time -1.
        {{}, 0, "PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=300\n", kPop3dSsl, "KX_OPTIONS=-v\n", kClosed, "no\n",
         kNetworks + "\n"},
        {{"--popauth", "--poplock-time=20"}, 20, "PIDFILE=/var/run/pop3d.pid\nPOPAUTH=1\nPOPLOCK_TIME=20\n",
         kPop3dSsl + "POPAUTH=1\nPOPLOCK_TIME=20\n", kxOn, kClosed, "no\n", withPopLock},
        // Open relaying: the smtpauth switch has no effect.
        {{"--relayclient", "--smtpauth"}, 0, "PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=300\nRELAYCLIENT=\n",
         kPop3dSsl + "RELAYCLIENT=\n", "KX_OPTIONS=-v\n", kOpen, "yes\n", withPopLock},
        {{"--smtpauth"}, 0, "PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=300\n", kPop3dSsl, "KX_OPTIONS=-v\n",
         kAuthenticated, "yes\n", kNetworks + "\n"},
    });
}

// Postfix takes its settings from this file, so a run that is killed must not leave it half
// written.
TEST_F(MxadmServerMailParamsTest, AKillBetweenItsWritesLeavesMainCfWhollyOldOrNew)
{
    expectKilledRunLeavesMainCfOldOrNew(HALVO_MXADM_SERVER);
}

// The crontab is replaced as a whole and also holds root's other jobs, which a partly written one
// would lose.
TEST_F(MxadmServerMailParamsTest, AKillOnceCrontabStartedLeavesRootsCrontabWhollyOldOrNew)
{
    expectKilledRunLeavesCrontabOldOrNew(HALVO_MXADM_SERVER);
}

// The steps stop at the first that fails; what came before it stays.
TEST_F(MxadmServerMailParamsTest, FailingStepEndsTheRunWithTheEarlierChangesKept)
{
    // The crontab cannot be read: nothing is changed.
    expectUnreadableCrontabChangesNothing(HALVO_MXADM_SERVER);

    // The kx-remote settings file is a link: crontab and Courier are done,
    // main.cf is not touched and nothing is restarted but Courier.
    prepare();
    // Made after prepare(), which sets up the starting state. The returned text is what the run
    // must print on both streams.
    const std::string refusal = makeKxRemoteSettingsALink();
    expectRun({"milter", {"--set-mail-params", "--popauth", "--poplock-time=20"}, 1, refusal, refusal});
    // Removed before the state is read, which is why kxRemote is expected to be missing below.
    std::filesystem::remove(kKxRemote);
    // Expected values start as the untouched state, and only the parts handled before the failure
    // are replaced. main.cf is not among them, so any change to it fails the comparison.
    MailState expected = initial();
    const MailState after = current();
    expected.crontab = crontabWithCleanup(after.crontab, 20);
    expected.courier = {{"pop3d", "PIDFILE=/var/run/pop3d.pid\nPOPAUTH=1\nPOPLOCK_TIME=20\n"},
                        {"pop3d-ssl", kPop3dSsl + "POPAUTH=1\nPOPLOCK_TIME=20\n"},
                        {"authlib/authdaemonrc", "authmodulelist=\"authuserdb\"\n"}};
    expected.kxRemote = kMissing;
    // Only the Courier restarts may be in the log; a Postfix reload would mean that the run went
    // on after the failed step.
    expected.initd = kCourierRestarts;
    expectState(expected, after, "milter");
}

}  // namespace
