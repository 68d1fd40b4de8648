// The POP-lock map set-up in the sandbox, on a map made empty by
// rewriteTable as mxinit makes it, with the real postmap.

#include "tools/common/poplock/poplock.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/syslib/error_log.h"
#include "tests/support/command_output.h"
#include "tests/support/log_recorder.h"
#include "postfix/Postmap.h"

namespace {

using text_files::command_output;

// Every test starts with an empty map and an empty log record, and the log function in use before
// is put back afterwards. The tests change owners and expect uid 0 on new files, so they need
// root.
class PopLockMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty range writes a table without records, which still leaves the database file that
        // the tests work on.
        const std::vector<std::pair<std::string, std::string>> none;
        halvo::mail::postfix::rewriteTable(POPLOCK_MAP_SPEC, none.begin(), none.end());
        // The logger is swapped after the map is made, so that lines logged by the rewrite do not
        // reach the recorder.
        saved_ = halvo_log;
        halvo_log = record_log;
        logged.clear();
    }
    void TearDown() override { halvo_log = saved_; }

    // The logger that SetUp replaced, held for TearDown.
    halvo_log_function saved_;
};

TEST_F(PopLockMap, DatabaseGetsOwnerPostfixGroupPopuserMode0460)
{
    ASSERT_EQ(1, set_poplock_owner());
    struct stat status;
    // lstat does not follow a link, so the S_ISREG check below also shows that the name is still
    // the file itself.
    ASSERT_EQ(0, lstat("/var/spool/postfix/halvo-pop/poplock.db", &status));
    EXPECT_EQ(getpwnam("postfix")->pw_uid, status.st_uid);
    EXPECT_EQ(getgrnam("popuser")->gr_gid, status.st_gid);
    EXPECT_EQ(0460u, status.st_mode & 07777);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

// Two failures in turn: first nothing is at the database's name, then a link to the real database
// is.
TEST_F(PopLockMap, OwnerFailsWithoutTheDatabaseOrThroughALink)
{
    ASSERT_EQ(0, rename("/var/spool/postfix/halvo-pop/poplock.db", "/var/spool/postfix/halvo-pop/real.db"));
    // A known owner and mode, both different from what set_poplock_owner sets, so that a change
    // made through the link would show.
    ASSERT_EQ(0, chown("/var/spool/postfix/halvo-pop/real.db", 0, 0));
    ASSERT_EQ(0, chmod("/var/spool/postfix/halvo-pop/real.db", 0644));
    EXPECT_EQ(0, set_poplock_owner());
    // The relative target is resolved from the link's own directory and so does reach real.db; the
    // refusal comes from O_NOFOLLOW, not from a dangling link.
    ASSERT_EQ(0, symlink("real.db", "/var/spool/postfix/halvo-pop/poplock.db"));
    EXPECT_EQ(0, set_poplock_owner());
    struct stat status;
    ASSERT_EQ(0, stat("/var/spool/postfix/halvo-pop/real.db", &status));
    EXPECT_EQ(0u, status.st_uid);
    EXPECT_EQ(0u, status.st_gid);
    EXPECT_EQ(0644u, status.st_mode & 07777);
    // Clears both names; the next SetUp makes a new database.
    unlink("/var/spool/postfix/halvo-pop/poplock.db");
    unlink("/var/spool/postfix/halvo-pop/real.db");
}

// The directory is one that postfix and popuser can write: what they may put
// at the database's name is left as it is, and a FIFO does not hold root.
TEST_F(PopLockMap, OwnerRefusesAFifoOrASecondLinkAtTheName)
{
    const char* database = "/var/spool/postfix/halvo-pop/poplock.db";
    const char* other = "/var/spool/postfix/halvo-pop/other";
    // The modes differ from 0460, so a changed file would be noticed.
    struct Case {
        const char* what;
        const char* command;
        mode_t mode;  // what it keeps
    } cases[] = {
        {"a FIFO", "rm -f /var/spool/postfix/halvo-pop/poplock.db; mkfifo -m 644 /var/spool/postfix/halvo-pop/poplock.db",
         0644},
        {"a hard link to another file",
         "rm -f /var/spool/postfix/halvo-pop/poplock.db; ln /var/spool/postfix/halvo-pop/other "
         "/var/spool/postfix/halvo-pop/poplock.db",
         0640},
    };
    // Made before the loop because the second command links to it. The chmod fixes its mode
    // whatever the umask is.
    std::FILE* made = std::fopen(other, "w");
    ASSERT_NE(nullptr, made);
    std::fclose(made);
    ASSERT_EQ(0, chmod(other, 0640));
    for (const Case& c : cases) {
        ASSERT_EQ(0, std::system(c.command)) << c.what;
        // The FIFO has no writer: a read-only open with O_NONBLOCK returns at once, and the file
        // type check then refuses it. The hard link is a regular file, but its link count is 2.
        EXPECT_EQ(0, set_poplock_owner()) << c.what;
        struct stat status;
        ASSERT_EQ(0, lstat(database, &status)) << c.what;
        EXPECT_EQ(0u, status.st_uid) << c.what;
        EXPECT_EQ(0u, status.st_gid) << c.what;
        EXPECT_EQ(c.mode, status.st_mode & 07777) << c.what;
    }
    unlink(database);
    unlink(other);
}

// The cases run in order and build on each other: "the link itself" changes nothing and so meets
// the link that the case before it left.
TEST_F(PopLockMap, CompatibilityLinkReplacesWhatWasThere)
{
    const char* link = "/var/spool/postfix/halvo/poplock.db";
    struct Case {
        const char* what;
        const char* command;
    } cases[] = {
        {"nothing there", "rm -f /var/spool/postfix/halvo/poplock.db"},
        {"a regular file", "rm -f /var/spool/postfix/halvo/poplock.db; echo x > /var/spool/postfix/halvo/poplock.db"},
        {"an old link", "rm -f /var/spool/postfix/halvo/poplock.db; ln -s /elsewhere /var/spool/postfix/halvo/poplock.db"},
        {"the link itself", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, std::system(c.command));
        ASSERT_EQ(1, link_poplock_compat());
        char target[4096] = {};
        // "../halvo-pop/poplock.db" has 23 characters: 3 for "../", 9 for "halvo-pop", 1 for the
        // slash and 10 for "poplock.db". readlink adds no NUL, so the zeroed buffer and the spare
        // byte end the string.
        ASSERT_EQ(23, readlink(link, target, sizeof target - 1));
        EXPECT_STREQ("../halvo-pop/poplock.db", target);
        struct stat through;
        struct stat database;
        ASSERT_EQ(0, stat(link, &through));
        ASSERT_EQ(0, stat("/var/spool/postfix/halvo-pop/poplock.db", &database));
        // stat follows the link, so equal inodes show that the relative target, read from the main
        // map directory, leads to the database.
        EXPECT_EQ(database.st_ino, through.st_ino);
    }
}

TEST_F(PopLockMap, CompatibilityLinkFailsWithoutTheMapDirectory)
{
    // Without the directory both unlink and symlink fail, and the result comes from symlink. The
    // directory is moved back because other tests use it.
    ASSERT_EQ(0, std::system("mv /var/spool/postfix/halvo /var/spool/postfix/halvo.away"));
    EXPECT_EQ(0, link_poplock_compat());
    ASSERT_EQ(0, std::system("mv /var/spool/postfix/halvo.away /var/spool/postfix/halvo"));
}

// Four calls leave three records, since the last one replaces the first. They also cover a
// negative deadline, the largest int, colons in a key and a blank in a mailname, none of which is
// refused.
TEST_F(PopLockMap, WritesOneRecordPerCallReplacingTheSameAddress)
{
    EXPECT_EQ(0, poplockdb_write("10.0.0.1", 1000, "john"));
    EXPECT_EQ(0, poplockdb_write("10.0.0.2", -5, "mary"));
    EXPECT_EQ(0, poplockdb_write("2001:db8::1", 2147483647, "x y"));
    EXPECT_EQ(0, poplockdb_write("10.0.0.1", 1001, "jack"));
    EXPECT_TRUE(logged.empty());
    // The answer holds the later deadline and name, so the second write for this address replaced
    // the first.
    EXPECT_EQ("1001:jack\n", command_output("postmap -q 10.0.0.1 " POPLOCK_MAP_SPEC));
    EXPECT_EQ("-5:mary\n", command_output("postmap -q 10.0.0.2 " POPLOCK_MAP_SPEC));
    EXPECT_EQ("2147483647:x y\n", command_output("postmap -q 2001:db8::1 " POPLOCK_MAP_SPEC));
    // The written records exactly, in a sorted dump.
    EXPECT_EQ("10.0.0.1\t1001:jack\n10.0.0.2\t-5:mary\n2001:db8::1\t2147483647:x y\n",
              command_output("postmap -s " POPLOCK_MAP_SPEC " | sort"));
}

TEST_F(PopLockMap, FailuresAreReportedAsFailures)
{
    // The line feed case shows why the form is checked: postmap reads one record per line, so the
    // rest of that mailname would become a record of its own for 10.0.0.9.
    struct Case {
        const char* what;
        const char* ip;
        const char* mailname;
        std::string message;
    } cases[] = {
        {"a blank in the address", "10.0.0.1 10.0.0.2", "john",
         "poplockdb_write(ip='10.0.0.1 10.0.0.2', deadline=1000, mailname='john'): unable to write POPLOCK DB "
         "record: invalid key for table hash:/var/spool/postfix/halvo-pop/poplock: empty or with white space"},
        {"a line feed in the mailname", "10.0.0.1", "john\n10.0.0.9 2000:eve",
         "poplockdb_write(ip='10.0.0.1', deadline=1000, mailname='john\n10.0.0.9 2000:eve'): unable to write "
         "POPLOCK DB record: invalid value for table hash:/var/spool/postfix/halvo-pop/poplock: with a line break"},
        {"no address", "", "john",
         "poplockdb_write(ip='', deadline=1000, mailname='john'): unable to write POPLOCK DB record: invalid key for "
         "table hash:/var/spool/postfix/halvo-pop/poplock: empty or with white space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the comparison below proves exactly one log line per
        // refused call.
        logged.clear();
        EXPECT_EQ(-1, poplockdb_write(c.ip, 1000, c.mailname));
        EXPECT_EQ((Log{{LOG_ERR, c.message}}), logged);
    }
    // The map was empty at the start, so an empty dump shows that no refused record got in, not
    // even in part.
    EXPECT_EQ("", command_output("postmap -s " POPLOCK_MAP_SPEC));

    // postmap itself fails: the map's directory is gone.
    ASSERT_EQ(0, std::system("mv /var/spool/postfix/halvo-pop /var/spool/postfix/halvo-pop.away"));
    // This record has a valid form and passes the check, so the failure comes from postmap and is
    // logged in the other wording, without the deadline.
    logged.clear();
    EXPECT_EQ(-1, poplockdb_write("10.0.0.1", 1000, "john"));
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(LOG_ERR, logged[0].first);
    // Position 0 means that the message starts with this text; what postmap says after "fatal: "
    // is left open.
    EXPECT_EQ(0u, logged[0].second.find("poplockdb_write(ip='10.0.0.1', mailname='john'): unable to complete POPLOCK DB "
                                        "transaction: postmap: fatal: "))
        << logged[0].second;
    // Put back so that the next SetUp can write the map.
    ASSERT_EQ(0, std::system("mv /var/spool/postfix/halvo-pop.away /var/spool/postfix/halvo-pop"));
}

}  // namespace
