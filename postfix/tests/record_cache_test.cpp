#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/files/locked_file.h"
#include "postfix/RecordBatch.h"
#include "postfix/RecordCache.h"
#include "postfix/RecordStore.h"
#include "postfix/TableTextLock.h"
#include "tests/support/postmap_test_support.h"

using namespace halvo::mail::postfix;
using namespace postmap_test;

namespace {

typedef RecordCache::Record Record;
typedef std::vector<std::string> Lines;

const std::string kRealPostmapBody = "exec " + StandInPostmap::realPostmap() + " \"$@\"";

class RecordCacheTest : public MapDirTest {};

TEST_F(RecordCacheTest, ImmediateBatchAppliesEachCallAtOnce)
{
    RecordCache cache = {true, true};
    const std::list<Record> none;
    const std::list<std::string> noKeys;
    cache.addRecords(kVirtual, none.begin(), none.end());
    cache.removeKeys(kVirtual, noKeys.begin(), noKeys.end());
    cache.flush();
    EXPECT_FALSE(exists("/var/spool/postfix/halvo/virtual.db"));

    const std::list<Record> records = {{"a@example.com", "1"}, {"b@example.com", "2"}};
    cache.addRecords(kVirtual, records.begin(), records.end());
    EXPECT_EQ(Lines({"a@example.com\t1", "b@example.com\t2"}), dump(kVirtual));
    const std::vector<Record> more = {{"a@example.com", "3"}};
    cache.addRecordsFromVector(kVirtual, more.begin(), more.end());
    EXPECT_EQ(Lines({"a@example.com\t3", "b@example.com\t2"}), dump(kVirtual));
    const std::list<std::string> keys = {"b@example.com"};
    cache.removeKeys(kVirtual, keys.begin(), keys.end());
    EXPECT_EQ(Lines({"a@example.com\t3"}), dump(kVirtual));

    RecordCache whole = {false, true};
    std::list<Record> replacement = {{"c@example.com", "4"}};
    whole.addRecordsFromList(kVirtual, replacement.begin(), replacement.end());
    EXPECT_EQ(Lines({"c@example.com\t4"}), dump(kVirtual));
    whole.addRecords(kVirtual, none.begin(), none.end());
    EXPECT_EQ(Lines(), dump(kVirtual));

    EXPECT_TRUE(cache.additions.empty() && cache.removals.empty() && whole.additions.empty());
}

// Tables are written in byte order of their specs, whatever the order of
// the calls, each whole from exactly its records, one run per table.
TEST_F(RecordCacheTest, CollectingRewriteFlushesTablesInSpecOrder)
{
    const std::string stale[] = {kVirtual, kVmailbox};
    const std::vector<Record> old = {{"old@example.com", "x"}};
    for (const std::string& table : stale)
        rewriteTable(table, old.begin(), old.end());

    RecordCache cache = {false, false};
    const std::list<Record> mailboxes = {{"a@example.com", "example.com/a/Maildir/"},
                                         {"b@example.com", "example.com/b/Maildir/"}};
    const std::list<Record> first = {{"a@example.com", "a@example.com"}};
    const std::list<Record> second = {{"@example.com", "a@example.com"}};
    {
        StandInPostmap standIn(kRealPostmapBody);
        cache.addRecords(kVmailbox, mailboxes.begin(), mailboxes.end());
        cache.addRecords(kVirtual, first.begin(), first.end());
        cache.addRecords(kVirtual, second.begin(), second.end());
        EXPECT_EQ("", standIn.log());
        EXPECT_EQ((std::list<Record>{first.front(), second.front()}), cache.additions[kVirtual]);
        cache.flush();
        // The runs go side by side, so the order of their log lines is not
        // fixed; the order of the tables is shown by a failure in the middle
        // one (FlushFailingInTheMiddleTableKeepsTheFirstAndLeavesTheOthers).
        Lines runs = lines(withFixedBuildNames(standIn.log()));
        std::sort(runs.begin(), runs.end());
        EXPECT_EQ(Lines({"-r " + rebuildSpec(kVirtual), "-r " + rebuildSpec(kVmailbox)}), runs);
    }
    EXPECT_EQ(Lines({"@example.com\ta@example.com", "a@example.com\ta@example.com"}), dump(kVirtual));
    EXPECT_EQ(Lines({"a@example.com\texample.com/a/Maildir/", "b@example.com\texample.com/b/Maildir/"}),
              dump(kVmailbox));
    EXPECT_TRUE(cache.additions.empty());
}

// postmap -r keeps the last value of a repeated key: the text it reads holds
// each key once, with that value, in the order of the last occurrences.
TEST_F(RecordCacheTest, CollectingRewriteWritesEachKeyOnceWithItsLastValue)
{
    RecordCache cache = {false, false};
    const std::vector<Record> records = {{"a@example.com", "1"}, {"b@example.com", "2"}, {"a@example.com", "3"},
                                         {"c@example.com", "4"}, {"b@example.com", "5"}};
    const std::string text = StandInPostmap::directory() + "/text";
    {
        StandInPostmap standIn(copyRunText(text) + kRealPostmapBody);
        cache.addRecordsFromVector(kVirtual, records.begin(), records.end());
        cache.flush();
        EXPECT_EQ("-r " + rebuildSpec(kVirtual) + "\n", withFixedBuildNames(standIn.log()));
    }
    EXPECT_EQ("a@example.com 3\nc@example.com 4\nb@example.com 5\n", readFile(text));
    EXPECT_EQ(Lines({"a@example.com\t3", "b@example.com\t5", "c@example.com\t4"}), dump(kVirtual));
}

// A large hash table is written in the order of its buckets, which changes
// nothing but postmap's speed: every record is there, and of keys that
// postmap folds alike the last one given still wins.
TEST_F(RecordCacheTest, LargeRewriteKeepsEveryRecordAndTheLastOfKeysFoldedAlike)
{
    RecordCache cache = {false, false};
    std::vector<Record> records;
    records.emplace_back("Fold@example.com", "first");
    for (int i = 0; i < 70000; i++)
        records.emplace_back("user" + std::to_string(i) + "@example.com", std::to_string(i));
    records.emplace_back("fold@example.com", "second");
    records.emplace_back("Other@example.com", "last");
    records.emplace_back("other@EXAMPLE.com", "before");
    std::swap(records[records.size() - 1], records[records.size() - 2]);
    cache.addRecordsFromVector(kVirtual, records.begin(), records.end());
    cache.flush();
    const Lines table = dump(kVirtual);
    ASSERT_EQ(table.size(), 70002u);
    std::map<std::string, std::string> values;
    for (const std::string& line : table)
        values[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
    EXPECT_EQ(values["fold@example.com"], "second");
    EXPECT_EQ(values["other@example.com"], "last");
    EXPECT_EQ(values["user0@example.com"], "0");
    EXPECT_EQ(values["user69999@example.com"], "69999");
}

// A key given many times is written once with its last value, in a small
// table (call order of the last occurrences) as in a large one (bucket
// order); the text postmap reads is looked at, not only the table.
TEST_F(RecordCacheTest, KeyGivenManyTimesIsWrittenOnceWithItsLastValue)
{
    const int sizes[] = {12, 70000};
    for (const int unique : sizes) {
        const int step = unique < 100 ? 1 : 7;
        RecordCache cache = {false, false};
        std::vector<Record> records;
        for (int i = 0; i < unique; i++) {
            records.emplace_back("user" + std::to_string(i) + "@example.com", std::to_string(i));
            if (i % step == 0)
                records.emplace_back("many@example.com", "v" + std::to_string(i));
        }
        records.emplace_back("user1@example.com", "again");
        const std::string text = StandInPostmap::directory() + "/text";
        {
            StandInPostmap standIn(copyRunText(text) + kRealPostmapBody);
            cache.addRecordsFromVector(kVirtual, records.begin(), records.end());
            cache.flush();
        }
        const std::string lastMany = "v" + std::to_string((unique - 1) / step * step);
        std::map<std::string, std::string> values;
        std::size_t lines = 0;
        std::istringstream in(readFile(text));
        for (std::string line; std::getline(in, line); lines++)
            EXPECT_TRUE(values.emplace(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1)).second)
                << unique << ": " << line;
        EXPECT_EQ(lines, static_cast<std::size_t>(unique) + 1) << unique;
        EXPECT_EQ(values["many@example.com"], lastMany) << unique;
        EXPECT_EQ(values["user1@example.com"], "again") << unique;
        EXPECT_EQ(values["user0@example.com"], "0") << unique;
        if (unique < 100) {
            std::string expected = "user0@example.com 0\n";
            for (int i = 2; i < unique; i++)
                expected += "user" + std::to_string(i) + "@example.com " + std::to_string(i) + "\n";
            EXPECT_EQ(expected + "many@example.com " + lastMany + "\nuser1@example.com again\n", readFile(text));
        }
        EXPECT_EQ(dump(kVirtual).size(), static_cast<std::size_t>(unique) + 1) << unique;
    }
}

// A large table's text: keys given again are written once, keys that fold
// alike each come in the text, for postmap to keep the last. All keys
// ASCII, it comes in the order of the buckets; with one key beyond ASCII
// near the end, in the order of the calls.
TEST_F(RecordCacheTest, ALargeTableIsWrittenInBucketOrderOrInTheOrderOfTheCalls)
{
    const auto key = [](int i) { return "user" + std::to_string(i) + "@example" + std::to_string(i % 7) + ".com"; };
    std::vector<Record> records;
    std::size_t foldedAlike = 0;
    for (int i = 0; i < 200003; i++) {
        records.emplace_back(key(i), std::string(i % 50, 'v') + std::to_string(i));
        if (i % 1000 == 0) {
            records.emplace_back(key(i / 3), "again" + std::to_string(i));
            std::string folded = key(i / 2);
            folded[0] = 'U';
            records.emplace_back(folded, "folded" + std::to_string(i));
            foldedAlike++;
        }
    }
    for (const bool beyondAscii : {false, true}) {
        SCOPED_TRACE(beyondAscii ? "a key beyond ASCII" : "ASCII keys");
        if (beyondAscii)
            records.emplace(records.end() - 2, "\xc3\xa9t\xc3\xa9@example.com", "1");
        const std::string textFile = StandInPostmap::directory() + "/text";
        {
            StandInPostmap standIn(copyRunText(textFile) + kRealPostmapBody);
            RecordCache cache = {false, false};
            cache.addRecordsFromVector(kVirtual, records.begin(), records.end());
            cache.flush();
        }
        const std::string text = readFile(textFile);
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
                  200003 + foldedAlike + beyondAscii);
        EXPECT_EQ(text.compare(0, 19, "user0@example0.com ") == 0, beyondAscii) << "the order of the calls";
        EXPECT_EQ(dump(kVirtual).size(), 200003u + beyondAscii);
    }
}

