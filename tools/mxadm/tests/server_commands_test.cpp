// mxadm's server-wide commands run as the real program in the sandbox: the
// whole stdout, stderr and exit status of each run, then main.cf through the
// real postconf, the blacklists table through "postmap -s", root's crontab
// through "crontab -l", the Courier settings, the kx-remote settings, the SPF
// files and the init-script calls that the sandbox's stand-ins logged.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/SmtpAccessPolicy.h"
#include "mail/files/mta_type.h"
#include "tests/support/ServerSettingsSandbox.h"

namespace {

using namespace server_settings_test;
using postconf_test::StandInProgram;
using postconf_test::mainCfInode;
using postconf_test::unsetParameter;

// Runs the built mxadm as a separate process and compares its status and both output streams, then
// reads back what the run left in main.cf, the lookup table, root's crontab and the settings
// files. Most tests set a known starting state, call expectRun, and check that state afterwards.
// The log of init-script calls is a second witness: its exact lines show which services were
// restarted or reloaded, and kMissing shows that no script was called. A test that swaps a script,
// a program or a settings file for its own must clear or restart that log where an earlier run
// could have written to it, or the old lines would count against the new run.
const std::string kBlacklists = "hash:/var/spool/postfix/halvo/blacklists";

// Hands back the run instead of judging it, for tests that build the expected text from parts or
// must put a replaced script back before the first comparison. Where one table row says everything
// about a run, expectRun is used instead.
ProgramRun mxadm(const std::vector<std::string>& arguments)
{
    return runTool(HALVO_MXADM, arguments);
}

using ServerCommandsTest = ServerSettingsTest;
using SetMailParamsTest = MailParamsTest;

TEST_F(ServerCommandsTest, FeaturesReportEndsWithWhatTheInstalledPostfixVersionAllows)
{
    // With -d postconf prints its built-in default, so the version comes from the installed
    // program and not from a setting in main.cf; -h leaves out the parameter's name, so the output
    // begins with the number that sscanf needs.
    const postmap_test::Run version =
        postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-d", "-h", "mail_version"));
    ASSERT_EQ(0, version.status);
    int major = 0, minor = 0;
    // Two conversions are required. From "3.7.11" the scan takes 3 and 7 and ignores the rest; a
    // version without a dot would convert one number, and the test stops here rather than compare
    // with a minor number of 0.
    ASSERT_EQ(2, std::sscanf(version.out.c_str(), "%d.%d", &major, &minor)) << version.out;
    // The feature is expected from 2.7 on. The major number decides first, so 3.1 qualifies
    // although its minor number is below 7, and 2.6 does not.
    const bool sdd = major > 2 || (major == 2 && minor >= 7);
    // The second list shows that words after --features are ignored: --help brings no help text
    // there and "more" is no error, and both runs must print the same report.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--features"}, std::vector<std::string>{"--features", "--help", "more"}}) {
        const ProgramRun run = mxadm(arguments);
        EXPECT_EQ(0, run.status);
        EXPECT_EQ(featuresReport(sdd), run.out);
        EXPECT_EQ("", run.err);
    }
    // Asking for the features is a pure query, so after both runs the log of init-script calls
    // must still not exist.
    EXPECT_EQ(kMissing, contentOf(initdLog()));
}

// The installer learns the mail server type from the report's SMTP_Server
// line, read by the library's reader from the server tool's path.
TEST_F(ServerCommandsTest, MailServerTypeReaderFindsPostfixInTheReport)
{
    // detect_mta_type takes no argument and starts the tool at this fixed path, so the tested
    // program has to be reachable there. The path is cleared first because create_symlink throws
    // when something already exists under the name.
    const std::string serverTool = "/usr/local/oxa/admin/sbin/mxadm-server";
    std::filesystem::remove(serverTool);
    std::filesystem::create_symlink(HALVO_MXADM, serverTool);
    const int type = detect_mta_type();
    std::filesystem::remove(serverTool);
    EXPECT_EQ(1, type);
}

// Uses a postconf that prints a chosen version, so the limit is tested on both sides whatever
// Postfix is installed. "2.10.3" shows that the minor number is compared as a number, since as
// text "10" would sort before "7"; "2" has no minor number and must count as too old, not as an
// error.
TEST_F(ServerCommandsTest, FeaturesReportJudgesTheVersionThatPostconfPrints)
{
    struct Case {
        const char* version;
        bool sdd;
    } const cases[] = {{"2.6.5", false}, {"2.7", true}, {"2.10.3", true}, {"3.1.0", true}, {"2", false}};
    for (const Case& c : cases) {
        StandInProgram postconf("/usr/sbin/postconf", std::string("echo ") + c.version);
        const ProgramRun run = mxadm({"--features"});
        EXPECT_EQ(0, run.status) << c.version;
        EXPECT_EQ(featuresReport(c.sdd), run.out) << c.version;
        EXPECT_EQ("", run.err) << c.version;
        // The log must hold exactly one call, each argument in its own brackets: the version is
        // asked for once per report, and with the same options as in the test of the installed
        // version.
        EXPECT_EQ("[-d][-h][mail_version]\n", postconf.log());
    }
}

