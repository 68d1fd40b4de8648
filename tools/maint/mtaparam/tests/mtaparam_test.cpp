// mtaparam in the sandbox: usage errors and help change nothing; append and
// replace through the real postconf, read back with "postconf -h"; a failing
// postconf and a refused name end in the fatal report.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/golden.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/ProgramRun.h"

namespace {

using halvo::testing::golden;
using postconf_test::kMainCf;
using postconf_test::readBack;
using postconf_test::setParameter;

std::string transcriptOf(const halvo::testing::ProgramRun& run)
{
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

std::string transcript(int status, const std::string& out, const std::string& err)
{
    return "exit " + std::to_string(status) + "\nstdout:\n" + out + "stderr:\n" + err;
}

// postconf writes main.cf as a new file renamed into place, so a written
// main.cf is another inode. (Its times say nothing here: the sandbox dates
// every finished write of main.cf back.)
ino_t mainCfInode()
{
    struct stat st {};
    EXPECT_EQ(0, stat(kMainCf.c_str(), &st)) << kMainCf;
    return st.st_ino;
}

halvo::testing::ProgramRun mtaparam(const std::vector<std::string>& words)
{
    postconf_test::backdateMainCf();
    return halvo::testing::runProgram(HALVO_MTAPARAM, words);
}

class MtaparamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(postmap_test::inSandbox()) << "run this test inside tests/sandbox/run";
        saved_ = postmap_test::readFile(kMainCf);
        setParameter("relay_domains", "a.example");
    }
    void TearDown() override
    {
        postmap_test::writeFile(kMainCf, saved_);
        postconf_test::backdateMainCf();
    }

private:
    std::string saved_;
};

TEST_F(MtaparamTest, UsageErrorsAndHelpChangeNothing)
{
    const std::string program = HALVO_MTAPARAM;
    const std::string usage = golden("usage.txt");
    const std::string missing = "you should specify key and value to set\n" + usage;
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    } const cases[] = {
        {{}, transcript(1, "", missing)},
        {{"relay_domains"}, transcript(1, "", missing)},
        {{"relay_domains", "b.example", "c.example"}, transcript(1, "", missing)},
        {{"-r", "relay_domains"}, transcript(1, "", missing)},
        {{"-h", "relay_domains", "b.example"}, transcript(0, usage, "")},
        {{"relay_domains", "b.example", "--help"}, transcript(0, usage, "")},
        {{"--he"}, transcript(0, usage, "")},
        {{"-x", "relay_domains", "b.example"}, transcript(1, "", program + ": invalid option -- 'x'\n" + usage)},
        {{"--bogus", "relay_domains", "b.example"},
         transcript(1, "", program + ": unrecognized option '--bogus'\n" + usage)},
        {{"--replace=yes", "relay_domains", "b.example"},
         transcript(1, "", program + ": option '--replace' doesn't allow an argument\n" + usage)},
    };
    const std::string before = postmap_test::readFile(kMainCf);
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, transcriptOf(mtaparam(c.words))) << ::testing::PrintToString(c.words);
        EXPECT_EQ(before, postmap_test::readFile(kMainCf)) << ::testing::PrintToString(c.words);
    }
}

// One sequence: each step starts from the value the step before left.
// Whether main.cf was written shows in its inode.
TEST_F(MtaparamTest, AppendsUnlessPresentAndReplacesWithReplace)
{
    struct Step {
        std::vector<std::string> words;
        std::string value;  // relay_domains afterwards
        bool written;
    } const steps[] = {
        {{"relay_domains", "b.example"}, "a.example, b.example", true},
        {{"relay_domains", "a.example"}, "a.example, b.example", false},
        {{"relay_domains", "c.example", "-r"}, "c.example", true},
        {{"--replace", "relay_domains", ""}, "", true},
        {{"relay_domains", "d.example"}, "d.example", true},
        {{"--rep", "relay_domains", "e.example f.example"}, "e.example f.example", true},
        {{"relay_domains", "f.example"}, "e.example f.example", false},
        {{"relay_domains", "g.example"}, "e.example f.example, g.example", true},
    };
    for (const Step& step : steps) {
        const ino_t before = mainCfInode();
        const halvo::testing::ProgramRun run = mtaparam(step.words);
        const bool written = mainCfInode() != before;
        EXPECT_EQ(transcript(0, "", ""), transcriptOf(run)) << ::testing::PrintToString(step.words);
        EXPECT_EQ(step.written, written) << ::testing::PrintToString(step.words);
        EXPECT_EQ(step.value + "\n", readBack("relay_domains")) << ::testing::PrintToString(step.words);
    }
}