// The number in a line "<number>\t<label>" of db_stat's report on a
// database.
std::size_t dbStatFigure(const std::string& database, const std::string& label)
{
    const postmap_test::Run run = runProgram(halvo::process::CommandSpec("/usr/bin/db_stat", "-d", database));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& line : lines(run.out))
        if (line.size() > label.size() && line.compare(line.size() - label.size(), label.size(), label) == 0 &&
            line[line.size() - label.size() - 1] == '\t')
            return std::stoul(line);
    ADD_FAILURE() << "no \"" << label << "\" in:\n" << run.out;
    return 0;
}

// The order of a large hash table's text reproduces the buckets of the
// Berkeley DB table that postmap builds from it. "postmap -s" reads the
// table bucket by bucket: the buckets of its keys, by their hash and the
// split of the table's real number of buckets (db_stat), come in order from
// the first to the last. The buckets estimated from the text are within a
// tenth of the real ones, for the addresses of virtual and of vmailbox.
TEST_F(RecordCacheTest, ALargeTablesOrderIsTheBucketOrderOfPostmapsTable)
{
    struct Case {
        const std::string& table;
        bool toMaildir;
    };
    for (const Case c : {Case{kVirtual, false}, Case{kVmailbox, true}}) {
        SCOPED_TRACE(c.table);
        std::vector<Record> records;
        std::size_t textBytes = 0;
        for (int i = 0; i < 100000; i++) {
            const std::string domain = "domain" + std::to_string(i / 10) + ".example";
            const std::string user = "user" + std::to_string(i % 10);
            records.emplace_back(user + "@" + domain, c.toMaildir ? domain + "/" + user + "/Maildir/" : user + "@" + domain);
            textBytes += records.back().first.size() + records.back().second.size() + 2;
        }
        RecordCache cache = {false, false};
        cache.addRecordsFromVector(c.table, records.begin(), records.end());
        cache.flush();

        const std::string database = c.table.substr(c.table.find(':') + 1) + ".db";
        const std::size_t buckets = dbStatFigure(database, "Number of hash buckets");
        ASSERT_GT(buckets, 1u);
        EXPECT_NEAR(static_cast<double>(detail::estimatedBuckets(textBytes)), static_cast<double>(buckets),
                    static_cast<double>(buckets) / 10);

        const postmap_test::Run shown = runProgram(halvo::process::CommandSpec("/usr/sbin/postmap", "-s", c.table));
        ASSERT_EQ(shown.status, 0) << shown.err;
        const Lines table = lines(shown.out);
        ASSERT_EQ(table.size(), records.size());
        const detail::BucketSplit split(static_cast<std::uint32_t>(buckets - 1));
        std::uint32_t last = 0;
        std::size_t outOfOrder = 0;
        for (const std::string& line : table) {
            bool ascii = true;
            const std::uint32_t bucket = split.bucket(tableKeyHash(line.substr(0, line.find('\t')), ascii));
            if (bucket < last)
                outOfOrder++;
            last = bucket;
        }
        EXPECT_EQ(outOfOrder, 0u);
        EXPECT_EQ(last, buckets - 1);
    }
}