// The version is probed after the fixed lines have been printed, so a failing probe can't take
// them back. Stdout then holds those lines followed by the fatal report, while stderr holds the
// report alone, including what postconf wrote on its own stderr.
TEST_F(ServerCommandsTest, FailingVersionProbeEndsTheReportAfterItsFixedLines)
{
    StandInProgram postconf("/usr/sbin/postconf", "echo 'postconf: fatal: bad configuration' >&2\nexit 1");
    const ProgramRun run = mxadm({"--features"});
    std::string fixedLines = featuresReport(false);
    // Cuts the report at the last "$features" entry, the one that depends on the version. If that
    // word were not in the report, rfind would give npos and erase would throw, so a changed
    // report layout ends this test with an exception instead of a wrong comparison.
    fixedLines.erase(fixedLines.rfind("$features"));
    const std::string report = fatal(
        "halvo::Exc<&halvo::ExecCmd::Failed>(Execution of /usr/sbin/postconf -d -h mail_version failed with "
        "return code 1.\nStderr is\npostconf: fatal: bad configuration\n)");
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(fixedLines + report, run.out);
    EXPECT_EQ(report, run.err);
}

// Binds the table rows of this file to the mxadm binary; the comparison itself is done by
// expectRunOf, which takes the program as an argument.
void expectRun(const RunCase& c)
{
    expectRunOf(HALVO_MXADM, c);
}


// Each parser's description, syntax and options, and the refusals that end
// a command before anything is looked at.
TEST_F(ServerCommandsTest, HelpAndOptionErrorsChangeNothing)
{
    const std::string before = readFile(postconf_test::kMainCf);
    // The inode is kept beside the text because a program that writes a new file and renames it
    // over main.cf could leave an equal text. Such a needless rewrite shows as a changed inode,
    // while the text comparison alone would miss it.
    const ino_t inode = mainCfInode();
    // Option errors print the message and the command's help on stdout and the message on stderr.
    // The value 40000 would fit an unsigned 16-bit number, whose top is 65535, so its refusal
    // matches a signed one, which ends at 32767. The last two rows are different: their options
    // parse well and the command itself refuses them, so a fatal report appears on both streams
    // and no help.
    const RunCase cases[] = {
        {"set-mail-params help", {"--set-mail-params", "--help"}, 0, "help-set-mail-params.txt", ""},
        {"update-spf help", {"--update-spf", "-h"}, 0, "help-update-spf.txt", ""},
        {"set-max-letter-size help", {"--set-max-letter-size", "--help"}, 0, "help-set-max-letter-size.txt", ""},
        {"set-accounts-format help", {"--set-accounts-format", "--help"}, 0, "help-set-accounts-format.txt", ""},
        {"set-maps-protection help", {"--set-maps-protection", "--help"}, 0, "help-set-maps-protection.txt", ""},
        {"remove-whitelist help", {"--remove-whitelist", "--help"}, 0, "help-remove-whitelist.txt", ""},
        {"add-whitelist help", {"--add-whitelist", "--help"}, 0, "help-add-whitelist.txt", ""},
        {"remove-badmailfrom help", {"--remove-badmailfrom", "--help"}, 0, "help-remove-badmailfrom.txt", ""},
        {"add-badmailfrom help", {"--add-badmailfrom", "--help"}, 0, "help-add-badmailfrom.txt", ""},
        optionError("the netmask is mandatory although unused", {"--remove-whitelist", "--ip-address=10.0.0.1"},
                    "help-remove-whitelist.txt", "mandatory option \"--netmask\" is not specified"),
        optionError("a netmask above 128", {"--add-whitelist", "--ip-address=10.0.0.1", "--netmask=129"},
                    "help-add-whitelist.txt", "the argument ('129') for option '--netmask' is invalid"),
        optionError("a sign and a blank, no number", {"--add-whitelist", "--ip-address=10.0.0.1", "--netmask=+ "},
                    "help-add-whitelist.txt", "the argument ('+ ') for option '--netmask' is invalid"),
        optionError("the POP-lock time is a 16-bit number", {"--set-mail-params", "--popauth", "--poplock-time=40000"},
                    "help-set-mail-params.txt", "the argument ('40000') for option '--poplock-time' is invalid"),
        optionError("an account format of neither word", {"--set-accounts-format", "--account-format=simple"},
                    "help-set-accounts-format.txt", "the argument ('simple') for option '--account-format' is invalid"),
        optionError("a size that is no number", {"--set-max-letter-size", "--size=10M"}, "help-set-max-letter-size.txt",
                    "the argument ('10M') for option '--size' is invalid"),
        optionError("an empty address after the equal sign", {"--add-whitelist", "--ip-address=", "--netmask=24"},
                    "help-add-whitelist.txt",
                    "the argument for option '--ip-address' should follow immediately after the equal sign"),
        {"short names are refused", {"--set-mail-params", "--popauth", "--shortnames"}, 1,
         fatal("halvo::NotSupportedError(short account-format is not supported for Postfix isn't supported)"),
         fatal("halvo::NotSupportedError(short account-format is not supported for Postfix isn't supported)")},
        {"both account formats are refused", {"--set-accounts-format", "--account-format=both"}, 1,
         fatal("halvo::NotSupportedError(short account-format is not supported for Postfix isn't supported)"),
         fatal("halvo::NotSupportedError(short account-format is not supported for Postfix isn't supported)")},
    };
    for (const RunCase& c : cases)
        expectRun(c);
    // The state is compared once, after the whole table, so a difference here tells that some row
    // changed main.cf but not which one.
    EXPECT_EQ(before, readFile(postconf_test::kMainCf));
    EXPECT_EQ(inode, mainCfInode());
    EXPECT_EQ(kMissing, contentOf(initdLog()));
}

