// mxadm-acl run as the real program in the sandbox: the whole stdout,
// stderr and exit status of each run, then the blacklists table through
// "postmap -s", mynetworks through postconf and the Postfix reloads that the
// stand-in init script logged.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/postconf_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/golden.h"

namespace {

using halvo::testing::golden;
using halvo::testing::mxadmGolden;
using halvo::testing::ProgramRun;
using postconf_test::readBack;
using postconf_test::readFile;
using postconf_test::setParameter;
using postconf_test::writeFile;

// The table as Postfix tools name it, with the map type in front; kBlacklistsFile must hold the
// same path without it. The indexed file that postmap reads is that path plus ".db".
const std::string kBlacklists = "hash:/var/spool/postfix/halvo/blacklists";
const std::string kBlacklistsFile = "/var/spool/postfix/halvo/blacklists";
const std::string kPostfixScript = "/etc/init.d/postfix";

// HALVO_SANDBOX_STATE must be set: a std::string cannot be built from the null pointer that getenv
// returns otherwise.
std::string initdLog() {
    return std::string(std::getenv("HALVO_SANDBOX_STATE")) + "/initd.log";
}

std::string reloads(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "postfix reload\n";
    return text;
}

std::string initdCalls() {
    return postmap_test::exists(initdLog()) ? readFile(initdLog()) : "";
}

// main.cf is dated back twice: before the run because a test may just have written it, and
// afterwards because the run may have, so that neither the tool nor a following readBack has to
// wait for the file to age.
ProgramRun acl(const std::vector<std::string>& arguments) {
    postconf_test::backdateMainCf();
    ProgramRun run = halvo::testing::runProgram(HALVO_MXADM_ACL, arguments);
    postconf_test::backdateMainCf();
    return run;
}

// A table that was never built and one without records both give an empty list. A test that must
// tell them apart has to look for the .db file itself.
std::vector<std::string> blacklist() {
    if (!postmap_test::exists(kBlacklistsFile + ".db"))
        return {};
    return postmap_test::dump(kBlacklists);
}

// A fatal report reaches stderr and, through the error stream, stdout.
std::string fatal(const std::string& type, const std::string& message) {
    return "Fatal error: " + type + "(" + message + ")\n";
}

std::string configurationError(const std::string& message) {
    return fatal("halvo::mail::postfix::PostfixConfigurationError", message);
}

// One run and all that it must produce. Both streams are compared whole, so an unexpected warning
// fails the case just as a wrong message does.
struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

// Only EXPECT checks, so a failing case does not keep the later ones from running; the case's name
// in each message tells them apart.
void expectRun(const Case& c) {
    const ProgramRun run = acl(c.arguments);
    EXPECT_EQ(c.status, run.status) << c.what;
    EXPECT_EQ(c.out, run.out) << c.what;
    EXPECT_EQ(c.err, run.err) << c.what;
}

// An option error: its line on the error stream (stderr and stdout), the
// command's help after it on stdout.
Case optionError(const char* what, std::vector<std::string> arguments, const std::string& help,
                 const std::string& message) {
    // The order on stdout matters: the message line first, then the help. With the message "m" and
    // the help "h", stdout is "m\nh" and stderr "m\n".
    return {what, std::move(arguments), 1, message + "\n" + help, message + "\n"};
}

// main.cf restored after each test, the blacklists table gone, and the
// Postfix init script a stand-in that logs its calls.
class AclTest : public postconf_test::MainCfTest {
protected:
    // Done once for the suite. The log's path is written into the script as text, so the script
    // needs no environment of its own, and its exit status 0 makes each reload look successful to
    // the tool.
    static void SetUpTestSuite() {
        savedPostfixScript_ = readFile(kPostfixScript);
        writeFile(kPostfixScript, "#!/bin/sh\necho \"postfix $*\" >> " + initdLog() + "\nexit 0\n");
    }
    // The real script goes back after the last test of the suite, since other suites in the
    // sandbox may need it.
    static void TearDownTestSuite() { writeFile(kPostfixScript, savedPostfixScript_); }

    // The log and the table outlive a test, so they are removed here: reload counts start at zero
    // and the blacklist starts empty. Removing a file that does not exist is no error.
    void SetUp() override {
        MainCfTest::SetUp();
        std::filesystem::remove(initdLog());
        std::filesystem::remove(kBlacklistsFile);
        std::filesystem::remove(kBlacklistsFile + ".db");
    }

