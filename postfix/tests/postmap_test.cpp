#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ios>
#include <list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/locked_file.h"
#include "postfix/DomainFilters.h"
#include "postfix/FilterTable.h"
#include "postfix/Postmap.h"
#include "postfix/TableLookup.h"
#include "postfix/TableFilters.h"
#include "tests/support/postmap_test_support.h"

using namespace halvo::mail::postfix;
using namespace postmap_test;

namespace {

typedef std::pair<std::string, std::string> Record;
typedef std::vector<std::string> Lines;

const std::string kVirtualText = "/var/spool/postfix/halvo/virtual";

std::string lockFileOf(const std::string& path)
{
    char* name = lock_file_path(path.c_str());
    std::string result = name;
    free(name);
    return result;
}

class PostmapTest : public MapDirTest {};

TEST_F(PostmapTest, AdditionsRemovalsAndRewritesReadBack)
{
    const std::list<Record> added = {{"info@example.com", "anna@example.com"},
                                     {"sales@example.com", "bob@example.com, carl@example.com"},
                                     {"info@example.com", "dora@example.com"}};
    postmapAddIncremental(kVirtual, added.cbegin(), added.cend());
    EXPECT_EQ(Lines({"info@example.com\tdora@example.com", "sales@example.com\tbob@example.com, carl@example.com"}),
              dump(kVirtual));

    postmapAddRecord(kVirtual, "@example.com", "catch@example.com");
    postmapAddRecord(kVirtual, "info@example.com", "erik@example.com");
    EXPECT_EQ("catch@example.com\n", query(kVirtual, "@example.com"));
    EXPECT_EQ("erik@example.com\n", query(kVirtual, "info@example.com"));

    postmapDeleteKey(kVirtual, "sales@example.com");
    postmapDeleteKey(kVirtual, "nobody@example.com");
    EXPECT_EQ(Lines({"@example.com\tcatch@example.com", "info@example.com\terik@example.com"}), dump(kVirtual));

    const std::list<std::string> removed = {"info@example.com", "missing@example.com"};
    postmapDeleteKeys(kVirtual, removed.begin(), removed.end());
    EXPECT_EQ(Lines({"@example.com\tcatch@example.com"}), dump(kVirtual));

    const std::vector<Record> whole = {{"b@example.org", "2"}, {"a@example.org", "1"}};
    rewriteTable(kVirtual, whole.begin(), whole.end());
    EXPECT_EQ(Lines({"a@example.org\t1", "b@example.org\t2"}), dump(kVirtual));
    EXPECT_FALSE(exists(kVirtualText));
    EXPECT_TRUE(exists(kVirtualText + ".db"));
    EXPECT_TRUE(exists(lockFileOf(kVirtualText)));
}

// A rewrite's text goes to the file in pieces: one of several pieces keeps
// every record whole, the last piece included.
TEST_F(PostmapTest, RewriteOfManyRecordsKeepsEveryRecord)
{
    std::vector<Record> records;
    Lines expected;
    for (int i = 0; i < 6001; i++) {
        records.emplace_back("user" + std::to_string(i) + "@example.org", "value-" + std::to_string(i));
        expected.push_back(records.back().first + "\t" + records.back().second);
    }
    rewriteTable(kVirtual, records.begin(), records.end());
    Lines table = dump(kVirtual);
    std::sort(table.begin(), table.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, table);
}

// Every input kind in use reaches postmap alike.
TEST_F(PostmapTest, InputKindsBehaveAlike)
{
    std::list<Record> modifiable = {{"k1", "v1"}, {"k2", "v2"}};
    const std::list<Record> readOnly(modifiable.begin(), modifiable.end());
    std::vector<Record> vector(modifiable.begin(), modifiable.end());
    const Lines expected = {"k1\tv1", "k2\tv2"};

    const std::string tables[] = {"hash:/var/spool/postfix/halvo/t1", "hash:/var/spool/postfix/halvo/t2",
                                  "hash:/var/spool/postfix/halvo/t3"};
    postmapAddIncremental(tables[0], modifiable.begin(), modifiable.end());
    postmapAddIncremental(tables[1], readOnly.begin(), readOnly.end());
    postmapAddIncremental(tables[2], vector.begin(), vector.end());
    for (const std::string& table : tables)
        EXPECT_EQ(expected, dump(table)) << table;

    const std::vector<Record> other = {{"x", "y"}};
    for (const std::string& table : tables)
        rewriteTable(table, other.begin(), other.end());
    rewriteTable(tables[0], modifiable.begin(), modifiable.end());
    rewriteTable(tables[1], readOnly.begin(), readOnly.end());
    rewriteTable(tables[2], vector.begin(), vector.end());
    for (const std::string& table : tables)
        EXPECT_EQ(expected, dump(table)) << table;
}

// An addition or removal of nothing runs nothing: on a table without a
// database a run of postmap would create it or fail.
TEST_F(PostmapTest, EmptyRangesRunNothingButAnEmptyRewriteEmptiesTheTable)
{
    const std::vector<Record> none;
    const std::list<std::string> noKeys;
    postmapAddIncremental(kVirtual, none.begin(), none.end());
    postmapDeleteKeys(kVirtual, noKeys.begin(), noKeys.end());
    EXPECT_FALSE(exists(kVirtualText + ".db"));

    const std::vector<Record> some = {{"k", "v"}};
    rewriteTable(kVirtual, some.begin(), some.end());
    rewriteTable(kVirtual, none.begin(), none.end());
    EXPECT_EQ(Lines(), dump(kVirtual));
    EXPECT_FALSE(exists(kVirtualText));
}

TEST_F(PostmapTest, CreateIfMissingMakesAnEmptyTableAndKeepsOneThatIsThere)
{
    EXPECT_TRUE(createTableIfMissing(kVirtual));
    EXPECT_EQ(Lines(), dump(kVirtual));
    EXPECT_FALSE(exists(kVirtualText));

    const std::vector<Record> some = {{"k", "v"}};
    postmapAddIncremental(kVirtual, some.begin(), some.end());
    EXPECT_FALSE(createTableIfMissing(kVirtual));
    EXPECT_EQ(Lines({"k\tv"}), dump(kVirtual));

    // A link at the database's name counts as there and is left alone;
    // tables of other map types are never made.
    ASSERT_EQ(::symlink("/nonexistent", (kMapDir + "/vmailbox.db").c_str()), 0);
    EXPECT_FALSE(createTableIfMissing(kVmailbox));
    EXPECT_FALSE(createTableIfMissing("pcre:" + kMapDir + "/non_auth.re"));
    EXPECT_FALSE(exists(kMapDir + "/non_auth.re"));
}

TEST_F(PostmapTest, FailedRewriteLeavesNoTextFile)
{
    const std::vector<Record> records = {{"k", "v"}};
    try {
        rewriteTable("nosuchtype:" + kVirtualText, records.begin(), records.end());
        ADD_FAILURE() << "no exception";
    } catch (const PostfixConfigurationError& e) {
        EXPECT_EQ(std::string("postmap: fatal: unsupported dictionary type: nosuchtype. "
                              "Is the postfix-nosuchtype package installed?\n"),
                  e.what());
    }
    EXPECT_FALSE(exists(kVirtualText));

    EXPECT_THROW(rewriteTable("hash:/var/spool/postfix/halvo/nodir/virtual", records.begin(), records.end()),
                 halvo::SystemError);
    EXPECT_FALSE(exists("/var/spool/postfix/halvo/nodir"));
}

// The maps directory is writable by user postfix, who may plant a link at a
// table's text path: root's rewrites replace the link, never write through
// it, and the table gets exactly its records.
TEST_F(PostmapTest, RewritesNeverWriteThroughALinkAtTheTextPath)
{
    const std::string rootOnly = "/root/maps-link-target";
    const std::string secret = rootOnly + "/secret";
    std::filesystem::create_directories(rootOnly);
    ::chmod(rootOnly.c_str(), 0700);
    const passwd* postfix = ::getpwnam("postfix");
    ASSERT_NE(nullptr, postfix);

    const std::vector<Record> records = {{"info@example.com", "anna@example.com"}, {"example.com", "1"}};
    const struct {
        const char* name;
        std::function<void ()> rewrite;
        Lines table;
    } cases[] = {
        {"whole rewrite", [&] { rewriteTable(kVirtual, records.begin(), records.end()); },
         {"example.com\t1", "info@example.com\tanna@example.com"}},
        {"filtered rewrite",
         [&] {
             filterTable(kVirtual, database::ElementsFilter<NotInDomainFilter>(
                                       NotInDomainFilter("example.com", false)));
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(secret, "root only\n");
        ::chmod(secret.c_str(), 0600);
        rewriteTable(kVirtual, records.begin(), records.end());
        ASSERT_EQ(0, ::symlink(secret.c_str(), kVirtualText.c_str()));
        ASSERT_EQ(0, ::lchown(kVirtualText.c_str(), postfix->pw_uid, postfix->pw_gid));

        c.rewrite();
        EXPECT_EQ("root only\n", readFile(secret));
        struct stat status;
        ASSERT_EQ(0, ::stat(secret.c_str(), &status));
        EXPECT_EQ(0600u, status.st_mode & 07777);
        EXPECT_EQ(c.table, dump(kVirtual));
        EXPECT_FALSE(exists(kVirtualText)) << "the text file, or the link, is gone";
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(kMapDir))
            if (entry.path().filename() != "virtual.db")
                left.push_back(entry.path().filename());
        EXPECT_EQ(std::vector<std::string>(), left) << "no temporary file is left";
    }
}

// A rewrite builds the new database beside the table and renames it over
// the old one: a reader that has the old one open (a Postfix daemon) keeps
// it whole, and the new file gets the owner and mode of the one it replaces
// (the POP-lock map is postfix:popuser 0460). A table made new, or one whose
// database name holds a link that user postfix planted, gets root's 0644,
// and the link is replaced, never written through.
TEST_F(PostmapTest, RewritesReplaceTheDatabaseKeepingItsOwnerAndMode)
{
    const passwd* postfix = ::getpwnam("postfix");
    const group* popuser = ::getgrnam("popuser");
    ASSERT_NE(nullptr, postfix);
    ASSERT_NE(nullptr, popuser);
    const std::string database = kVirtualText + ".db";
    const std::string secret = "/root/maps-database-link-target";
    const std::vector<Record> initial = {{"info@example.com", "anna@example.com"}, {"x@gone.example", "y"}};
    const std::vector<Record> records = {{"sales@example.com", "bob@example.com"}};

    struct Case {
        const char* name;
        std::function<void ()> prepare;
        std::function<void ()> rewrite;
        Lines table;
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    const Case cases[] = {
        {"whole rewrite of postfix:popuser 0460",
         [&] {
             ASSERT_EQ(0, ::chown(database.c_str(), postfix->pw_uid, popuser->gr_gid));
             ASSERT_EQ(0, ::chmod(database.c_str(), 0460));
         },
         [&] { rewriteTable(kVirtual, records.begin(), records.end()); },
         {"sales@example.com\tbob@example.com"}, postfix->pw_uid, popuser->gr_gid, 0460},
        {"filtered rewrite of postfix:popuser 0460",
         [&] {
             ASSERT_EQ(0, ::chown(database.c_str(), postfix->pw_uid, popuser->gr_gid));
             ASSERT_EQ(0, ::chmod(database.c_str(), 0460));
         },
         [&] {
             filterTable(kVirtual, database::ElementsFilter<NotInDomainFilter>(
                                       NotInDomainFilter("gone.example", false)));
         },
         {"info@example.com\tanna@example.com"}, postfix->pw_uid, popuser->gr_gid, 0460},
        {"whole rewrite of root 0600",
         [&] {
             ASSERT_EQ(0, ::chown(database.c_str(), 0, 0));
             ASSERT_EQ(0, ::chmod(database.c_str(), 0600));
         },
         [&] { rewriteTable(kVirtual, records.begin(), records.end()); },
         {"sales@example.com\tbob@example.com"}, 0, 0, 0600},
        {"whole rewrite over a planted link",
         [&] {
             ASSERT_EQ(0, ::unlink(database.c_str()));
             ASSERT_EQ(0, ::symlink(secret.c_str(), database.c_str()));
             ASSERT_EQ(0, ::lchown(database.c_str(), postfix->pw_uid, postfix->pw_gid));
         },
         [&] { rewriteTable(kVirtual, records.begin(), records.end()); },
         {"sales@example.com\tbob@example.com"}, 0, 0, 0644},
        {"table made new",
         [&] { ASSERT_EQ(0, ::unlink(database.c_str())); },
         [&] { EXPECT_TRUE(createTableIfMissing(kVirtual)); },
         {}, 0, 0, 0644},
    };
    writeFile(secret, "root only\n");
    ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewriteTable(kVirtual, initial.begin(), initial.end());
        c.prepare();
        const int reader = ::open(database.c_str(), O_RDONLY | O_NOFOLLOW);
        struct stat before = {};
        if (reader >= 0) {
            ASSERT_EQ(0, ::fstat(reader, &before));
        }

        c.rewrite();

        struct stat after;
        ASSERT_EQ(0, ::lstat(database.c_str(), &after));
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(c.owner, after.st_uid);
        EXPECT_EQ(c.group, after.st_gid);
        EXPECT_EQ(c.mode, after.st_mode & 07777);
        EXPECT_EQ(c.table, dump(kVirtual));
        if (reader >= 0) {
            struct stat old;
            ASSERT_EQ(0, ::fstat(reader, &old));
            EXPECT_NE(before.st_ino, after.st_ino) << "a new file is in place";
            EXPECT_EQ(before.st_size, old.st_size) << "the old file is kept whole for its readers";
            ::close(reader);
        }
        EXPECT_EQ("root only\n", readFile(secret));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(kMapDir))
            if (entry.path().filename() != "virtual.db")
                left.push_back(entry.path().filename());
        EXPECT_EQ(std::vector<std::string>(), left) << "no temporary file is left";
    }
}

TEST_F(PostmapTest, SpecWithoutColonIsItsOwnTextPath)
{
    const std::string plain = "/var/spool/postfix/halvo/plain";
    const std::vector<Record> records = {{"k", "v"}};
    rewriteTable(plain, records.begin(), records.end());
    EXPECT_FALSE(exists(plain));
    EXPECT_EQ(Lines({"k\tv"}), dump("hash:" + plain));
}

// A record that postmap would read as another record (or as part of the one
// before it) is refused before anything runs, even after good records.
TEST_F(PostmapTest, RefusedInputChangesNothing)
{
    const std::vector<Record> initial = {{"info@example.com", "anna@example.com"}, {"keep@example.com", "x"}};
    rewriteTable(kVirtual, initial.begin(), initial.end());
    const Lines before = dump(kVirtual);
    const std::string badKey = "invalid key for table " + kVirtual + ": empty or with white space";
    const std::string commentKey = "invalid key for table " + kVirtual + ": beginning with #";
    const std::string badValue = "invalid value for table " + kVirtual + ": with a line break";

    struct Case {
        Record bad;
        std::string error;
    };
    const Case cases[] = {
        {{"evil@example.com\ninfo@example.com", "mallory@example.com"}, badKey},
        {{"", "mallory@example.com"}, badKey},
        {{"a b", "x"}, badKey},
        {{std::string("info@example.com") + '\0' + "x", "x"}, badKey},
        {{"#info@example.com", "x"}, commentKey},
        {{"catch@example.com", "x\ninfo@example.com mallory@example.com"}, badValue},
        {{"catch@example.com", "x\r"}, badValue},
        {{"catch@example.com", std::string("x") + '\0' + "info@example.com"}, badValue},
    };
    for (const Case& c : cases) {
        const std::vector<Record> records = {{"new@example.com", "1"}, c.bad};
        const std::list<std::string> keys = {"keep@example.com", c.bad.first};
        std::vector<std::string> errors;
        auto attempt = [&errors](const std::function<void ()>& operation) {
            try {
                operation();
                errors.push_back("");
            } catch (const PostfixConfigurationError& e) {
                errors.push_back(e.what());
            }
        };
        attempt([&] { postmapAddIncremental(kVirtual, records.begin(), records.end()); });
        attempt([&] { postmapAddRecord(kVirtual, c.bad.first, c.bad.second); });
        attempt([&] { rewriteTable(kVirtual, records.begin(), records.end()); });
        if (c.error != badValue) {
            attempt([&] { postmapDeleteKeys(kVirtual, keys.begin(), keys.end()); });
            attempt([&] { postmapDeleteKey(kVirtual, c.bad.first); });
            EXPECT_EQ(std::vector<std::string>(5, c.error), errors);
        } else {
            EXPECT_EQ(std::vector<std::string>({c.error, c.error, c.error}), errors);
        }
        EXPECT_EQ(before, dump(kVirtual));
        EXPECT_FALSE(exists(kVirtualText));
    }
}

}  // namespace