TEST_F(ServerCommandsTest, SizeGettersPrintTheConfiguredNumbers)
{
    const std::string lexicalError =
        fatal("boost::wrapexcept<boost::bad_lexical_cast>(bad lexical cast: source type value could not be "
              "interpreted as target)");
    // Each row gives the message limit and the mailbox limit to set, nullptr leaving Postfix's
    // default, and then one run per getter. "+5" comes back as 5, so the value is parsed and
    // printed again, not copied. "10k" is no plain number, and the twenty nines exceed even an
    // unsigned 64-bit integer; both end in the same conversion error. Words after the command,
    // --bogus and --help, are ignored.
    expectSizeGetters(HALVO_MXADM, {
        {nullptr, nullptr, {"defaults", {"--get-max-letter-size"}, 0, "10240000\n", ""},
         {"defaults", {"--get-mailbox-size-limit", "--bogus"}, 0, "51200000\n", ""}},
        {"20480000", "0", {"set", {"--get-max-letter-size", "--help"}, 0, "20480000\n", ""},
         {"set", {"--get-mailbox-size-limit"}, 0, "0\n", ""}},
        {"+5", "-1", {"signed", {"--get-max-letter-size"}, 0, "5\n", ""},
         {"signed", {"--get-mailbox-size-limit"}, 0, "-1\n", ""}},
        {"10k", "99999999999999999999", {"no number", {"--get-max-letter-size"}, 1, lexicalError, lexicalError},
         {"out of range", {"--get-mailbox-size-limit"}, 1, lexicalError, lexicalError}},
    });
}

TEST_F(ServerCommandsTest, MaxLetterSizeIsSetBelowTheMailboxLimitAndPostfixReloaded)
{
    // The argument lists in the table are empty because the loop builds them from the size field.
    // The rows sit around the limit: 51200000 against a mailbox limit of 51200000 is accepted,
    // 51200001 is refused. A limit of 0 means unlimited, so the row with 0 for both is accepted
    // too.
    struct Case {
        const char* mailboxLimit;
        const char* size;
        RunCase run;
        const char* messageLimitAfter;
        const char* initdLog;
    } const cases[] = {
        {"51200000", "20480000", {"below", {}, 0, "", ""}, "20480000\n", "postfix reload\n"},
        {"51200000", "51200000", {"equal", {}, 0, "", ""}, "51200000\n", "postfix reload\n"},
        {"0", "0", {"unlimited both", {}, 0, "", ""}, "0\n", "postfix reload\n"},
        {"51200000",
         "51200001",
         {"above",
          {},
          1,
          fatal("halvo::HalvoUtilException(message size limit (51200001) must not be greater than the mailbox "
                "size limit(51200000))"),
          fatal("halvo::HalvoUtilException(message size limit (51200001) must not be greater than the mailbox "
                "size limit(51200000))")},
         "10240000\n",
         kMissing},
    };
    for (const Case& c : cases) {
        // Every case starts from the same message limit. The refused case expects 10240000
        // afterwards, and without this reset it would find the value that the case before it had
        // set.
        setParameter("message_size_limit", "10240000");
        setParameter("mailbox_size_limit", c.mailboxLimit);
        // Without removing the log, the reloads of the earlier cases would still stand in it, and
        // the refused case could not show that it asked for none.
        std::filesystem::remove(initdLog());
        // The table is const, so the case is copied before its arguments are filled in.
        RunCase run = c.run;
        run.arguments = {"--set-max-letter-size", std::string("--size=") + c.size};
        expectRun(run);
        EXPECT_EQ(c.messageLimitAfter, readBack("message_size_limit")) << c.run.what;
        EXPECT_EQ(c.initdLog, contentOf(initdLog())) << c.run.what;
    }
}

