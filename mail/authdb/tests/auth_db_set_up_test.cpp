// mxinit's passwd.db step (auth_db_create_if_missing at the spool location,
// run as the program authdb_set_up under strace): every file and directory
// it makes is made without access for others, and a run killed at any of its
// chown and chmod calls, or what an earlier run left, is completed by the
// next run with the owners and modes SMTP AUTH needs, keeping the rows and
// the key.

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "mail/authdb/auth_db.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/authdb_support.h"

namespace {

using authdb_test::file_content;
using authdb_test::owner_and_mode;

using halvo::testing::runProgram;

const std::string kSpoolDir = "/var/spool/postfix/halvo";
const std::string kSpoolDb = kSpoolDir + "/passwd.db";
const std::string kSpoolKey = kSpoolDir + "/passwd_db_key";
const std::string kStrace = "/usr/bin/strace";

// The directory, passwd.db and the key as SMTP AUTH needs them.
std::string spool_layout()
{
    return owner_and_mode(kSpoolDir) + ", " + owner_and_mode(kSpoolDb) + ", " + owner_and_mode(kSpoolKey);
}

std::string expected_layout()
{
    const passwd *postfix = getpwnam("postfix");
    const std::string uid = std::to_string(postfix->pw_uid);
    return "0:" + std::to_string(postfix->pw_gid) + " 0750, " + uid + ":0 0460, " + uid + ":0 0440";
}

// The user's password as the SASL daemon reads it, as user postfix.
std::string password_as_postfix()
{
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        const passwd *postfix = getpwnam("postfix");
        if (setgid(postfix->pw_gid) != 0 || setuid(postfix->pw_uid) != 0)
            _exit(2);
        const std::string text = authdb_test::storedPassword("info@example.com");
        _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t length; (length = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(length));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return text;
}

// The set-up under strace: with inject, killed at that call; the strace
// log of the calls traced goes to log. The helper's exit status, -1 when
// the injected signal ended it (strace then ends by that signal too).
int set_up(const std::string &trace, const std::string &inject = "", const std::string &log = "/dev/null")
{
    std::vector<std::string> arguments = {"-f", "-qq", "-y", "-o", log, "-e", "trace=" + trace};
    // The sanitized build's leak check cannot run under ptrace.
    if (const char *options = getenv("ASAN_OPTIONS")) {
        arguments.push_back("-E");
        arguments.push_back(std::string("ASAN_OPTIONS=") + options + ":detect_leaks=0");
    }
    if (!inject.empty()) {
        arguments.push_back("-e");
        arguments.push_back("inject=" + inject);
    }
    arguments.push_back("--");
    arguments.push_back(HALVO_AUTHDB_SET_UP);
    return runProgram(kStrace, arguments).status;
}

class AuthDbSetUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("HALVO_SANDBOX"), nullptr) << "run inside tests/sandbox/run";
        ASSERT_EQ(0, access(kStrace.c_str(), X_OK)) << "strace is installed by ./setup";
        ASSERT_NE(getpwnam("postfix"), nullptr);
        auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
        // Root's umask may let anything through.
        umask(0);
    }

    void remove_spool_directory() { std::filesystem::remove_all(kSpoolDir); }
};

// Every mkdir and every creating open below the spool directory (the
// directory itself included) gives no access to others: no moment exists in
// which another user could read the database or the key, or look into the
// directory before it has its owner and mode.
TEST_F(AuthDbSetUpTest, TheFirstSetUpCreatesEverythingWithoutAccessForOthers)
{
    remove_spool_directory();
    const std::string log = "/tmp/authdb-set-up.strace";
    ASSERT_EQ(0, set_up("mkdir,mkdirat,open,openat,creat", "", log));
    EXPECT_EQ(expected_layout(), spool_layout());
    std::istringstream lines(file_content(log));
    const std::regex creation("(mkdir|mkdirat|creat|open|openat)\\(.*" + kSpoolDir + ".*, (0[0-7]+)\\) = [0-9]");
    unsigned creations = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, creation))
            continue;
        if (match[1].str().find("open") != std::string::npos && line.find("O_CREAT") == std::string::npos)
            continue;
        ++creations;
        EXPECT_EQ(0, std::stoi(match[2].str(), nullptr, 8) & 007) << line;
    }
    // The directory, the work directory, passwd.db and the key at least.
    EXPECT_GE(creations, 4u) << file_content(log);
    unlink(log.c_str());
}

// A set-up killed at each of its chown and chmod calls in turn, starting
// from nothing and from a database with a user: the next run leaves the
// owners and modes SMTP AUTH needs, with the user and the key kept when
// they were there. A database and key left root's, 0644 and 0600, by an
// earlier run are given them too.
TEST_F(AuthDbSetUpTest, ARunKilledAtAnyOwnerOrModeIsCompletedByTheNext)
{
    const struct {
        const char *start;
        bool with_user;
    } starts[] = {{"nothing", false}, {"a database with a user", true}};
    unsigned kills = 0;
    for (const auto &start : starts)
        for (const char *call : {"fchown", "fchmod"}) {
            int status = -1;
            for (unsigned when = 1; status != 0 && when <= 20; ++when) {
                SCOPED_TRACE(std::string(start.start) + ", killed at " + call + " " + std::to_string(when));
                remove_spool_directory();
                std::string key;
                if (start.with_user) {
                    ASSERT_EQ(0, auth_db_create_if_missing(AUTH_DB_LOCATION_POSTFIX_SPOOL));
                    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "secret", 0));
                    key = file_content(kSpoolKey);
                }
                status = set_up(call, std::string(call) + ":signal=KILL:when=" + std::to_string(when));
                kills += status != 0 ? 1 : 0;
                ASSERT_EQ(0, set_up(call));
                EXPECT_EQ(expected_layout(), spool_layout());
                if (start.with_user) {
                    EXPECT_EQ(key, file_content(kSpoolKey));
                    EXPECT_EQ("1 info@example.com|secret|0\n", password_as_postfix());
                }
            }
            EXPECT_EQ(0, status) << "a run without a kill";
        }
    EXPECT_GT(kills, 0u);

    // What a run killed by an earlier version left.
    remove_spool_directory();
    ASSERT_EQ(0, auth_db_create_if_missing(AUTH_DB_LOCATION_POSTFIX_SPOOL));
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "secret", 0));
    const std::string key = file_content(kSpoolKey);
    ASSERT_EQ(0, chown(kSpoolDb.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(kSpoolDb.c_str(), 0644));
    ASSERT_EQ(0, chown(kSpoolKey.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(kSpoolKey.c_str(), 0600));
    ASSERT_EQ(0, set_up("fchown"));
    EXPECT_EQ(expected_layout(), spool_layout());
    EXPECT_EQ(key, file_content(kSpoolKey));
    EXPECT_EQ("1 info@example.com|secret|0\n", password_as_postfix());
}

}  // namespace
