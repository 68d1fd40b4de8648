// Creation of SQLite database files: waiting for a busy database, schema and
// path failures, with the messages that reach the log hook.

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/support/log_recorder.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/sqlite_db.h"

namespace {

class SqliteDb : public ScratchAndLogTest {
protected:
    SqliteDb() : ScratchAndLogTest("/tmp/sqlite_db.XXXXXX") {}

    // Reads the table names back over a connection of its own, so only what was committed to the
    // file counts. Sorting by name keeps the expected lists independent of the order of creation.
    static std::vector<std::string> tables(const std::string &path)
    {
        std::vector<std::string> names;
        sqlite3 *database = nullptr;
        // Opened read-only and without the create flag, so a missing file fails here instead of
        // being created by the check.
        EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr));
        sqlite3_exec(
            database, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
            [](void *out, int, char **values, char **) {
                // The lambda captures nothing, as it must convert to a plain function pointer; the
                // vector therefore arrives through the void pointer. Any return value but 0 would
                // stop the query after that row.
                static_cast<std::vector<std::string> *>(out)->push_back(values[0]);
                return 0;
            },
            &names, nullptr);
        sqlite3_close(database);
        return names;
    }
};

TEST_F(SqliteDb, CreatesTheSchemaInANewFile)
{
    const std::string path = root_ + "/handlers.db";
    ASSERT_EQ(0, sqlite_create_db(path.c_str(), "CREATE TABLE a (x); CREATE TABLE b (y);", "mail handlers"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), tables(path));
    EXPECT_EQ(Log{}, logged);
}