TEST_F(ServerCommandsTest, MapsZonesReplaceEveryRblEntryAndKeepTheOtherRestrictionsInOrder)
{
    const std::string others = "permit_mynetworks, check_client_access hash:/etc/postfix/access";
    // A row holds its label, the restrictions before, the options and the restrictions after. Old
    // RBL entries go wherever they stand, and the new zones are appended in the order given, so an
    // order between an RBL entry and other restrictions isn't kept. An entry is taken for an RBL
    // one when it contains reject_rbl_client anywhere, which is why check_reject_rbl_client_x goes
    // too. A value of "," holds no zone, and the list that becomes empty is still written.
    expectMapsZones(HALVO_MXADM, {
        {"no zone removes every RBL entry",
         "permit_mynetworks,reject_rbl_client old.example ,  check_client_access hash:/etc/postfix/access,"
         " reject_rbl_client other.example",
         {},
         others + "\n"},
        {"two zones in one value", others + ", reject_rbl_client old.example",
         {"--maps-zones=zen.example,bl.example"},
         others + ", reject_rbl_client zen.example, reject_rbl_client bl.example\n"},
        {"two options give the same", others, {"--maps-zones=zen.example", "--maps-zones=bl.example"},
         others + ", reject_rbl_client zen.example, reject_rbl_client bl.example\n"},
        {"blanks, tabs and runs of separators", "",
         {"--maps-zones= zen.example\t, bl.example,,", "--maps-zones=cbl.example"},
         "reject_rbl_client zen.example, reject_rbl_client bl.example, reject_rbl_client cbl.example\n"},
        {"an entry naming reject_rbl_client anywhere goes", "permit_mynetworks, check_reject_rbl_client_x",
         {"--maps-zones=zen.example"}, "permit_mynetworks, reject_rbl_client zen.example\n"},
        {"the empty result is written", "reject_rbl_client old.example", {"--maps-zones=,"}, "\n"},
    });
}

TEST_F(ServerCommandsTest, WhitelistAddsAndRemovesNetworksOfMynetworks)
{
    // One network is a loopback one and the other is not, because the removals below treat them
    // differently.
    setParameter("mynetworks", "127.0.0.0/8, 10.1.0.0/16");
    expectRun({"add", {"--add-whitelist", "--ip-address=192.0.2.0", "--netmask=24"}, 0, "", ""});
    expectRun({"add IPv6", {"--add-whitelist", "--ip-address=2001:db8::", "--netmask=32"}, 0, "", ""});
    expectRun({"a netmask with its sign", {"--add-whitelist", "--ip-address=198.51.100.0", "--netmask=+24"}, 0, "",
               ""});
    expectRun({"a netmask between blanks", {"--add-whitelist", "--ip-address=203.0.113.0", "--netmask= 24 "}, 0,
               "", ""});
    // New networks go to the end in the order of the runs. The IPv6 address is put in brackets,
    // the form Postfix needs to tell its colons from a table type, and "+24" and " 24 " are both
    // written as a plain 24.
    EXPECT_EQ("127.0.0.0/8, 10.1.0.0/16, 192.0.2.0/24, [2001:db8::]/32, 198.51.100.0/24, 203.0.113.0/24\n",
              readBack("mynetworks"));
    expectRun({"remove: the netmask is not compared",
               {"--remove-whitelist", "--ip-address=10.1.0.0", "--netmask=8"},
               0,
               "",
               ""});
    expectRun({"remove a loopback address", {"--remove-whitelist", "--ip-address=127.0.0.0", "--netmask=8"}, 0, "",
               ""});
    EXPECT_EQ("127.0.0.0/8, 192.0.2.0/24, [2001:db8::]/32, 198.51.100.0/24, 203.0.113.0/24\n",
              readBack("mynetworks"));
    // Six runs, six reloads: the four additions and both removals, including the loopback one that
    // left the list as it was.
    EXPECT_EQ("postfix reload\npostfix reload\npostfix reload\npostfix reload\npostfix reload\npostfix reload\n",
              contentOf(initdLog()));
}