    // Static because the suite-level functions that save and restore it run without a fixture
    // object.
    static std::string savedPostfixScript_;
};

std::string AclTest::savedPostfixScript_;

// The steps build on each other, each listing the table as it stands after its run. The IDN is
// added with a capital U umlaut and removed with a small one; both become xn--bcher-kva.example,
// so the removal finds the record. The literals are split before "cher" because its c would
// otherwise be read as another hex digit of the escape.
TEST_F(AclTest, BadmailfromKeepsOneRejectRecordPerFoldedDomainWithoutReload) {
    const struct {
        Case run;
        std::vector<std::string> table;
    } steps[] = {
        {{"add, folded", {"--add-badmailfrom", "--domain-name=Spam.Example"}, 0, "", ""}, {"spam.example\tREJECT"}},
        {{"added twice", {"--add-badmailfrom", "--domain-name=spam.example"}, 0, "", ""}, {"spam.example\tREJECT"}},
        {{"add IDN", {"--add-badmailfrom", "--domain-name=B\xc3\x9c" "cher.example"}, 0, "", ""},
         {"spam.example\tREJECT", "xn--bcher-kva.example\tREJECT"}},
        {{"remove IDN", {"--remove-badmailfrom", "--domain-name=b\xc3\xbc" "cher.example"}, 0, "", ""},
         {"spam.example\tREJECT"}},
        {{"remove a domain not listed", {"--remove-badmailfrom", "--domain-name=other.example"}, 0, "", ""},
         {"spam.example\tREJECT"}},
        {{"remove, folded", {"--remove-badmailfrom", "--domain-name=SPAM.example"}, 0, "", ""}, {}},
    };
    // Keep the order: "added twice" and the removals only prove something on the table that the
    // earlier steps left.
    for (const auto& step : steps) {
        expectRun(step.run);
        EXPECT_EQ(step.table, blacklist()) << step.run.what;
    }
    // Checked once at the end, since the log gathers the calls of all the steps.
    EXPECT_EQ("", initdCalls());
}

TEST_F(AclTest, WhitelistChangesMynetworksAndReloadsPostfix) {
    setParameter("mynetworks", "127.0.0.0/8, 10.1.0.0/16, 10.1.0.0/24");
    const struct {
        Case run;
        std::string mynetworks;
    } steps[] = {
        {{"add", {"--add-whitelist", "--ip-address=192.0.2.0", "--netmask=24"}, 0, "", ""},
         "127.0.0.0/8, 10.1.0.0/16, 10.1.0.0/24, 192.0.2.0/24\n"},
        {{"added twice", {"--add-whitelist", "--ip-address=192.0.2.0", "--netmask=24"}, 0, "", ""},
         "127.0.0.0/8, 10.1.0.0/16, 10.1.0.0/24, 192.0.2.0/24\n"},
        {{"add IPv6", {"--add-whitelist", "--ip-address=2001:db8::", "--netmask=32"}, 0, "", ""},
         "127.0.0.0/8, 10.1.0.0/16, 10.1.0.0/24, 192.0.2.0/24, [2001:db8::]/32\n"},
        {{"remove: every prefix length of the address",
          {"--remove-whitelist", "--ip-address=10.1.0.0", "--netmask=8"}, 0, "", ""},
         "127.0.0.0/8, 192.0.2.0/24, [2001:db8::]/32\n"},
        {{"remove a loopback address", {"--remove-whitelist", "--ip-address=127.0.0.1", "--netmask=8"}, 0, "", ""},
         "127.0.0.0/8, 192.0.2.0/24, [2001:db8::]/32\n"},
        {{"remove IPv6", {"--remove-whitelist", "--ip-address=2001:db8::", "--netmask=128"}, 0, "", ""},
         "127.0.0.0/8, 192.0.2.0/24\n"},
        {{"a netmask with its sign", {"--add-whitelist", "--ip-address=198.51.100.0", "--netmask=+24"}, 0, "", ""},
         "127.0.0.0/8, 192.0.2.0/24, 198.51.100.0/24\n"},
        {{"a netmask between blanks", {"--add-whitelist", "--ip-address=203.0.113.0", "--netmask= 24 "}, 0, "", ""},
         "127.0.0.0/8, 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24\n"},
    };
    // Counts the steps so far, each of which must add exactly one reload, including those that
    // leave mynetworks as it was. After "added twice", the second step, the log must hold two
    // lines.
    int count = 0;
    for (const auto& step : steps) {
        expectRun(step.run);
        EXPECT_EQ(step.mynetworks, readBack("mynetworks")) << step.run.what;
        EXPECT_EQ(reloads(++count), initdCalls()) << step.run.what;
    }
}

// Eight panels adding five networks each at the same time: every network
// that a run reported added is in mynetworks afterwards.
TEST_F(AclTest, ConcurrentWhitelistAdditionsAreAllKept) {
    // The starting element must survive as well; it is part of the expected set below.
    setParameter("mynetworks", "127.0.0.0/8");
    constexpr int kWorkers = 8;
    constexpr int kNetworks = 5;
    const auto network = [](int worker, int round) {
        return "10." + std::to_string(worker) + "." + std::to_string(round) + ".0";
    };
    std::vector<pid_t> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        // Processes of their own let the tool runs overlap. A failed check inside a child would
        // not reach the parent's test result, so each child reports through its exit status alone.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failed = 0;
            for (int round = 0; round < kNetworks; ++round) {
                // Calls the program directly and not through acl(), which would change the date of
                // main.cf while another worker's run may be using it.
                const ProgramRun run = halvo::testing::runProgram(
                    HALVO_MXADM_ACL, {"--add-whitelist", "--ip-address=" + network(worker, round), "--netmask=24"});
                // A run counts as a reported success only with status 0 and no output. After a
                // failure the worker goes on with its remaining rounds, which keeps the load up.
                if (run.status != 0 || !run.out.empty() || !run.err.empty())
                    failed = 1;
            }
            // _exit and not return or exit: the child must not carry on with the test, run the
            // exit handlers inherited from the parent or write out its buffered output a second
            // time.
            _exit(failed);
        }
        workers.push_back(child);
    }
    // All workers must have ended before mynetworks and the log are read, or additions still under
    // way would look lost.
    for (const pid_t child : workers) {
        int status = -1;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // WIFEXITED comes first because the exit status means something only for a child that
        // ended by itself, not for one killed by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run failed or wrote a message";
    }

    // Sets, because the order in which the workers' additions land in the list differs from run to
    // run.
    std::set<std::string> expected = {"127.0.0.0/8"};
    for (int worker = 0; worker < kWorkers; ++worker)
        for (int round = 0; round < kNetworks; ++round)
            expected.insert(network(worker, round) + "/24");
    // What the real postconf prints, cut at its separators.
    std::set<std::string> found;
    std::string element;
    for (const char c : readBack("mynetworks")) {
        if (c == ',' || c == ' ' || c == '\n') {
            if (!element.empty())
                found.insert(element);
            element.clear();
        } else {
            element += c;
        }
    }
    std::vector<std::string> lost;
    // set_difference needs both ranges sorted, which iterating a std::set guarantees. The result
    // is what was expected but not found.
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(lost));
    // Comparing with an empty vector makes a failure print the lost networks by name.
    EXPECT_EQ(std::vector<std::string>(), lost) << lost.size() << " of " << kWorkers * kNetworks << " networks lost";
    // Also catches elements that no worker added, which the difference above leaves out.
    EXPECT_EQ(expected, found);
    // 8 workers with 5 networks each make 40 reload lines: runs at the same time must not share a
    // reload.
    EXPECT_EQ(reloads(kWorkers * kNetworks), initdCalls());
}