namespace {

// A process of the user that holds flock (exclusive) on the file, taken
// through a read-only descriptor as any reader of the table may, until the
// object ends.
class LockHolder {
public:
    LockHolder(const std::string& path, uid_t user)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int file = ::setuid(user) == 0 ? ::open(path.c_str(), O_RDONLY) : -1;
            if (file < 0 || ::flock(file, LOCK_EX) != 0 || ::write(ready[1], "1", 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char mark = 0;
        held_ = ::read(ready[0], &mark, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace

// Another user (here nobody, in a maps directory it may enter) holds flock
// on the table's database for good: every run of postmap on it gives up
// after its bound with PostfixDatabaseError naming the database, and the
// table is as it was; once the lock is let go the same call succeeds.
TEST_F(PostmapTest, AWaitForAnotherUsersLockOnTheDatabaseEndsAtItsBound)
{
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::vector<Record> records = {{"info@example.com", "anna@example.com"},
                                         {"sales@example.com", "bob@example.com"}};
    const std::vector<std::string> keys = {"info@example.com", "sales@example.com"};
    const struct {
        const char* title;
        std::function<void()> run;
    } cases[] = {
        {"an addition", [] { postmapAddRecord(kVirtual, "new@example.com", "carl@example.com"); }},
        {"a removal", [] { postmapDeleteKey(kVirtual, "info@example.com"); }},
        {"removals", [&keys] { postmapDeleteKeys(kVirtual, keys.begin(), keys.end()); }},
        {"a look-up", [&keys] { postmapQueryKeys(kVirtual, keys); }},
        {"a filtered rewrite",
         [] { filterTable(kVirtual, database::ElementsFilter<NotInDomainFilter>(NotInDomainFilter("example.com", false))); }},
    };
    const std::string database = kVirtualText + ".db";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        rewriteTable(kVirtual, records.begin(), records.end());
        const Lines before = dump(kVirtual);
        {
            const LockHolder holder(database, nobody->pw_uid);
            ASSERT_TRUE(holder.held());
            const auto start = std::chrono::steady_clock::now();
            try {
                c.run();
                ADD_FAILURE() << "no failure beside the lock";
            } catch (const PostfixDatabaseError& error) {
                EXPECT_EQ(database + ": locked by another process for more than 5 seconds, nothing changed",
                          std::string(error.what()));
            }
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_GE(waited, std::chrono::seconds(5));
            EXPECT_LT(waited, std::chrono::seconds(10));
        }
        EXPECT_EQ(before, dump(kVirtual));
        c.run();
    }
}