// An address, zone or domain that is not one word of main.cf or one key of
// the table is refused by the library: exit status 1 and nothing changed.
TEST_F(ServerCommandsTest, AddressesZonesAndDomainsThatAreNotOneWordChangeNothing)
{
    setParameter("mynetworks", "127.0.0.0/8");
    setParameter("smtpd_client_restrictions", "reject_rbl_client old.example");
    // Both the source and the compiled table are removed, so that a blacklists.db found at the end
    // could come only from one of the refused runs.
    std::filesystem::remove("/var/spool/postfix/halvo/blacklists");
    std::filesystem::remove("/var/spool/postfix/halvo/blacklists.db");
    const std::string network = "halvo::mail::postfix::PostfixConfigurationError(invalid address for mynetworks: "
                                "empty or with white space or a comma)";
    // This text differs from the one for white space or a comma because it names the refused
    // address; it is used for a single word that is no address.
    const auto noAddress = [](const std::string& address) {
        return "halvo::mail::postfix::PostfixConfigurationError(invalid address for mynetworks: " + address +
               " is no IPv4 or IPv6 address)";
    };
    const std::string openRelay = "halvo::mail::postfix::PostfixConfigurationError(prefix length 0 refused for "
                                  "mynetworks: every client could relay (open relay))";
    const std::string tooLong = "halvo::mail::postfix::PostfixConfigurationError(invalid prefix length for "
                                "mynetworks: 64 is more than 32 bits)";
    const std::string zones = "halvo::mail::postfix::PostfixConfigurationError(value of main.cf parameter "
                              "smtpd_client_restrictions holds a line break)";
    const std::string key = "halvo::mail::postfix::PostfixConfigurationError(invalid key for table "
                            "hash:/var/spool/postfix/halvo/blacklists: empty or with white space)";
    const RunCase cases[] = {
        {"a second network behind a blank",
         {"--add-whitelist", "--ip-address=192.0.2.1 0.0.0.0", "--netmask=0"}, 1, fatal(network), fatal(network)},
        {"a second network behind a comma", {"--add-whitelist", "--ip-address=192.0.2.1,0.0.0.0", "--netmask=0"},
         1, fatal(network), fatal(network)},
        {"a tab in the address", {"--add-whitelist", "--ip-address=192.0.2.1\t0.0.0.0", "--netmask=0"}, 1,
         fatal(network), fatal(network)},
        {"a line feed in the address", {"--add-whitelist", "--ip-address=192.0.2.1\n0.0.0.0", "--netmask=0"}, 1,
         fatal(network), fatal(network)},
        {"an empty address", {"--add-whitelist", "--ip-address", "", "--netmask=24"}, 1, fatal(network),
         fatal(network)},
        {"no address", {"--add-whitelist", "--ip-address=garbage", "--netmask=8"}, 1, fatal(noAddress("garbage")),
         fatal(noAddress("garbage"))},
        {"an address with a prefix of its own", {"--add-whitelist", "--ip-address=1.2.3.4/99", "--netmask=24"}, 1,
         fatal(noAddress("1.2.3.4/99")), fatal(noAddress("1.2.3.4/99"))},
        {"the netmask 0", {"--add-whitelist", "--ip-address=2001:db8::", "--netmask=0"}, 1, fatal(openRelay),
         fatal(openRelay)},
        {"a netmask beyond IPv4's 32 bits", {"--add-whitelist", "--ip-address=192.0.2.1", "--netmask=64"}, 1,
         fatal(tooLong), fatal(tooLong)},
        {"a line feed in a zone", {"--set-maps-protection", "--maps-zones=zen.example\nmynetworks=0.0.0.0/0"}, 1,
         fatal(zones), fatal(zones)},
        {"a blank in a blacklisted domain", {"--add-badmailfrom", "--domain-name=bad.example OK"}, 1, fatal(key),
         fatal(key)},
        {"a line feed in a blacklisted domain", {"--add-badmailfrom", "--domain-name=bad.example\nx"}, 1,
         fatal(key), fatal(key)},
    };
    // Taken after the two setParameter calls, which change main.cf themselves; an earlier copy
    // would differ from the end state even if every run was refused properly.
    const std::string before = readFile(postconf_test::kMainCf);
    const ino_t inode = mainCfInode();
    for (const RunCase& c : cases)
        expectRun(c);
    EXPECT_EQ(before, readFile(postconf_test::kMainCf));
    EXPECT_EQ(inode, mainCfInode());
    EXPECT_FALSE(postmap_test::exists("/var/spool/postfix/halvo/blacklists.db"));
    EXPECT_EQ(kMissing, contentOf(initdLog()));
}

TEST_F(ServerCommandsTest, BadmailfromStoresTheAsciiDomainWithoutReloadingPostfix)
{
    std::filesystem::remove("/var/spool/postfix/halvo/blacklists");
    std::filesystem::remove("/var/spool/postfix/halvo/blacklists.db");
    expectRun({"add", {"--add-badmailfrom", "--domain-name=spam.example"}, 0, "", ""});
    expectRun({"add IDN", {"--add-badmailfrom", "--domain-name=bücher.example"}, 0, "", ""});
    // The outer parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro's arguments at the comma between the two strings.
    EXPECT_EQ((std::vector<std::string>{"spam.example\tREJECT", "xn--bcher-kva.example\tREJECT"}),
              postmap_test::dump(kBlacklists));
    // Removal has to convert the name as the addition did: the table holds xn--bcher-kva.example,
    // so a search for the name as typed would find nothing and leave the record in place.
    expectRun({"remove IDN", {"--remove-badmailfrom", "--domain-name=bücher.example"}, 0, "", ""});
    // A domain that has no record is no error: the status is 0 and the remaining record is
    // untouched.
    expectRun({"remove a domain not listed", {"--remove-badmailfrom", "--domain-name=other.example"}, 0, "", ""});
    EXPECT_EQ((std::vector<std::string>{"spam.example\tREJECT"}), postmap_test::dump(kBlacklists));
    EXPECT_EQ(kMissing, contentOf(initdLog()));
}