// Refused options, masks, addresses and domains end the run before main.cf,
// the table or Postfix is touched.
TEST_F(AclTest, BadAddressesMasksAndDomainsAreRefusedWithTheirTexts) {
    // The help that follows an option error belongs to the command that was called, so each
    // command has its own expected text.
    const std::string addWhitelistHelp = mxadmGolden("server", "help-add-whitelist.txt");
    const std::string removeWhitelistHelp = mxadmGolden("server", "help-remove-whitelist.txt");
    const std::string addBadmailfromHelp = mxadmGolden("server", "help-add-badmailfrom.txt");
    setParameter("mynetworks", "127.0.0.0/8");
    const std::string network = "invalid address for mynetworks: empty or with white space or a comma";
    const auto noAddress = [](const std::string& address) {
        return "invalid address for mynetworks: " + address + " is no IPv4 or IPv6 address";
    };
    // Option errors are followed by the help, while values refused after parsing give only the
    // fatal report, the same on both streams. Netmask 129 fails as an option; 33 and 0 pass that
    // check and are refused for mynetworks. "--ip-address=" is an option error too, but an empty
    // separate argument gets through to the address check.
    const Case cases[] = {
        optionError("a netmask above 128", {"--add-whitelist", "--ip-address=10.0.0.1", "--netmask=129"},
                    addWhitelistHelp, "the argument ('129') for option '--netmask' is invalid"),
        optionError("a netmask that is no number", {"--add-whitelist", "--ip-address=10.0.0.1", "--netmask=x"},
                    addWhitelistHelp, "the argument ('x') for option '--netmask' is invalid"),
        optionError("a sign without a number", {"--remove-whitelist", "--ip-address=10.0.0.1", "--netmask=+"},
                    removeWhitelistHelp, "the argument ('+') for option '--netmask' is invalid"),
        optionError("blanks only", {"--add-whitelist", "--ip-address=10.0.0.1", "--netmask=  "},
                    addWhitelistHelp, "the argument ('  ') for option '--netmask' is invalid"),
        optionError("the netmask is mandatory although unused", {"--remove-whitelist", "--ip-address=10.0.0.1"},
                    removeWhitelistHelp, "mandatory option \"--netmask\" is not specified"),
        optionError("no address", {"--add-whitelist", "--netmask=24"}, addWhitelistHelp,
                    "mandatory option \"--ip-address\" is not specified"),
        optionError("no domain", {"--add-badmailfrom"}, addBadmailfromHelp,
                    "mandatory option \"--domain-name\" is not specified"),
        {"an address that is none", {"--add-whitelist", "--ip-address=garbage", "--netmask=8"}, 1,
         configurationError(noAddress("garbage")), configurationError(noAddress("garbage"))},
        {"an address with a prefix of its own", {"--add-whitelist", "--ip-address=1.2.3.4/9", "--netmask=24"}, 1,
         configurationError(noAddress("1.2.3.4/9")), configurationError(noAddress("1.2.3.4/9"))},
        {"a second network behind a comma", {"--add-whitelist", "--ip-address=192.0.2.1,0.0.0.0", "--netmask=8"},
         1, configurationError(network), configurationError(network)},
        optionError("nothing after the equal sign", {"--add-whitelist", "--ip-address=", "--netmask=8"},
                    addWhitelistHelp,
                    "the argument for option '--ip-address' should follow immediately after the equal sign"),
        {"an empty address", {"--add-whitelist", "--ip-address", "", "--netmask=8"}, 1, configurationError(network),
         configurationError(network)},
        {"the netmask 0", {"--add-whitelist", "--ip-address=192.0.2.0", "--netmask=0"}, 1,
         configurationError("prefix length 0 refused for mynetworks: every client could relay (open relay)"),
         configurationError("prefix length 0 refused for mynetworks: every client could relay (open relay)")},
        {"a netmask beyond IPv4's 32 bits", {"--add-whitelist", "--ip-address=192.0.2.1", "--netmask=33"}, 1,
         configurationError("invalid prefix length for mynetworks: 33 is more than 32 bits"),
         configurationError("invalid prefix length for mynetworks: 33 is more than 32 bits")},
        {"a domain of the wrong form", {"--add-badmailfrom", "--domain-name=bad_name.example"}, 1,
         fatal("std::runtime_error", "bad_name.example - domain has incorrect format."),
         fatal("std::runtime_error", "bad_name.example - domain has incorrect format.")},
        {"a domain that is no path", {"--remove-badmailfrom", "--domain-name=x/y.example"}, 1,
         fatal("std::runtime_error", "x/y.example - domain has incorrect format."),
         fatal("std::runtime_error", "x/y.example - domain has incorrect format.")},
        {"an empty label", {"--add-badmailfrom", "--domain-name=a..example"}, 1,
         fatal("halvo::idn::IdnaError", "Invalid length"), fatal("halvo::idn::IdnaError", "Invalid length")},
    };
    // Taken after setParameter, which writes main.cf itself.
    const std::string before = readFile(postconf_test::kMainCf);
    // Equal text alone would not show a rewrite with the same content; a new file renamed over
    // main.cf would have another inode.
    const ino_t inode = postconf_test::mainCfInode();
    for (const Case& c : cases)
        expectRun(c);
    EXPECT_EQ(before, readFile(postconf_test::kMainCf));
    EXPECT_EQ(inode, postconf_test::mainCfInode());
    // Looks for the file itself, since blacklist() would also return an empty list for a table
    // created without records.
    EXPECT_FALSE(postmap_test::exists(kBlacklistsFile + ".db"));
    EXPECT_EQ("", initdCalls());
}

// Help wins over the check for mandatory options: "--add-whitelist --help" names neither address
// nor netmask and still ends with status 0 and nothing on stderr. "--help-stdin" succeeds without
// printing anything.
TEST_F(AclTest, HelpWords) {
    const Case cases[] = {
        {"commands", {"--help-commands"}, 0, golden("help-commands.txt"), ""},
        {"stdin", {"--help-stdin"}, 0, "", ""},
        {"add-whitelist help", {"--add-whitelist", "--help"}, 0, mxadmGolden("server", "help-add-whitelist.txt"), ""},
        {"remove-whitelist help", {"--remove-whitelist", "-h"}, 0, mxadmGolden("server", "help-remove-whitelist.txt"), ""},
        {"add-badmailfrom help", {"--add-badmailfrom", "--help"}, 0, mxadmGolden("server", "help-add-badmailfrom.txt"), ""},
    };
    for (const Case& c : cases)
        expectRun(c);
    // Asking for help on a command that changes mynetworks must not carry it out, so no reload may
    // be logged.
    EXPECT_EQ("", initdCalls());
}

}  // namespace