TEST_F(RecordCacheTest, CollectingIncrementalBatchFeedsOneRunPerTableInCallOrder)
{
    const std::vector<Record> existing = {{"keep@example.com", "1"}, {"b@example.com", "old"}};
    rewriteTable(kVirtual, existing.begin(), existing.end());
    RecordCache cache = {true, false};
    const std::vector<Record> first = {{"b@example.com", "2"}, {"c@example.com", "3"}};
    const std::vector<Record> second = {{"b@example.com", "4"}};
    const std::list<std::string> keys = {"c@example.com"};
    {
        StandInPostmap standIn(kRealPostmapBody);
        cache.removeKeys(kVirtual, keys.begin(), keys.end());
        cache.addRecordsFromVector(kVirtual, first.begin(), first.end());
        cache.addRecordsFromVector(kVirtual, second.begin(), second.end());
        cache.flush();
        EXPECT_EQ("-r -i " + kVirtual + "\n-d - " + kVirtual + "\n", standIn.log());
        EXPECT_EQ("b@example.com 2\nc@example.com 3\nb@example.com 4\nc@example.com\n", standIn.input());
    }
    EXPECT_EQ(Lines({"b@example.com\t4", "keep@example.com\t1"}), dump(kVirtual));
}

TEST_F(RecordCacheTest, EmptyCollectedRangeRewritesTheTableEmpty)
{
    const std::vector<Record> old = {{"old@example.com", "x"}};
    rewriteTable(kVirtual, old.begin(), old.end());
    RecordCache cache = {false, false};
    const std::vector<Record> none;
    cache.addRecords(kVirtual, none.begin(), none.end());
    ASSERT_EQ(1u, cache.additions.count(kVirtual));
    cache.flush();
    EXPECT_EQ(Lines(), dump(kVirtual));
}