// mynetworks is written back when the value is already in it.
TEST_F(MtaparamTest, MynetworksIsWrittenBackWhenTheValueIsPresent)
{
    setParameter("mynetworks", "127.0.0.0/8, [::1]/128");
    const ino_t before = mainCfInode();
    const halvo::testing::ProgramRun run = mtaparam({"mynetworks", "127.0.0.0/8"});
    EXPECT_EQ(transcript(0, "", ""), transcriptOf(run));
    EXPECT_NE(before, mainCfInode());
    EXPECT_EQ("127.0.0.0/8, [::1]/128\n", readBack("mynetworks"));
}

// A value of several items is found as that sequence of items, so that
// running the same append again changes nothing. One sequence, as above.
TEST_F(MtaparamTest, AValueOfSeveralItemsIsAppendedOnce)
{
    const std::string access = "check_client_access hash:/etc/postfix/access";
    setParameter("smtpd_client_restrictions", "permit_mynetworks");
    struct Step {
        std::string value;
        std::string expected;  // smtpd_client_restrictions afterwards
        bool written;
    } const steps[] = {
        {access, "permit_mynetworks, " + access, true},
        {access, "permit_mynetworks, " + access, false},
        {access, "permit_mynetworks, " + access, false},
        {"check_client_access,  hash:/etc/postfix/access", "permit_mynetworks, " + access, false},
        {"permit_mynetworks check_client_access", "permit_mynetworks, " + access, false},
        // The same items in another order, or not next to each other, are
        // another value.
        {"hash:/etc/postfix/access check_client_access",
         "permit_mynetworks, " + access + ", hash:/etc/postfix/access check_client_access", true},
        {"permit_mynetworks hash:/etc/postfix/access",
         "permit_mynetworks, " + access +
             ", hash:/etc/postfix/access check_client_access, permit_mynetworks hash:/etc/postfix/access",
         true},
    };
    for (const Step& step : steps) {
        const ino_t before = mainCfInode();
        const halvo::testing::ProgramRun run = mtaparam({"smtpd_client_restrictions", step.value});
        EXPECT_EQ(transcript(0, "", ""), transcriptOf(run)) << step.value;
        EXPECT_EQ(step.written, mainCfInode() != before) << step.value;
        EXPECT_EQ(step.expected + "\n", readBack("smtpd_client_restrictions")) << step.value;
    }
}

// A key that is no main.cf parameter name (letters, digits and "_") is
// refused before postconf runs, in both modes: postconf would read
// "name=value #" as another setting, and a leading dash as its option.
TEST_F(MtaparamTest, AKeyThatIsNoParameterNameIsRefused)
{
    const std::vector<std::string> keys = {
        "relayhost=[evil.example]:25 #", "relayhost=x", "bad name", "-c/tmp", "relay_domains\nmyhostname",
        "relay-domains", "relay.domains", "", "smtpd_client_restrictions\r", "r\xc3\xa9lay"};
    setParameter("relayhost", "[mx.example]:25");
    const std::string before = postmap_test::readFile(kMainCf);
    const std::string usage = golden("usage.txt");
    for (const std::string& key : keys) {
        const std::string expected = transcript(
            1, "", "the key must be a main.cf parameter name (letters, digits and \"_\"): " + key + "\n" + usage);
        std::vector<std::vector<std::string>> lines = {{"-r", "--", key, "x"}, {"--", key, "x"}};
        if (key.empty() || key[0] != '-')
            lines.insert(lines.end(), {{"--replace", key, "x"}, {key, ""}});
        for (const std::vector<std::string>& words : lines) {
            EXPECT_EQ(expected, transcriptOf(mtaparam(words))) << ::testing::PrintToString(words);
            EXPECT_EQ(before, postmap_test::readFile(kMainCf)) << ::testing::PrintToString(words);
        }
    }
    EXPECT_EQ("[mx.example]:25\n", readBack("relayhost"));
}

