// The authexpire line of root's crontab through the real crontab(1) on the
// sandbox's private spool (read back with "crontab -l"), and the milter line
// of the kx-remote settings file.

#include <stdio.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_recorder.h"
#include "mail/PopBeforeSmtpMilter.h"
#include "mail/PopLockCron.h"
#include "tests/support/root_crontab.h"

using namespace halvo::mail;
using root_crontab::kRootCrontab;
using root_crontab::rootCrontab;
using root_crontab::setRootCrontab;

namespace {

// Checks three things in turn: the pure function that builds the crontab line, the editing of
// root's crontab, and the editing of the milter settings file. The crontab tests share one fixture
// and one pattern: put a known crontab in place, make the change, then compare the crontab read
// back and, where messages matter, the recorded log. The line builder also serves as the reference
// for the cleanup entry, whose start minute differs from run to run. The milter tests need no
// fixture, but they work on one fixed path, so each first deletes the file.
const std::string kCommand = kPopLockCleanupCommand;

// `minutes` is borrowed, so a string built at run time must outlive the case table.
struct LineCase {
    int interval;
    int start;
    const char* minutes;
};

// Minutes are listed while they stay below 60: 45 from 10 gives 10 and 55, as 100 is out of range,
// while 45 from 20 gives only 20, as 65 already is. An interval of 60 or more therefore always
// leaves the start alone.
TEST(PopLockCleanupCronLine, MinuteListRunsFromTheStartInStepsOfTheIntervalBelow60)
{
    std::string everyMinute = "0";
    for (int minute = 1; minute < 60; ++minute)
        everyMinute += "," + std::to_string(minute);
    const LineCase cases[] = {
        {15, 7, "7,22,37,52"}, {15, 0, "0,15,30,45"}, {1, 0, everyMinute.c_str()},
        {60, 13, "13"},        {45, 10, "10,55"},     {45, 20, "20"},
        {90, 59, "59"},        {7, 6, "6,13,20,27,34,41,48,55"},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(std::string(c.minutes) + "\t*\t*\t*\t*\t/usr/lib/halvo-9.0/authexpire",
                  PopLockCleanupCronLine(c.interval, c.start))
            << c.interval << " from " << c.start;
}

class CrontabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat spool;
        ASSERT_EQ(0, stat("/var/spool/cron/crontabs", &spool));
        // The mask drops the file type bits; what remains must be the sticky bit with rwx for the
        // owner and wx for the group.
        ASSERT_EQ(01730u, spool.st_mode & 07777);
        // The log function is a global, so it is saved here and put back in TearDown; the
        // recorder's list is emptied because it outlives a single test.
        saved_ = halvo_log;
        halvo_log = record_log;
        logged.clear();
    }
    void TearDown() override
    {
        halvo_log = saved_;
        // The next test must not inherit this crontab; unlink also removes a symbolic link itself
        // rather than its target.
        unlink(kRootCrontab);
    }

    halvo_log_function saved_ = nullptr;
};

const std::string kEntry = "*/5\t*\t*\t*\t*\t" + kCommand;
// An array rather than a pointer, because a test below takes its length with sizeof.
const char kOthers[] =
    "MAILTO=root\n"
    "# the panel's jobs\n"
    "17 3 * * * /usr/local/oxa/admin/sbin/backup\n";

// `initial` is ignored when `hasCrontab` is false.
struct EntryCase {
    const char* what;
    bool hasCrontab;
    std::string initial;
    const char* line;  // null: remove
    std::string expected;
};

TEST_F(CrontabTest, EntryLinesAreAddedReplacedAndRemovedAndEveryOtherLineIsKept)
{
    const std::string others = kOthers;
    const std::string commented = "#*/10 * * * * " + kCommand + "\n";
    // Leading blanks and a trailing option must not keep this line from counting as an entry for
    // the command.
    const std::string active = "  */10 * * * * " + kCommand + " --old\n";
    const std::string twoEntries = others + active + "@reboot /bin/true\n" + "1 * * * * " + kCommand + "\n";
    const EntryCase cases[] = {
        {"added to a missing crontab", false, "", kEntry.c_str(), kEntry + "\n"},
        {"appended after other lines", true, others, kEntry.c_str(), others + kEntry + "\n"},
        {"a commented line that mentions the command stays", true, others + commented,
         kEntry.c_str(), others + commented + kEntry + "\n"},
        {"two entries end as one at the place of the first", true, twoEntries, kEntry.c_str(),
         others + kEntry + "\n" + "@reboot /bin/true\n"},
        {"removal keeps commented lines and other entries", true, twoEntries + commented, nullptr,
         others + "@reboot /bin/true\n" + commented},
        {"removal from a crontab without the entry", true, others, nullptr, others},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        setRootCrontab(c.hasCrontab ? c.initial.c_str() : nullptr);
        std::string line = c.line != nullptr ? c.line : "";
        EXPECT_EQ(0, setCronEntry("root", kCommand, c.line != nullptr ? &line : nullptr));
        EXPECT_EQ(c.expected, rootCrontab());
        EXPECT_EQ(Log(), logged);
    }
}