TEST_F(RecordCacheTest, KeyAddedAndRemovedInOneBatchIsAbsent)
{
    const bool removalFirst[] = {false, true};
    for (const bool removeFirst : removalFirst) {
        RecordCache cache = {false, false};
        const std::list<Record> records = {{"a@example.com", "1"}, {"b@example.com", "2"}};
        const std::list<std::string> keys = {"a@example.com"};
        if (removeFirst)
            cache.removeKeys(kVirtual, keys.begin(), keys.end());
        cache.addRecords(kVirtual, records.begin(), records.end());
        if (!removeFirst)
            cache.removeKeys(kVirtual, keys.begin(), keys.end());
        cache.flush();
        EXPECT_EQ(Lines({"b@example.com\t2"}), dump(kVirtual)) << removeFirst;
        EXPECT_TRUE(cache.additions.empty() && cache.removals.empty());
    }
}

// Removals from a table rewritten in the same flush: a key that the new
// records hold as postmap compares keys (case aside) is removed, one that
// they do not hold runs nothing; beyond ASCII every key is handed on.
TEST_F(RecordCacheTest, RemovalsFromARewrittenTableRunOnlyForKeysItHolds)
{
    struct Case {
        std::list<Record> records;
        std::list<std::string> keys;
        std::string removalInput;
        Lines table;
    } cases[] = {
        {{{"a@example.com", "1"}, {"b@example.com", "2"}},
         {"A@EXAMPLE.com", "missing@example.com"},
         "A@EXAMPLE.com\n",
         {"b@example.com\t2"}},
        {{{"a@example.com", "1"}}, {"missing@example.com"}, "", {"a@example.com\t1"}},
        {{{"\xc3\xa9@example.com", "1"}, {"b@example.com", "2"}},
         {"b@example.com", "missing@example.com"},
         "b@example.com\nmissing@example.com\n",
         {"\xc3\xa9@example.com\t1"}},
    };
    for (const Case& c : cases) {
        RecordCache cache = {false, false};
        {
            StandInPostmap standIn(kRealPostmapBody);
            cache.addRecords(kVirtual, c.records.begin(), c.records.end());
            cache.removeKeys(kVirtual, c.keys.begin(), c.keys.end());
            cache.flush();
            EXPECT_EQ(c.removalInput, standIn.input()) << c.keys.front();
        }
        EXPECT_EQ(c.table, dump(kVirtual)) << c.keys.front();
    }
}