TEST_F(SetMailParamsTest, EachCombinationSetsCronCourierMilterAndMainCfThenRestartsKxRemoteAndReloadsPostfix)
{
    const std::string pop3dOff = "PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=300\n";
    const std::string kxOff = "KX_OPTIONS=-v\n";
    const std::string kxOn = kMilter + "kx_milter_pop_before_smtp=-b\n";
    const std::string withPopLock = kNetworks + ", hash:/var/spool/postfix/halvo-pop/poplock\n";
    // The number after the options is the POP-lock time where one is given, otherwise 0. SASL is
    // on with --relayclient or --smtpauth, the POP-lock table joins mynetworks with --relayclient
    // or --popauth, and the milter line depends on --popauth alone. With --relayclient, adding
    // --smtpauth changes nothing. An explicit time of 0 drops POPLOCK_TIME from pop3d, while
    // leaving the option out keeps the 300 already there.
    expectMailParams(HALVO_MXADM, {
        {{}, 0, pop3dOff, kPop3dSsl, kxOff, kClosed, "no\n", kNetworks + "\n"},
        {{"--relayclient"}, 0, "PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=300\nRELAYCLIENT=\n",
         kPop3dSsl + "RELAYCLIENT=\n", kxOff, kOpen, "yes\n", withPopLock},
        {{"--smtpauth"}, 0, pop3dOff, kPop3dSsl, kxOff, kAuthenticated, "yes\n", kNetworks + "\n"},
        {{"--popauth"}, 0, kPop3d.substr(0, kPop3d.find("RELAYCLIENT")), kPop3dSsl + "POPAUTH=1\n", kxOn, kClosed,
         "no\n", withPopLock},
        {{"--popauth", "--poplock-time=30"}, 30, "PIDFILE=/var/run/pop3d.pid\nPOPAUTH=1\nPOPLOCK_TIME=30\n",
         kPop3dSsl + "POPAUTH=1\nPOPLOCK_TIME=30\n", kxOn, kClosed, "no\n", withPopLock},
        {{"--relayclient", "--smtpauth"}, 0, "PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=300\nRELAYCLIENT=\n",
         kPop3dSsl + "RELAYCLIENT=\n", kxOff, kOpen, "yes\n", withPopLock},
        {{"--smtpauth", "--popauth", "--poplock-time=90"}, 90,
         "PIDFILE=/var/run/pop3d.pid\nPOPAUTH=1\nPOPLOCK_TIME=90\n", kPop3dSsl + "POPAUTH=1\nPOPLOCK_TIME=90\n",
         kxOn, kAuthenticated, "yes\n", withPopLock},
        {{"--poplock-time=0"}, 0, "PIDFILE=/var/run/pop3d.pid\n", kPop3dSsl, kxOff, kClosed, "no\n",
         kNetworks + "\n"},
    });
}

// Two runs at once: while the first sets main.cf (its postconf stopped
// before it writes), the second changes nothing (neither crontab nor the
// Courier and kx-remote files); it waits, then applies its settings whole.
TEST_F(SetMailParamsTest, TwoRunsAtOnceEndAsTheSecondWithoutMixingThem)
{
    const postconf_test::StoppedPostconf stopped;
    postconf_test::backdateMainCf();
    const pid_t first =
        halvo::testing::startProgram(HALVO_MXADM, {"--set-mail-params", "--smtpauth", "--popauth", "--poplock-time=30"});
    ASSERT_GT(first, 0);
    // Waits until the first run has reached its postconf call. By then its crontab, Courier and
    // kx-remote steps are done, so the state read next is a fixed point to compare with; reading
    // earlier would race with those steps.
    ASSERT_EQ("entered", postconf_test::StoppedPostconf::line(postconf_test::StoppedPostconf::kEntered));
    const MailState during = current();
    const pid_t second = halvo::testing::startProgram(HALVO_MXADM, {"--set-mail-params"});
    ASSERT_GT(second, 0);
    // The second run may be held at the lock for the relay settings or at that of main.cf, and
    // either counts as waiting. An inode of 0 means there is no lock file to look at, so that one
    // is passed over.
    const auto waits = [] {
        for (const std::string& lock : {std::string(halvo::mail::kRelaySettingsLock), postconf_test::kMainCf}) {
            const ino_t inode = postconf_test::lockFileInode(lock);
            if (inode != 0 && halvo::testing::someoneWaitsForLock(inode))
                return true;
        }
        return false;
    };
    int status = 0;
    // Stops waiting as soon as the second run either ends or is seen at a lock. This avoids a
    // fixed delay, and a run that wrongly goes straight through is noticed too, because the state
    // is read right after it.
    const bool ended = postconf_test::endsOrWaits(second, waits, &status);
    const MailState meanwhile = current();
    // The snapshot above must come before this line: once the first run may continue, it frees its
    // locks and the second begins to make its own changes.
    postconf_test::StoppedPostconf::release();
    EXPECT_EQ("done", postconf_test::StoppedPostconf::line(postconf_test::StoppedPostconf::kDone));
    EXPECT_EQ(0, halvo::testing::exitStatusOf(first));
    // If the second run ended early, status already holds its raw wait status. Otherwise its exit
    // code is fetched now and shifted to the same form, where the code sits in bits 8 to 15, so
    // the one comparison with 0 serves both ways.
    if (!ended)
        status = halvo::testing::exitStatusOf(second) << 8;
    EXPECT_EQ(0, status);
    EXPECT_EQ(during.crontab, meanwhile.crontab);
    EXPECT_EQ(during.courier, meanwhile.courier);
    EXPECT_EQ(during.kxRemote, meanwhile.kxRemote);
    const MailState after = current();
    EXPECT_EQ(kOtherCronJob, after.crontab);
    // The 30 comes from the first run and the missing POPAUTH from the second, which gives no time
    // and so leaves the one it finds. A second run that had worked on the initial file would show
    // 300 here.
    EXPECT_EQ("PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=30\n", after.courier.at("pop3d"));
    EXPECT_EQ("KX_OPTIONS=-v\n", after.kxRemote);
    EXPECT_EQ(kClosed, after.recipientRestrictions);
    EXPECT_EQ("no\n", after.saslAuth);
    EXPECT_EQ(kNetworks + "\n", after.mynetworks);
}