// What postconf refuses (a main.cf it cannot parse) and a value with a line
// break end in the fatal report with main.cf unchanged.
TEST_F(MtaparamTest, FailuresEndInTheFatalReport)
{
    struct Case {
        std::vector<std::string> words;
        std::string mainCfTail;  // appended to main.cf first
        std::string report;
    } const cases[] = {
        {{"relay_domains", "x"}, "no equals sign here\n",
         "Fatal error: halvo::mail::postfix::PostfixConfigurationError(/usr/sbin/postconf: fatal: "
         "/etc/postfix/main.cf, line LINE: missing '=' after attribute name: \"no equals sign here\"\n)\n"},
        {{"-r", "relay_domains", "a\nb"}, "",
         "Fatal error: halvo::mail::postfix::PostfixConfigurationError(value of main.cf parameter relay_domains "
         "holds a line break)\n"},
    };
    const std::string saved = postmap_test::readFile(kMainCf);
    for (const Case& c : cases) {
        postmap_test::writeFile(kMainCf, saved + c.mainCfTail);
        std::string report = c.report;
        const std::string::size_type line = report.find("LINE");
        if (line != std::string::npos)
            report.replace(line, 4, std::to_string(std::count(saved.begin(), saved.end(), '\n') + 1));
        EXPECT_EQ(transcript(1, report, report), transcriptOf(mtaparam(c.words)))
            << ::testing::PrintToString(c.words);
        EXPECT_EQ(saved + c.mainCfTail, postmap_test::readFile(kMainCf)) << ::testing::PrintToString(c.words);
    }
}

// mtaparam killed while its postconf writes: that postconf still holds the
// main.cf lock, so the next mtaparam waits for its write and then adds its
// own value to what it wrote; nothing is lost.
TEST_F(MtaparamTest, AKilledToolsPostconfKeepsTheLockUntilItHasWritten)
{
    postconf_test::backdateMainCf();
    const postconf_test::StoppedPostconf stopped;
    const pid_t first = halvo::testing::startProgram(HALVO_MTAPARAM, {"relay_domains", "b.example"});
    ASSERT_GT(first, 0);
    ASSERT_EQ("entered", postconf_test::StoppedPostconf::line(postconf_test::StoppedPostconf::kEntered));
    ASSERT_EQ(0, ::kill(first, SIGKILL));
    int status = 0;
    ASSERT_EQ(first, ::waitpid(first, &status, 0));

    const ino_t lock = postconf_test::lockFileInode(kMainCf);
    ASSERT_NE(0u, lock);
    const pid_t second = halvo::testing::startProgram(HALVO_MTAPARAM, {"relay_domains", "c.example"});
    ASSERT_GT(second, 0);
    // The second waits for the lock, or (when the lock went with the killed
    // tool) has ended before the stopped postconf writes. The lock was taken
    // by the killed tool, so /proc/locks lists neither it nor its waiters:
    // the second is seen blocked in flock on the lock file from its own side.
    const bool ended = postconf_test::endsOrWaits(
        second, [second, lock] { return halvo::testing::waitsInFlockOn(second, lock); }, &status);
    postconf_test::StoppedPostconf::release();
    EXPECT_EQ("done", postconf_test::StoppedPostconf::line(postconf_test::StoppedPostconf::kDone));
    if (!ended) {
        ASSERT_EQ(second, ::waitpid(second, &status, 0));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ("a.example, b.example, c.example\n", readBack("relay_domains"));
}

}  // namespace