// "nosuchtype:" sorts after "hash:", so that table is the second one.
TEST_F(RecordCacheTest, FailedFlushKeepsWhatTheBatchHeld)
{
    const std::string broken = "nosuchtype:/var/spool/postfix/halvo/broken";
    const std::list<Record> good = {{"a@example.com", "1"}};
    const std::list<Record> bad = {{"b@example.com", "2"}};
    const std::list<std::string> keys = {"z@example.com"};

    RecordCache cache = {false, false};
    cache.addRecords(broken, bad.begin(), bad.end());
    cache.addRecords(kVirtual, good.begin(), good.end());
    cache.removeKeys(kVirtual, keys.begin(), keys.end());
    try {
        cache.flush();
        ADD_FAILURE() << "no exception";
    } catch (const PostfixConfigurationError& e) {
        EXPECT_EQ(std::string("postmap: fatal: unsupported dictionary type: nosuchtype. "
                              "Is the postfix-nosuchtype package installed?\n"),
                  e.what());
    }
    EXPECT_EQ(Lines({"a@example.com\t1"}), dump(kVirtual));
    EXPECT_EQ((std::map<std::string, RecordCache::Records>{{kVirtual, good}, {broken, bad}}), cache.additions);
    EXPECT_EQ((std::map<std::string, RecordCache::Keys>{{kVirtual, keys}}), cache.removals);

    RecordCache removals = {true, false};
    removals.addRecords(kVirtual, bad.begin(), bad.end());
    removals.removeKeys(broken, keys.begin(), keys.end());
    try {
        removals.flush();
        ADD_FAILURE() << "no exception";
    } catch (const PostfixDatabaseError& e) {
        EXPECT_EQ(std::string("postmap: fatal: unsupported dictionary type: nosuchtype\n"), e.what());
    }
    EXPECT_EQ(Lines({"a@example.com\t1", "b@example.com\t2"}), dump(kVirtual));
    EXPECT_TRUE(removals.additions.empty());
    EXPECT_EQ((std::map<std::string, RecordCache::Keys>{{broken, keys}}), removals.removals);
}