TEST_F(CrontabTest, RemovalOfTheOnlyEntryLeavesAnEmptyCrontab)
{
    // An interval of zero and a negative one both mean removal.
    setRootCrontab((kEntry + "\n").c_str());
    EXPECT_EQ(0, setPopLockCleanupCron(0));
    EXPECT_EQ("", rootCrontab());
    setRootCrontab((std::string(kOthers) + kEntry + "\n").c_str());
    EXPECT_EQ(0, setPopLockCleanupCron(-1));
    EXPECT_EQ(kOthers, rootCrontab());
}

// The line comes with a random start: it must be the line of that start,
// and the start must lie below the interval.
TEST_F(CrontabTest, PopLockCleanupRunsAtTheIntervalFromAStartBelowIt)
{
    const int intervals[] = {15, 45, 200};
    for (int interval : intervals) {
        SCOPED_TRACE(interval);
        setRootCrontab(kOthers);
        ASSERT_EQ(0, setPopLockCleanupCron(interval));
        const std::string crontab = rootCrontab();
        ASSERT_EQ(0u, crontab.find(kOthers));
        // sizeof counts the terminating null, hence the minus one; the rest is the appended line.
        const std::string line = crontab.substr(sizeof kOthers - 1);
        // stoi stops at the first comma or tab, so "7,22,37,52" yields the start 7.
        const int start = std::stoi(line);
        // The minute field ends at 59, so an interval of 200 is still held to a start below 60.
        EXPECT_LT(start, std::min(interval, 60));
        EXPECT_EQ(PopLockCleanupCronLine(interval, start) + "\n", line);
    }
}

// A crontab that cannot be read is not replaced by our line alone: here
// root's crontab is a link that loops, which crontab -l cannot open but
// crontab - would replace.
TEST_F(CrontabTest, UnreadableCrontabIsLeftAlone)
{
    // symlink fails if the path exists, so any crontab has to go first.
    setRootCrontab(nullptr);
    ASSERT_EQ(0, symlink("root", kRootCrontab));
    EXPECT_EQ(-1, setCronEntry("root", kCommand, &kEntry));
    EXPECT_EQ((Log{{LOG_ERR, "Failed to read crontab for user 'root': "
                             "crontabs/root/: fopen: Too many levels of symbolic links\n"}}),
              logged);
    // readlink writes no terminator; the zeroed buffer and the size less one supply it.
    char target[16] = {};
    EXPECT_EQ(4, readlink(kRootCrontab, target, sizeof target - 1));
    EXPECT_STREQ("root", target);
}

// crontab(1) refuses a line that is not an entry: the failure is reported
// and the crontab keeps its content.
TEST_F(CrontabTest, RefusedCrontabIsReportedAndKept)
{
    setRootCrontab(kOthers);
    const std::string bad = "every minute " + kCommand;
    EXPECT_EQ(-1, setCronEntry("root", kCommand, &bad));
    EXPECT_EQ((Log{{LOG_ERR, "Failed to set new crontab for user 'root'\n"}}), logged);
    EXPECT_EQ(kOthers, rootCrontab());
}

// A missing file also reads as an empty string, so this cannot show that a file is absent.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(PopBeforeSmtpMilter, SetAppendsEveryTimeAndClearRemovesEveryMilterLine)
{
    unlink(kKxRemoteSettings);
    ASSERT_EQ(0, setPopBeforeSmtpMilter());
    EXPECT_EQ("kx_milter_pop_before_smtp=-b\n", readFile(kKxRemoteSettings));

    {
        std::ofstream out(kKxRemoteSettings, std::ios::trunc);
        out << "KX_OPTIONS=-v\nkx_milter_pop_before_smtp=-x\n# kx_milter_pop_before_smtp=-b\n";
    }
    ASSERT_EQ(0, chmod(kKxRemoteSettings, 0640));
    ASSERT_EQ(0, setPopBeforeSmtpMilter());
    ASSERT_EQ(0, setPopBeforeSmtpMilter());
    EXPECT_EQ("KX_OPTIONS=-v\nkx_milter_pop_before_smtp=-x\n# kx_milter_pop_before_smtp=-b\n"
              "kx_milter_pop_before_smtp=-b\nkx_milter_pop_before_smtp=-b\n",
              readFile(kKxRemoteSettings));

    // Lines go by their key, whatever the value: the -x line and both appended ones disappear,
    // while the commented one stays.
    ASSERT_EQ(0, clearPopBeforeSmtpMilter());
    EXPECT_EQ("KX_OPTIONS=-v\n# kx_milter_pop_before_smtp=-b\n", readFile(kKxRemoteSettings));
    struct stat info;
    ASSERT_EQ(0, stat(kKxRemoteSettings, &info));
    // Clearing must leave the file with the 0640 set above.
    EXPECT_EQ(0640u, info.st_mode & 07777);
}

// A host without the settings file has no milter line to remove.
TEST(PopBeforeSmtpMilter, ClearingAMissingSettingsFileSucceedsAndCreatesNothing)
{
    unlink(kKxRemoteSettings);
    EXPECT_EQ(0, clearPopBeforeSmtpMilter());
    struct stat info;
    EXPECT_NE(0, lstat(kKxRemoteSettings, &info));
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