TEST_F(SqliteDb, WaitsOutAConnectionThatHoldsTheDatabaseExclusively)
{
    const std::string path = root_ + "/busy.db";
    // The holder tells when it holds the database, and, once it has
    // committed, the time on the monotonic clock just before its commit.
    int ready[2], committed[2];
    // The first pipe carries one byte once the lock is held, the second the holder's clock
    // reading.
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(committed));
    constexpr int kHoldMilliseconds = 700;
    const pid_t holder = fork();
    if (holder == 0) {
        sqlite3 *database = nullptr;
        // BEGIN EXCLUSIVE takes the lock at once, not at the first write, and the new table stays
        // uncommitted until COMMIT.
        if (sqlite3_open(path.c_str(), &database) != SQLITE_OK ||
            sqlite3_exec(database, "BEGIN EXCLUSIVE; CREATE TABLE held (z);", nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        usleep(kHoldMilliseconds * 1000);
        // Read before the commit lets the lock go: nobody can have the
        // database before that time.
        const std::chrono::steady_clock::rep at = std::chrono::steady_clock::now().time_since_epoch().count();
        if (sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        // The few bytes fit into the pipe's buffer, so this write does not block although the
        // parent reads them only after reaping the holder. _exit keeps the child from running the
        // test program's exit handlers.
        _exit(write(committed[1], &at, sizeof at) == sizeof at ? 0 : 1);
    }
    // With the parent's write ends closed, a holder that dies early gives end of file, and the
    // reads below return 0 instead of hanging.
    close(ready[1]);
    close(committed[1]);
    char byte;
    ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the holder took its lock";
    close(ready[0]);

    EXPECT_EQ(0, sqlite_create_db(path.c_str(), "CREATE TABLE mine (x);", "mail handlers"));
    // Taken right after the call, before the holder is reaped, so that the time spent in waitpid
    // cannot make a premature return look late enough.
    const std::chrono::steady_clock::rep done = std::chrono::steady_clock::now().time_since_epoch().count();
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder committed";
    std::chrono::steady_clock::rep commit = 0;
    EXPECT_EQ(static_cast<ssize_t>(sizeof commit), read(committed[0], &commit, sizeof commit));
    close(committed[0]);
    // Done after the holder's commit, however late this process ran.
    EXPECT_LE(commit, done) << "it had to wait for the holder";
    // Finding "held" next to "mine" shows that the schema was added to the holder's database and
    // did not replace it.
    EXPECT_EQ((std::vector<std::string>{"held", "mine"}), tables(path));
    EXPECT_EQ(Log{}, logged);
}

// A real handler is needed: an ignored signal would not interrupt a sleep, and the default action
// of SIGALRM would end the test process.
void ignore_signal(int) {}

// This holder keeps its lock until the test lets it go, which happens only after the call has
// returned, so the call cannot succeed by waiting longer.
TEST_F(SqliteDb, GivesUpSilentlyWhenAPauseCannotBeTaken)
{
    const std::string path = root_ + "/held.db";
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        // The child must drop its own copy of the write end, or its read below would never see end
        // of file and waitpid would hang.
        close(release[1]);
        sqlite3 *database = nullptr;
        if (sqlite3_open(path.c_str(), &database) != SQLITE_OK ||
            sqlite3_exec(database, "BEGIN EXCLUSIVE; CREATE TABLE held (z);", nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        char byte;
        // No byte is ever sent; the loop ends when the parent closes its end. The child then exits
        // without a commit, so "held" never becomes part of the database.
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte;
    ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the holder took its lock";
    close(ready[0]);

    // A signal every millisecond: once the growing pause reaches that length
    // its sleep is interrupted, which ends the waiting.
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    struct sigaction previous {};
    ASSERT_EQ(0, sigaction(SIGALRM, &action, &previous));
    const struct itimerval every_millisecond = {{0, 1000}, {0, 1000}};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &every_millisecond, nullptr));
    const int result = sqlite_create_db(path.c_str(), "CREATE TABLE mine (x);", "mail handlers");
    // A zero value disarms the timer. This comes before the old handler is restored, as a late
    // SIGALRM would otherwise meet the previous action.
    const struct itimerval stopped = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &stopped, nullptr);
    sigaction(SIGALRM, &previous, nullptr);

    // Lets the holder go; waiting for it before this close would block forever.
    close(release[1]);
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    EXPECT_EQ(-1, result);
    EXPECT_EQ(Log{}, logged);
}

TEST_F(SqliteDb, FailuresAreLoggedWithTheLibrarysText)
{
    const std::string bad_schema = root_ + "/bad.db";
    // The first statement is valid and the second is not, so the failure comes after the database
    // has been opened.
    EXPECT_EQ(-1, sqlite_create_db(bad_schema.c_str(), "CREATE TABLE t (a); CRATE TABLE u (b);", "mail handlers"));
    struct stat status;
    EXPECT_EQ(0, stat(bad_schema.c_str(), &status)) << "the file stays";

    // The parent directory is missing and sqlite_create_db does not make it, so this fails on
    // opening. That message names the path, while the schema message names only the description.
    const std::string bad_parent = root_ + "/missing/dir/h.db";
    EXPECT_EQ(-1, sqlite_create_db(bad_parent.c_str(), "CREATE TABLE t (a);", "mail handlers"));

    EXPECT_EQ((Log{{LOG_ERR, "Unable to re-create mail handlers database: near \"CRATE\": syntax error"},
                   {LOG_ERR, "Unable to open database " + bad_parent + ": unable to open database file"}}),
              logged);
}

TEST_F(SqliteDb, ParentDirectoriesAreCreatedOrTheReasonLogged)
{
    const std::string nested = root_ + "/a/b/c/h.db";
    ASSERT_EQ(0, db_create_parent_dirs(nested.c_str(), "mail handlers"));
    struct stat status;
    ASSERT_EQ(0, stat((root_ + "/a/b/c").c_str(), &status));
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // A name without a slash has no parent directory, so the call succeeds without doing anything.
    EXPECT_EQ(0, db_create_parent_dirs("relative.db", "mail handlers")) << "nothing to create";
    EXPECT_NE(0, stat("relative.db", &status)) << "no directory named after the file";

    // A regular file stands where a directory is needed, inside the directory a made above. The
    // message names the directory that was wanted, without h.db, and 20 is the value of ENOTDIR on
    // Linux.
    const std::string file = root_ + "/a/file";
    FILE *stream = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, stream);
    fclose(stream);
    EXPECT_EQ(-1, db_create_parent_dirs((file + "/sub/h.db").c_str(), "mail handlers"));
    EXPECT_EQ((Log{{LOG_CRIT, "Unable to create directories for mail handlers database (" + file +
                                  "/sub): Not a directory (20)"}}),
              logged);
}

}  // namespace