// Two tables whose postmap runs fail while they run side by side: the
// flush ends with the first one's failure in the order of the specs, as
// when the tables were rebuilt one after the other, and names that table;
// the later one's message never comes out, and the table before them is
// written.
TEST_F(RecordCacheTest, OfTwoFailingTablesTheFlushReportsTheFirst)
{
    const std::string first = "nosuchtype:/var/spool/postfix/halvo/first";
    const std::string second = "othertype:/var/spool/postfix/halvo/second";
    const std::list<Record> records = {{"a@example.com", "1"}};

    RecordCache cache = {false, false};
    for (const std::string& table : {second, first, kVirtual})
        cache.addRecords(table, records.begin(), records.end());
    std::string failure = "no exception";
    try {
        cache.flush();
    } catch (const PostfixConfigurationError& e) {
        failure = e.what();
    }
    EXPECT_EQ("postmap: fatal: unsupported dictionary type: nosuchtype. "
              "Is the postfix-nosuchtype package installed?\n",
              failure);
    EXPECT_EQ(first, cache.failedTable);
    EXPECT_EQ(Lines({"a@example.com\t1"}), dump(kVirtual));
    EXPECT_EQ(3u, cache.additions.size());
}

// The name of the table's lock file.
std::string tableLockPath(const std::string& tableSpec)
{
    char* const path = lock_file_path(tableTextPath(tableSpec).c_str());
    const std::string lockPath = path;
    std::free(path);
    return lockPath;
}

// Whether the lock file of the table is free to take: true also when its
// name holds no regular file (then nothing could have held it).
bool tableLockFree(const std::string& tableSpec)
{
    const std::string lockPath = tableLockPath(tableSpec);
    struct stat info;
    if (::lstat(lockPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    const int descriptor = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (descriptor >= 0)
        ::close(descriptor);
    return free;
}

// A flush of three tables whose middle one fails, before its postmap runs
// (a directory at its lock file's name) or after it (a directory at its
// database's name): the first table is rewritten, the middle and the last
// one stay as they were, no build directory is left, every lock is free,
// and the exception is the one the rewrites raise one after the other.
TEST_F(RecordCacheTest, FlushFailingInTheMiddleTableKeepsTheFirstAndLeavesTheOthers)
{
    const std::string middleDatabase = kMapDir + "/virtual_domains.db";
    const std::string middleLock = tableLockPath(kVirtualDomains);
    struct Case {
        const char* name;
        std::string planted;
        std::string failure;
    } cases[] = {
        {"lock file", middleLock, "lock() failed: Is a directory"},
        {"database", middleDatabase,
         "rename: Is a directory: \"" + kMapDir + "/virtual_domains.rebuild.XXXXXX/virtual_domains.db\", \"" +
             middleDatabase + "\""},
    };
    const std::vector<Record> old = {{"old@example.com", "old"}};
    const std::vector<Record> fresh = {{"new@example.com", "new"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyMapDir();
        for (const std::string& table : {kVirtual, kVirtualDomains, kVmailbox})
            rewriteTable(table, old.begin(), old.end());
        std::filesystem::remove(c.planted);
        std::filesystem::create_directory(c.planted);

        RecordCache cache = {false, false};
        for (const std::string& table : {kVmailbox, kVirtualDomains, kVirtual})
            cache.addRecordsFromVector(table, fresh.begin(), fresh.end());
        std::string failure = "no exception";
        try {
            cache.flush();
        } catch (const std::exception& e) {
            failure = withFixedBuildNames(e.what());
        }
        std::filesystem::remove(middleLock);
        EXPECT_EQ(c.failure, failure);
        EXPECT_EQ(Lines({"new@example.com\tnew"}), dump(kVirtual));
        EXPECT_EQ(Lines({"old@example.com\told"}), dump(kVmailbox));
        if (c.planted == middleDatabase)
            EXPECT_TRUE(std::filesystem::is_directory(middleDatabase));
        else
            EXPECT_EQ(Lines({"old@example.com\told"}), dump(kVirtualDomains));
        EXPECT_EQ((std::vector<std::string>{"virtual.db", "virtual_domains.db", "vmailbox.db"}), mapDirNames());
        for (const std::string& table : {kVirtual, kVirtualDomains, kVmailbox})
            EXPECT_TRUE(tableLockFree(table)) << table;
        EXPECT_EQ(3u, cache.additions.size());
    }
}

// The children of this process whose command is postmap, ended ones not
// yet waited for included (as /proc/PID/stat shows them).
int postmapChildren()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const std::string::size_type open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            line.substr(open, close - open + 1) != "(postmap)")
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
            count++;
    }
    return count;
}

