// SPF settings files: the four files after each call, and the transcript of
// every report.

#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fs_util_child.h"
#include "mail/files/spf.h"

using halvo_test::ChildRun;
using halvo_test::run_in_child;

namespace {

const char* const kFiles[] = {SPF_BEHAVIOR_FILE, SPF_RULES_FILE, SPF_GUESS_FILE, SPF_EXP_FILE};
// Stands for a file that is not there; the leading control byte keeps it apart from an empty file
// and from the texts the tests write.
const char kMissing[] = "\x01missing";
using Contents = std::array<std::string, 4>;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return kMissing;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

Contents contents()
{
    // The order is that of kFiles: behavior, rules, guess, explanation. The expected contents
    // below rely on it.
    Contents now;
    for (int i = 0; i < 4; ++i)
        now[i] = readFile(kFiles[i]);
    return now;
}

class SpfTest : public ::testing::Test {
protected:
    // Works on the real directory under /etc, so the tests need the right to replace it.
    // Afterwards a file holds "old " and its own path, which tells an untouched file from a
    // rewritten one.
    void SetUp() override
    {
        std::filesystem::remove_all("/etc/oxa-spf");
        std::filesystem::create_directory("/etc/oxa-spf");
        for (const char* path : kFiles)
            std::ofstream(path) << "old " << path;
    }
};

// A null text means that the call is not given that value; expected holds the four contents after
// the call, in the order of kFiles.
struct UpdateCase {
    const char* what;
    const char* behavior;
    const char* rules;
    const char* guess;
    const char* explanation;
    Contents expected;
};

TEST_F(SpfTest, GivenValuesReplaceTheirFilesAndNullLeavesAFileAlone)
{
    const std::string oldBehavior = "old " SPF_BEHAVIOR_FILE, oldRules = "old " SPF_RULES_FILE,
                      oldGuess = "old " SPF_GUESS_FILE, oldExp = "old " SPF_EXP_FILE;
    const UpdateCase cases[] = {
        {"only the rules", nullptr, "include:_spf.example.com", nullptr, nullptr,
         {oldBehavior, "include:_spf.example.com", oldGuess, oldExp}},
        {"all four, an empty text gives an empty file", "3", "", "a/24 mx/24 ptr",
         "Please see http://www.openspf.org/why.html?sender=%{S}&ip=%{I}&receiver=%{R}\n",
         {"3", "", "a/24 mx/24 ptr",
          "Please see http://www.openspf.org/why.html?sender=%{S}&ip=%{I}&receiver=%{R}\n"}},
        {"nothing given", nullptr, nullptr, nullptr, nullptr, {oldBehavior, oldRules, oldGuess, oldExp}},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture runs SetUp once for the whole test, so it is called again here; otherwise
        // the second case would start from the rules written by the first.
        SetUp();
        const ChildRun run =
            run_in_child([&] { return update_spf_files(c.behavior, c.rules, c.guess, c.explanation); });
        EXPECT_TRUE(run.exited_with(0));
        EXPECT_EQ("", run.err + run.out);
        EXPECT_EQ(c.expected, contents());
    }
}

TEST_F(SpfTest, MissingDirectoryFailsOnTheFirstGivenValue)
{
    std::filesystem::remove_all("/etc/oxa-spf");
    // The child turns the expected -1 into exit status 0; a different result shows as status 1.
    const ChildRun run = run_in_child([] { return update_spf_files(nullptr, "a", "b", nullptr) == -1 ? 0 : 1; });
    EXPECT_TRUE(run.exited_with(0));
    const std::string report =
        "Unable to open file /etc/oxa-spf/spfrules for writing: No such file or directory"
        "\nSystem error 2: No such file or directory\n"
        "Unable to update 'spf_rules' parameter\n";
    // A rules and a guess text were given, but the report names just the rules: the update ends at
    // the first failure. The report is expected twice in the joined error and output text.
    EXPECT_EQ(report + report, run.err + run.out);
}

// A value that does not fit is a failure, and the later files keep their
// content.
TEST_F(SpfTest, ValueThatCannotBeWrittenFailsAndStopsTheUpdate)
{
    // A text of 64 KiB cannot fit into this file system of 16 KiB. The mount needs privileges and
    // hides the files from SetUp, so the explanation file is written anew.
    ASSERT_EQ(0, mount("tmpfs", "/etc/oxa-spf", "tmpfs", 0, "size=16k,mode=755"));
    std::ofstream(SPF_EXP_FILE) << "kept";
    const std::string big(64 * 1024, 'x');
    const ChildRun run = run_in_child([&] { return update_spf_files(nullptr, big.c_str(), nullptr, "new") == -1 ? 0 : 1; });
    // Read before the unmount, because the content of a tmpfs goes with it.
    const std::string kept = readFile(SPF_EXP_FILE);
    umount("/etc/oxa-spf");
    EXPECT_TRUE(run.exited_with(0));
    const std::string report =
        "Unable to write file /etc/oxa-spf/spfrules: No space left on device"
        "\nSystem error 28: No space left on device\n"
        "Unable to update 'spf_rules' parameter\n";
    EXPECT_EQ(report + report, run.err + run.out);
    EXPECT_EQ("kept", kept);
}

}  // namespace
