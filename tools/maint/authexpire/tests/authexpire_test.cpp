// authexpire in the sandbox on a POP-lock map built with the real postmap:
// the records it keeps and drops, the text file gone after every run, the
// database's owner and mode, the exit status, its stderr and its syslog
// lines as the sandbox's catcher got them.
//
// The installed program reads the system clock, so its cases keep a day
// between the deadlines and the time of the run. The deadlines next to the
// time of the run (one second before, equal, one second after) are judged
// by the same run in a forked child with a fixed clock, the seam that
// runAuthexpire offers for this; nothing depends on when the test runs.

#include "tools/maint/authexpire/PopLockCleanup.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_output.h"
#include "tests/support/proc_locks.h"
#include "postfix/TableTextLock.h"
#include "tools/common/poplock/PopLockRecord.h"
#include "tools/common/poplock/poplock.h"

namespace {

using halvo::mail::poplock::PopLockMapPath;
using halvo::mail::poplock::runAuthexpire;
using text_files::command_output;

const char kInstalled[] = "/usr/lib/halvo-9.0/authexpire";
const char kTextPath[] = "/var/spool/postfix/halvo-pop/poplock";
const char kErrorsPath[] = "/tmp/authexpire-stderr";
const long long kDay = 86400;

typedef std::vector<std::string> Lines;

Lines sorted(Lines lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

Lines splitLines(const std::string &text)
{
    Lines lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool exists(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// The map as mxinit leaves it, with these text lines: built by postmap from
// its text file, which is then removed, and given its owner and mode.
void buildMap(const Lines &lines)
{
    {
        std::ofstream text(kTextPath, std::ios::trunc);
        for (const std::string &line : lines)
            text << line << '\n';
    }
    ASSERT_EQ(0, std::system((std::string("/usr/sbin/postmap ") + PopLockMapPath::spec).c_str()));
    ASSERT_EQ(0, unlink(kTextPath));
    ASSERT_EQ(1, set_poplock_owner());
}

// The records of the map as "postmap -s" prints them (key, tab, value).
Lines dumpedRecords()
{
    return sorted(splitLines(command_output(std::string("/usr/sbin/postmap -s ") + PopLockMapPath::spec + " 2>&1")));
}

struct ProgramRun {
    int status = -1;
    pid_t pid = -1;
    std::string errors;
};

// Runs `body` in a child whose stdout and stderr go to a file; its exit
// status is body's result.
ProgramRun runInChild(const std::function<int()> &body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ProgramRun run;
    run.pid = fork();
    if (run.pid == 0) {
        const int errors = open(kErrorsPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errors < 0 || dup2(errors, 1) < 0 || dup2(errors, 2) < 0)
            _exit(126);
        const int status = body();
        std::clog.flush();
        std::cout.flush();
        _exit(status);
    }
    int status = 0;
    if (run.pid > 0 && waitpid(run.pid, &status, 0) == run.pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.errors = readFile(kErrorsPath);
    return run;
}

ProgramRun runInstalled()
{
    return runInChild([] {
        execl(kInstalled, kInstalled, static_cast<char *>(nullptr));
        return 127;
    });
}

long long gFixedNow = 0;
long long fixedClock()
{
    return gFixedNow;
}

ProgramRun runWithFixedClock(long long now)
{
    gFixedNow = now;
    return runInChild([] { return runAuthexpire(fixedClock); });
}

// The syslog lines of the run, each as "<PRI>message".
Lines syslogLines(pid_t pid)
{
    const char *state = std::getenv("HALVO_SANDBOX_STATE");
    const std::string tag = "poplock DB cleanup[" + std::to_string(pid) + "]: ";
    Lines lines;
    for (const std::string &line : splitLines(readFile(std::string(state != nullptr ? state : "") + "/syslog.log"))) {
        const size_t at = line.find(tag);
        const size_t close = line.find('>');
        if (at != std::string::npos && close != std::string::npos && line[0] == '<')
            lines.push_back(line.substr(0, close + 1) + line.substr(at + tag.size()));
    }
    return lines;
}

// The catcher appends a line some time after the program sent it, so the
// lines of a process that has ended are read until they are the expected
// ones or five seconds have passed.
Lines awaitSyslogLines(pid_t pid, const Lines &expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Lines lines = syslogLines(pid);
    while (lines != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = syslogLines(pid);
    }
    return lines;
}

// LOG_AUTH with LOG_DEBUG and with LOG_CRIT.
const std::string kDebug = "<39>";
const std::string kCrit = "<34>";

std::string value(long long deadline, const std::string &mailname)
{
    return std::to_string(deadline) + ":" + mailname;
}

class Authexpire : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Installed by the install step at the path of root's crontab line.
        const std::string command =
            std::string(HALVO_CMAKE) + " --install " + HALVO_BUILD_DIR + " --component authexpire >/dev/null";
        ASSERT_EQ(0, std::system(command.c_str()));
    }

    void SetUp() override { now_ = halvo::mail::poplock::systemClock(); }

    // The database is rebuilt in place: owner, group and mode stay.
    void expectOwnerAndModeKept()
    {
        struct stat status;
        ASSERT_EQ(0, lstat(PopLockMapPath::database, &status));
        EXPECT_EQ(getpwnam("postfix")->pw_uid, status.st_uid);
        EXPECT_EQ(getgrnam("popuser")->gr_gid, status.st_gid);
        EXPECT_EQ(0460u, status.st_mode & 07777);
    }

    long long now_ = 0;
};

TEST_F(Authexpire, KeepsALockOnlyWhileTheTimeOfTheRunIsBeforeItsDeadline)
{
    const long long now = 1765000000;
    buildMap({
        "10.0.0.1 " + value(now - 1, "before@example.com"),
        "10.0.0.2 " + value(now, "equal@example.com"),
        "10.0.0.3 " + value(now + 1, "after@example.com"),
        "10.0.0.4 " + std::to_string(now + 1),
        "10.0.0.5 " + std::to_string(now),
        "10.0.0.6    " + value(now + 1, "blanks@example.com") + "   \t",
        "10.0.0.7 " + value(4102444800LL, "beyond32bit@example.com"),
        "10.0.0.8 " + value(now + 1, "two:colons@example.com"),
        "10.0.0.9 never:letters@example.com",
        "10.0.0.10 99999999999999999999:huge@example.com",
        "10.0.0.11 17650 00001:blank@example.com",
    });

    const ProgramRun run = runWithFixedClock(now);

    EXPECT_EQ(0, run.status) << run.errors;
    EXPECT_EQ(sorted({
                  "invalid deadline in lock value '17650 00001:blank@example.com'",
                  "invalid deadline in lock value '99999999999999999999:huge@example.com'",
                  "invalid deadline in lock value 'never:letters@example.com'",
              }),
              sorted(splitLines(run.errors)));
    EXPECT_EQ(sorted({
                  "10.0.0.3\t" + value(now + 1, "after@example.com"),
                  "10.0.0.4\t" + std::to_string(now + 1),
                  "10.0.0.6\t" + value(now + 1, "blanks@example.com"),
                  "10.0.0.7\t" + value(4102444800LL, "beyond32bit@example.com"),
                  "10.0.0.8\t" + value(now + 1, "two:colons@example.com"),
              }),
              dumpedRecords());
    EXPECT_FALSE(exists(kTextPath));
    expectOwnerAndModeKept();
    const Lines expected = {kDebug + "started", kDebug + "completed"};
    EXPECT_EQ(expected, awaitSyslogLines(run.pid, expected));
}

TEST_F(Authexpire, InstalledProgramDropsTheExpiredLocksAndReportsAMalformedOne)
{
    buildMap({
        "192.0.2.1 " + value(now_ - kDay, "old@example.com"),
        "192.0.2.2 " + value(now_ + kDay, "new@example.com"),
        "192.0.2.3 soon:bad@example.com",
        "2001:db8::1 " + value(now_ + kDay, "six@example.com"),
    });

    const ProgramRun run = runInstalled();

    EXPECT_EQ(0, run.status) << run.errors;
    EXPECT_EQ("invalid deadline in lock value 'soon:bad@example.com'\n", run.errors);
    EXPECT_EQ(sorted({"192.0.2.2\t" + value(now_ + kDay, "new@example.com"),
                      "2001:db8::1\t" + value(now_ + kDay, "six@example.com")}),
              dumpedRecords());
    EXPECT_FALSE(exists(kTextPath));
    expectOwnerAndModeKept();
    const Lines expected = {kDebug + "started", kDebug + "completed"};
    EXPECT_EQ(expected, awaitSyslogLines(run.pid, expected));
}

TEST_F(Authexpire, EmptyMapStaysEmpty)
{
    buildMap({});

    const ProgramRun run = runInstalled();

    EXPECT_EQ(0, run.status) << run.errors;
    EXPECT_EQ("", run.errors);
    EXPECT_EQ(Lines(), dumpedRecords());
    EXPECT_TRUE(exists(PopLockMapPath::database));
    EXPECT_FALSE(exists(kTextPath));
    expectOwnerAndModeKept();
    const Lines expected = {kDebug + "started", kDebug + "completed"};
    EXPECT_EQ(expected, awaitSyslogLines(run.pid, expected));
}

TEST_F(Authexpire, MissingDatabaseIsAFatalErrorWithPostmapsMessage)
{
    buildMap({"192.0.2.1 " + value(now_ - kDay, "old@example.com")});
    ASSERT_EQ(0, unlink(PopLockMapPath::database));
    const std::string postmapMessage =
        command_output(std::string("/usr/sbin/postmap -s ") + PopLockMapPath::spec + " 2>&1 >/dev/null");
    ASSERT_NE("", postmapMessage);

    const ProgramRun run = runInstalled();

    EXPECT_EQ(1, run.status) << run.errors;
    EXPECT_EQ("", run.errors);
    const Lines expected = {kDebug + "started", kCrit + "fatal error: " + splitLines(postmapMessage).at(0)};
    EXPECT_EQ(expected, awaitSyslogLines(run.pid, expected));
    EXPECT_FALSE(exists(PopLockMapPath::database));
    EXPECT_FALSE(exists(kTextPath));
}

TEST_F(Authexpire, WaitsForTheTableLockBeforeItReadsTheMap)
{
    buildMap({"192.0.2.1 " + value(now_ - kDay, "old@example.com"),
              "192.0.2.2 " + value(now_ + kDay, "new@example.com")});
    ProgramRun run;
    std::thread program;
    {
        const halvo::mail::postfix::TableTextLock lock(PopLockMapPath::spec);
        program = std::thread([&run] { run = runInstalled(); });
        EXPECT_TRUE(halvo::testing::lockWaitSeen([] { return halvo::testing::waitsForLock(0); }));
        // Held off: the map is as it was and no text file has been written.
        EXPECT_EQ(2u, dumpedRecords().size());
        EXPECT_FALSE(exists(kTextPath));
    }
    program.join();

    EXPECT_EQ(0, run.status) << run.errors;
    EXPECT_EQ(Lines({"192.0.2.2\t" + value(now_ + kDay, "new@example.com")}), dumpedRecords());
    const Lines expected = {kDebug + "started", kDebug + "completed"};
    EXPECT_EQ(expected, awaitSyslogLines(run.pid, expected));
}

}  // namespace