// The rebuilds of one flush run side by side: while the flush waits for the
// lock of its last table (held here), the two tables before it have their
// build directories and their postmaps (running or ended, not yet waited
// for) at once, and neither has been replaced yet; once the lock is free,
// the flush puts all three in place.
TEST_F(RecordCacheTest, FlushStartsEveryRebuildBeforeFinishingTheFirst)
{
    const std::vector<Record> old = {{"old@example.com", "old"}};
    const std::vector<Record> fresh = {{"new@example.com", "new"}};
    for (const std::string& table : {kVirtual, kVirtualDomains, kVmailbox})
        rewriteTable(table, old.begin(), old.end());
    struct stat before;
    ASSERT_EQ(0, ::stat((kMapDir + "/virtual.db").c_str(), &before));
    const auto virtualReplaced = [&before] {
        struct stat now;
        return ::stat((kMapDir + "/virtual.db").c_str(), &now) == 0 && now.st_ino != before.st_ino;
    };
    const auto buildDirectories = [] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(kMapDir)) {
            const std::string name = entry.path().filename();
            if (name.find(".rebuild.") != std::string::npos)
                names.push_back(withFixedBuildNames(name));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> bothBuilding = {"virtual.rebuild.XXXXXX", "virtual_domains.rebuild.XXXXXX"};

    RecordCache cache = {false, false};
    for (const std::string& table : {kVirtual, kVirtualDomains, kVmailbox})
        cache.addRecordsFromVector(table, fresh.begin(), fresh.end());
    std::unique_ptr<TableTextLock> lastTable(new TableTextLock(kVmailbox));
    std::string failure;
    std::thread flush([&cache, &failure] {
        try {
            cache.flush();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    // Serially the first table is replaced before the second one's build
    // starts; side by side both builds wait for the held lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    while (!(seen = buildDirectories() == bothBuilding && postmapChildren() == 2) && !virtualReplaced() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(seen);
    EXPECT_FALSE(virtualReplaced());
    lastTable.reset();
    flush.join();
    EXPECT_EQ("", failure);
    for (const std::string& table : {kVirtual, kVirtualDomains, kVmailbox})
        EXPECT_EQ(Lines({"new@example.com\tnew"}), dump(table)) << table;
    EXPECT_EQ(std::vector<std::string>(), buildDirectories());
}

// Two map types of one text path share its lock, which one process cannot
// take twice: the flush finishes the first table before it locks the
// second, and the later one's database stays, as when one was written after
// the other. The flush runs in a child, killed when it has not ended within
// the bound.
TEST_F(RecordCacheTest, FlushOfTwoMapTypesOfOneTextPathEndsWithTheLaterTable)
{
    const std::string btree = "btree:" + kMapDir + "/virtual";
    const std::vector<Record> first = {{"a@example.com", "btree"}};
    const std::vector<Record> second = {{"a@example.com", "hash"}};
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            RecordCache cache = {false, false};
            cache.addRecordsFromVector(kVirtual, second.begin(), second.end());
            cache.addRecordsFromVector(btree, first.begin(), first.end());
            cache.flush();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the flush never ended";
    }
    ASSERT_EQ(child, ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Lines({"a@example.com\thash"}), dump(kVirtual));
}

// The flush finds repeated keys and orders a large table's text by this
// hash; a changed value would change the order of the text postmap gets.
TEST(TableKeyHashTest, HashesTheKeyFoldedAsPostmapFoldsIt)
{
    struct Case {
        const char* key;
        std::uint32_t hash;
        bool ascii;
    };
    const Case cases[] = {
        {"", 0x00000000u, true},
        {"a", 0x610098b3u, true},
        {"A", 0x610098b3u, true},
        {"postmaster@Example.COM", 0x0e0e5ca5u, true},
        {"user7@domain123.example", 0x162c6914u, true},
        {"\xc3\xa9t\xc3\xa9@example.com", 0x155d53e1u, false},
        {"Z@[\x7f", 0x71359474u, true},
    };
    for (const Case& c : cases) {
        bool ascii = true;
        EXPECT_EQ(c.hash, tableKeyHash(c.key, ascii)) << c.key;
        EXPECT_EQ(c.ascii, ascii) << c.key;
    }
}

// A batch composed in one buffer is collected, and applied at once, as the
// same records handed over as pairs of strings.
TEST_F(RecordCacheTest, RecordBatchGoesWhereItsRecordsAsPairsWouldGo)
{
    const std::vector<Record> records = {
        {"a@example.com", "1"}, {"b@example.com", "b"}, {"A@example.com", "2"}, {"c@example.com", "x y"}};
    RecordBatch batch;
    for (const Record& record : records)
        batch.add(record.first, record.second);
    struct Case {
        bool incremental;
        bool immediate;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.incremental) + std::to_string(c.immediate));
        // Each case starts without tables: none finds those of the case
        // before it.
        emptyMapDir();
        RecordCache pairs = {c.incremental, c.immediate};
        pairs.addRecordsFromVector(kVmailbox, records.begin(), records.end());
        RecordCache composed = {c.incremental, c.immediate};
        composed.addRecordBatch(kVirtual, batch);
        EXPECT_EQ(pairs.additions.size(), composed.additions.size());
        if (!c.immediate) {
            EXPECT_EQ(pairs.additions.at(kVmailbox), composed.additions.at(kVirtual));
            pairs.flush();
            composed.flush();
        }
        EXPECT_EQ(dump(kVmailbox), dump(kVirtual));
        EXPECT_EQ(Lines({"a@example.com\t2", "b@example.com\tb", "c@example.com\tx y"}), dump(kVirtual));
    }
}

