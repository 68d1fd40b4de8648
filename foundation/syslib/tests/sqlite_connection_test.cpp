// The shared SQLite connection and statement: the failures of a prepare, a
// database that stays busy, and read-only opens that leave the files alone.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/log_recorder.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/sqlite_busy.h"
#include "foundation/syslib/sqlite_connection.h"

namespace {

using halvo::sqlitedb::Connection;
using halvo::sqlitedb::kWaitEnded;
using halvo::sqlitedb::Statement;

class SqliteConnection : public ScratchAndLogTest {
protected:
    SqliteConnection() : ScratchAndLogTest("/tmp/sqlite_connection.XXXXXX") {}

    // A database with table t of one row.
    std::string seeded()
    {
        const std::string path = root_ + "/t.db";
        Connection writer;
        EXPECT_TRUE(writer.open_writer(path.c_str(), SQLITE_OPEN_CREATE));
        EXPECT_EQ(SQLITE_OK, writer.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
        return path;
    }

    static long long rows(const Connection &connection)
    {
        Statement count;
        EXPECT_TRUE(count.prepare(connection, "SELECT count(*) FROM t"));
        EXPECT_EQ(SQLITE_ROW, count.step());
        return count.integer(0);
    }
};

TEST_F(SqliteConnection, PrepareFailuresAreLoggedWithTheLibrarysText)
{
    const std::string path = seeded();
    Connection reader;
    ASSERT_TRUE(reader.open_reader(path.c_str()));
    Statement statement;
    EXPECT_FALSE(statement.prepare(reader, "SELEC x FROM t"));
    EXPECT_EQ(nullptr, statement.get());
    // A text without a statement has nothing to run, silently.
    EXPECT_EQ(SQLITE_MISUSE, statement.try_prepare(reader, " ;"));
    EXPECT_EQ(nullptr, statement.get());
    EXPECT_EQ((Log{{LOG_ERR, "Unable to prepare SQL statement for query 'SELEC x FROM t': near \"SELEC\": syntax error"}}),
              logged);
}

TEST_F(SqliteConnection, ABusyDatabaseEndsTheWaitWithoutTakingTheCallersTransaction)
{
    const std::string path = seeded();
    {
        // Held exclusively: a reader's prepare gives up at its deadline, a
        // writer's statement after its attempts.
        Connection holder;
        ASSERT_TRUE(holder.open_writer(path.c_str()));
        ASSERT_EQ(SQLITE_OK, holder.exec("BEGIN EXCLUSIVE"));
        Connection reader;
        ASSERT_TRUE(reader.open_reader(path.c_str()));
        const struct timespec deadline = sqlite_busy_deadline_in(20);
        Statement statement;
        EXPECT_FALSE(statement.prepare(reader, "SELECT x FROM t", &deadline));
        Connection writer;
        ASSERT_TRUE(writer.open_writer(path.c_str()));
        EXPECT_EQ(kWaitEnded, writer.exec("INSERT INTO t VALUES (2)", 2));
        EXPECT_FALSE(writer.in_transaction());
    }
    EXPECT_EQ((Log{{LOG_ERR, "Unable to prepare SQL statement for query 'SELECT x FROM t': database is locked"}}),
              logged);

    // A reader in the middle of its rows keeps a commit waiting.
    Connection reader;
    ASSERT_TRUE(reader.open_reader(path.c_str()));
    Statement reading;
    ASSERT_TRUE(reading.prepare(reader, "SELECT x FROM t"));
    ASSERT_EQ(SQLITE_ROW, reading.step());
    Connection writer;
    ASSERT_TRUE(writer.open_writer(path.c_str()));
    // A script that began its own transaction is rolled back when it gives
    // up ...
    EXPECT_EQ(kWaitEnded, writer.exec("BEGIN; INSERT INTO t VALUES (3); COMMIT;", 2));
    EXPECT_FALSE(writer.in_transaction());
    // ... but the caller's own transaction stays, to be committed later.
    ASSERT_EQ(SQLITE_OK, writer.exec("BEGIN; INSERT INTO t VALUES (4);"));
    EXPECT_EQ(kWaitEnded, writer.exec("COMMIT", 2));
    EXPECT_TRUE(writer.in_transaction());
    reading.finalize();
    EXPECT_EQ(SQLITE_OK, writer.exec("COMMIT"));
    EXPECT_EQ(2, rows(reader));
}

TEST_F(SqliteConnection, ReadOnlyOpensLeaveTheFilesAlone)
{
    // A missing database is not made.
    const std::string missing = root_ + "/missing.db";
    Connection absent;
    EXPECT_FALSE(absent.open_reader(missing.c_str()));
    EXPECT_NE(0, access(missing.c_str(), F_OK));

    // An existing one is neither written nor given a journal.
    const std::string path = seeded();
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));
    Connection reader;
    ASSERT_TRUE(reader.open_reader(path.c_str()));
    EXPECT_EQ(SQLITE_READONLY, reader.exec("INSERT INTO t VALUES (2)"));
    EXPECT_EQ(SQLITE_READONLY, reader.exec("BEGIN; INSERT INTO t VALUES (2); COMMIT;"));
    EXPECT_EQ(1, rows(reader));
    reader.close();
    struct stat after;
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_NE(0, access((path + "-journal").c_str(), F_OK));

    EXPECT_EQ((Log{{LOG_ERR, "Unable to open database(readonly) " + missing + ": unable to open database file"}}),
              logged);
}

}  // namespace