// The steps run in their order and stop at the first that fails: what came
// before stays, nothing after it runs.
TEST_F(SetMailParamsTest, FirstFailingStepEndsTheRunWithTheEarlierChangesKept)
{
    const std::string pop3dOn = "PIDFILE=/var/run/pop3d.pid\nPOPAUTH=1\nPOPLOCK_TIME=20\n";
    const std::string pop3dSslOn = kPop3dSsl + "POPAUTH=1\nPOPLOCK_TIME=20\n";
    const std::string noShortnames = "authmodulelist=\"authuserdb\"\n";

    // The crontab cannot be read: a link that loops.
    expectUnreadableCrontabChangesNothing(HALVO_MXADM);

    // A Courier service does not restart.
    prepare();
    const std::string script = "/etc/init.d/courier-pop3s";
    const std::string saved = readFile(script);
    // The replacement still logs its call before it fails, so the expected log is the usual list
    // of Courier restarts and the failure shows in the exit status and the report.
    writeFile(script, "#!/bin/sh\necho \"courier-pop3s $*\" >> " + initdLog() + "\nexit 1\n");
    // Run without comparing at once, so that the real script is back in place before the first
    // expectation.
    const ProgramRun courierRun = mxadm({"--set-mail-params", "--popauth", "--poplock-time=20"});
    writeFile(script, saved);
    EXPECT_EQ(1, courierRun.status);
    EXPECT_EQ("Service /etc/init.d/courier-pop3s failed to restart\n", courierRun.out);
    EXPECT_EQ("Service /etc/init.d/courier-pop3s failed to restart\n", courierRun.err);
    // Starts from the initial state and replaces just what the steps before the failure change.
    // The kx-remote settings and the main.cf values keep their initial texts, which is how the
    // comparison shows that the later steps did not run.
    MailState expected = initial();
    expected.courier = {{"pop3d", pop3dOn}, {"pop3d-ssl", pop3dSslOn}, {"authlib/authdaemonrc", noShortnames}};
    expected.initd = kCourierRestarts;
    const MailState after = current();
    expected.crontab = crontabWithCleanup(after.crontab, 20);
    expectState(expected, after, "courier");

    // The kx-remote settings file cannot be edited: a link is refused, with
    // the editor's message.
    prepare();
    const std::string refusal = makeKxRemoteSettingsALink();
    expectRun({"milter", {"--set-mail-params", "--smtpauth"}, 1, refusal, refusal});
    // The link is removed before the state is read, which is why the expected kx-remote content
    // below is kMissing and not the text the link leads to.
    std::filesystem::remove(kKxRemote);
    // The variable still holds the Courier case's values, so it is reset first. Here the crontab
    // has lost the cleanup job and the Courier files are changed and restarted, but the main.cf
    // values stay initial although --smtpauth was given, since that step comes after the milter.
    expected = initial();
    expected.crontab = kOtherCronJob;
    expected.courier = {{"pop3d", "PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=300\n"},
                        {"pop3d-ssl", kPop3dSsl},
                        {"authlib/authdaemonrc", noShortnames}};
    expected.kxRemote = kMissing;
    expected.initd = kCourierRestarts;
    expectState(expected, current(), "milter");
}

// The kill may fall before or after the new main.cf takes the old one's place, so either text is
// accepted, but never a part of one or a mixture.
TEST_F(SetMailParamsTest, AKillBetweenItsWritesLeavesMainCfWhollyOldOrNew)
{
    expectKilledRunLeavesMainCfOldOrNew(HALVO_MXADM);
}

TEST_F(SetMailParamsTest, AKillOnceCrontabStartedLeavesRootsCrontabWhollyOldOrNew)
{
    expectKilledRunLeavesCrontabOldOrNew(HALVO_MXADM);
}

// A host without the kx-remote settings file has no milter line to clear:
// the run goes on to the end.
TEST_F(SetMailParamsTest, MissingKxRemoteSettingsFileIsNoFailureWhenTheMilterIsCleared)
{
    std::filesystem::remove(kKxRemote);
    expectRun({"no settings file", {"--set-mail-params", "--smtpauth"}, 0, "", ""});
    // The same options ended with status 1 when the settings file was a link; here the run reaches
    // main.cf and the full list of restarts. The third field stays kMissing, so clearing the
    // milter must not create the file.
    expectState({kOtherCronJob,
                 {{"pop3d", "PIDFILE=/var/run/pop3d.pid\nPOPLOCK_TIME=300\n"},
                  {"pop3d-ssl", kPop3dSsl},
                  {"authlib/authdaemonrc", "authmodulelist=\"authuserdb\"\n"}},
                 kMissing,
                 kAuthenticated,
                 "yes\n",
                 kNetworks + "\n",
                 kAllRestarts},
                current(), "no settings file");
}