TEST_F(RecordCacheTest, RefusedCallCollectsNothing)
{
    RecordCache cache = {false, false};
    const std::list<Record> records = {{"a@example.com", "1"}, {"b@example.com", "2\nc@example.com 3"}};
    const std::list<std::string> keys = {"a@example.com", "b@example.com c@example.com"};
    EXPECT_THROW(cache.addRecords(kVirtual, records.begin(), records.end()), PostfixConfigurationError);
    EXPECT_THROW(cache.removeKeys(kVirtual, keys.begin(), keys.end()), PostfixConfigurationError);
    std::vector<Record> moved(records.begin(), records.end());
    EXPECT_THROW(cache.addRecordsFromVector(kVirtual, std::move(moved)), PostfixConfigurationError);
    RecordBatch batch;
    for (const Record& record : records)
        batch.add(record.first, record.second);
    EXPECT_THROW(cache.addRecordBatch(kVirtual, batch), PostfixConfigurationError);
    EXPECT_TRUE(cache.additions.empty());
    EXPECT_TRUE(cache.removals.empty());
}

// A record whose room cannot be allocated leaves the store as it was: the
// records after it land where the store reads them, also when the failed
// record was the first of a new chunk of entries. The allocation is made to
// fail by an address-space limit in a child.
TEST_F(RecordCacheTest, ARecordThatCouldNotBeStoredLeavesTheStoreWhole)
{
#if defined(HALVO_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizer runtime cannot run under a small address-space limit";
#endif
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordStore store;
        // 16 384 entries fill the first chunk of entries exactly.
        for (int at = 0; at < 16384; at++)
            store.append("key" + std::to_string(at), "value");
        struct rlimit limit;
        if (getrlimit(RLIMIT_AS, &limit) != 0)
            _exit(10);
        const struct rlimit saved = limit;
        std::ifstream status("/proc/self/status");
        std::string line;
        unsigned long vmSize = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                vmSize = std::stoul(line.substr(7)) * 1024;
        limit.rlim_cur = vmSize + (8ul << 20);
        if (vmSize == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(11);
        // Room of 3 GiB for one line: the new chunk of entries fits under
        // the limit, the line's block does not. The key is never read.
        static const char byte = 'k';
        bool thrown = false;
        try {
            store.append(std::string_view(&byte, std::size_t(3) << 30), "v");
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        if (!thrown || setrlimit(RLIMIT_AS, &saved) != 0)
            _exit(12);
        store.append("after", "failure");
        store.append("and", "more");
        if (store.size() != 16386 || store.record(16384) != Record("after", "failure") ||
            store.record(16385) != Record("and", "more") || store.record(0) != Record("key0", "value"))
            _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
