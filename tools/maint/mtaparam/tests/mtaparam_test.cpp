// mtaparam in the sandbox: usage errors and help change nothing; append and
// replace through the real postconf, read back with "postconf -h"; a failing
// postconf and a refused name end in the fatal report.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postfix/tests/postconf_test_support.h"
#include "tools/mxadm/options/tests/ProgramRun.h"

namespace {

using postconf_test::kMainCf;
using postconf_test::readBack;
using postconf_test::setParameter;

const std::string kUsage =
    "Appends a given value to the specified Postfix configuration parameter\n"
    "if the given value is already set nothing is done\n"
    "usage: mtaparam [--replace] <key> <value>\n"
    "If used with --replace completely override current value instead of append\n";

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
    const std::string missing = "you should specify key and value to set\n" + kUsage;
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    } const cases[] = {
        {{}, transcript(1, "", missing)},
        {{"relay_domains"}, transcript(1, "", missing)},
        {{"relay_domains", "b.example", "c.example"}, transcript(1, "", missing)},
        {{"-r", "relay_domains"}, transcript(1, "", missing)},
        {{"-h", "relay_domains", "b.example"}, transcript(0, kUsage, "")},
        {{"relay_domains", "b.example", "--help"}, transcript(0, kUsage, "")},
        {{"--he"}, transcript(0, kUsage, "")},
        {{"-x", "relay_domains", "b.example"}, transcript(1, "", program + ": invalid option -- 'x'\n" + kUsage)},
        {{"--bogus", "relay_domains", "b.example"},
         transcript(1, "", program + ": unrecognized option '--bogus'\n" + kUsage)},
        {{"--replace=yes", "relay_domains", "b.example"},
         transcript(1, "", program + ": option '--replace' doesn't allow an argument\n" + kUsage)},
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

// What postconf refuses, and a name that postconf would take for one of its
// options, end in the fatal report with main.cf unchanged.
TEST_F(MtaparamTest, FailuresEndInTheFatalReport)
{
    struct Case {
        std::vector<std::string> words;
        std::string report;
    } const cases[] = {
        {{"-r", "bad name", "x"},
         "Fatal error: halvo::mail::postfix::PostfixConfigurationError(/usr/sbin/postconf: fatal: missing '=' "
         "after attribute name: \"bad name=x\"\n)\n"},
        {{"--", "-c/tmp", "x"},
         "Fatal error: halvo::mail::postfix::PostfixConfigurationError(main.cf parameter name -c/tmp begins "
         "with a dash)\n"},
        {{"-r", "--", "-c/tmp", "x"},
         "Fatal error: halvo::mail::postfix::PostfixConfigurationError(main.cf parameter name -c/tmp begins "
         "with a dash)\n"},
        {{"-r", "relay_domains", "a\nb"},
         "Fatal error: halvo::mail::postfix::PostfixConfigurationError(value of main.cf parameter relay_domains "
         "holds a line break)\n"},
    };
    const std::string before = postmap_test::readFile(kMainCf);
    for (const Case& c : cases) {
        EXPECT_EQ(transcript(1, c.report, c.report), transcriptOf(mtaparam(c.words)))
            << ::testing::PrintToString(c.words);
        EXPECT_EQ(before, postmap_test::readFile(kMainCf)) << ::testing::PrintToString(c.words);
    }
}

}  // namespace