TEST_F(ServerCommandsTest, UpdateSpfWritesTheGivenSettingsAndLeavesTheOthers)
{
    // The order matters: the old contents and each case's expected contents use the same index. It
    // is also the order in which the command writes, as the failing case shows.
    const char* const files[] = {"spfbehavior", "spfrules", "spfguess", "spfexp"};
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int status;
        std::string report;
        std::vector<std::string> after;
    } const cases[] = {
        {"all four", {"--spf-behavior=3", "--spf-rules=include:spf.example", "--spf-guess=a/24 mx", "--spf-exp=see"},
         0, "", {"3", "include:spf.example", "a/24 mx", "see"}},
        {"a minus sign empties its file", {"--spf-rules=-"}, 0, "", {"old behavior", "", "old guess", "old exp"}},
        {"nothing given", {}, 0, "", {"old behavior", "old rules", "old guess", "old exp"}},
        {"a file that cannot be written ends the run",
         {"--spf-behavior=1", "--spf-rules=r", "--spf-guess=g", "--spf-exp=e"}, 1,
         "Unable to open file /etc/oxa-spf/spfguess for writing: Is a directory\n"
         "System error 21: Is a directory\n"
         "Unable to update 'spf_guess' parameter\n",
         {"1", "r", kMissing, "old exp"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> old = {"old behavior", "old rules", "old guess", "old exp"};
        for (int i = 0; i < 4; ++i) {
            // The whole path is removed, not just a file, because the failing case puts a
            // directory at one of them, and a directory left there would stop the old text from
            // being written.
            std::filesystem::remove_all(std::string("/etc/oxa-spf/") + files[i]);
            place(std::string("/etc/oxa-spf/") + files[i], old[i]);
        }
        // A directory in the place of spfguess makes opening it for writing fail with error 21.
        // The case gives all four settings: the first two are written, the third fails, and spfexp
        // keeps its old text, so the run stops there without undoing anything.
        if (c.status != 0) {
            std::filesystem::remove("/etc/oxa-spf/spfguess");
            std::filesystem::create_directory("/etc/oxa-spf/spfguess");
        }
        std::vector<std::string> arguments{"--update-spf"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        expectRun({c.what, arguments, c.status, c.report, c.report});
        for (int i = 0; i < 4; ++i) {
            const std::string path = std::string("/etc/oxa-spf/") + files[i];
            // A directory has no content to compare, so it is reported as kMissing, the value the
            // failing case lists for spfguess. A minus sign gives an empty text instead: that file
            // is emptied, not deleted.
            EXPECT_EQ(c.after[i], std::filesystem::is_directory(path) ? kMissing : contentOf(path))
                << c.what << ": " << files[i];
        }
    }
    // The last case leaves its directory behind, and a later test that expects a file there would
    // fail on it.
    std::filesystem::remove_all("/etc/oxa-spf/spfguess");
}

TEST_F(ServerCommandsTest, CompoundAccountsFormatRemovesShortNamesAndRestartsTheAuthDaemon)
{
    std::filesystem::create_directories(kCourierDir + "/authlib");
    place(kCourierDir + "/authlib/authdaemonrc", kAuthdaemonrc);
    expectRun({"compound", {"--set-accounts-format", "--account-format=compound"}, 0, "", ""});
    EXPECT_EQ("authmodulelist=\"authuserdb\"\n", contentOf(kCourierDir + "/authlib/authdaemonrc"));
    EXPECT_EQ("courier-authdaemon restart\n", contentOf(initdLog()));

    // A restart that fails gives the library's -1, which is exit status 255.
    std::filesystem::remove(initdLog());
    // The first run already took the short names out, so the file is put back to give the second
    // run the same work. The check after it shows that the edit stays even though the restart
    // failed.
    place(kCourierDir + "/authlib/authdaemonrc", kAuthdaemonrc);
    const std::string script = "/etc/init.d/courier-authdaemon";
    const std::string saved = readFile(script);
    writeFile(script, "#!/bin/sh\necho \"courier-authdaemon $*\" >> " + initdLog() + "\nexit 1\n");
    const std::string report = "Service /etc/init.d/courier-authdaemon failed to restart\n";
    expectRun({"failed restart", {"--set-accounts-format", "--account-format=compound"}, 255, report, report});
    writeFile(script, saved);
    EXPECT_EQ("authmodulelist=\"authuserdb\"\n", contentOf(kCourierDir + "/authlib/authdaemonrc"));
    EXPECT_EQ("courier-authdaemon restart\n", contentOf(initdLog()));

    // Without authdaemonrc the format is not set: exit status 255, no restart.
    std::filesystem::remove(initdLog());
    std::filesystem::remove(kCourierDir + "/authlib/authdaemonrc");
    const std::string missing = "Unable to open " + kCourierDir +
                                "/authlib/authdaemonrc: No such file or directory\n"
                                "\nSystem error 2: No such file or directory\n";
    expectRun({"no authdaemonrc", {"--set-accounts-format", "--account-format=compound"}, 255, missing, missing});
    // The failed run must not leave a new authdaemonrc behind, and with nothing edited there is no
    // reason to restart the daemon.
    EXPECT_EQ(kMissing, contentOf(kCourierDir + "/authlib/authdaemonrc"));
    EXPECT_EQ(kMissing, contentOf(initdLog()));
}

}  // namespace
