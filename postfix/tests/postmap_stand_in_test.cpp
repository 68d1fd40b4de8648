#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FSError.h"
#include "foundation/errors/PostfixErrors.h"
#include "foundation/files/locked_file.h"
#include "postfix/FilterTable.h"
#include "postfix/Postmap.h"
#include "postfix/TableFilters.h"
#include "tests/support/HostileRenamer.h"
#include "tests/support/postmap_test_support.h"

using namespace halvo::mail::postfix;
using namespace postmap_test;

namespace {

typedef std::pair<std::string, std::string> Record;
typedef database::ElementsFilter<database::PassThroughElementFilterRef> PassThroughLines;

const std::string kVirtualText = "/var/spool/postfix/halvo/virtual";

// What an operation came to: "ok", or the exception's kind and text.
std::string outcomeOf(const std::function<void ()>& operation)
{
    try {
        operation();
        return "ok";
    } catch (const PostfixConfigurationError& e) {
        return std::string("configuration: ") + e.what();
    } catch (const PostfixDatabaseError& e) {
        return std::string("database: ") + e.what();
    }
}

std::vector<std::string> runEveryOperation()
{
    const std::vector<Record> records = {{"info@example.com", "anna@example.com"}};
    const std::list<std::string> keys = {"info@example.com", "sales@example.com"};
    return {
        outcomeOf([] { postmapAddRecord(kVirtual, "info@example.com", "anna@example.com"); }),
        outcomeOf([] { postmapDeleteKey(kVirtual, "info@example.com"); }),
        outcomeOf([&keys] { postmapDeleteKeys(kVirtual, keys.begin(), keys.end()); }),
        outcomeOf([&records] { rewriteTable(kVirtual, records.begin(), records.end()); }),
        outcomeOf([] { filterTable(kVirtual, PassThroughLines(database::PassThroughElementFilterRef())); }),
    };
}

struct VerdictCase {
    const char* name;
    std::string body;
    // addition, key removal, list removal, rewrite, filtered rewrite
    std::vector<std::string> outcomes;
};

class PostmapStandInTest : public MapDirTest {};

TEST_F(PostmapStandInTest, RunsAreJudgedByStatusAndDiagnostics)
{
    const std::string fatal = "postmap: fatal: open database /var/spool/postfix/halvo/virtual.db: "
                              "No such file or directory\n";
    const std::string warnings = "postmap: warning: virtual.db: duplicate entry\npostmap: warning: again\n";
    const std::string dying = "postmap: warning: interrupted\n";
    const VerdictCase cases[] = {
        {"fatal line, exit 1",
         "echo 'postmap: fatal: open database /var/spool/postfix/halvo/virtual.db: No such file or directory' >&2\n"
         "exit 1",
         {"configuration: " + fatal, "database: " + fatal, "database: " + fatal, "configuration: " + fatal,
          "configuration: " + fatal}},
        {"only warnings, exit 1",
         "echo 'postmap: warning: virtual.db: duplicate entry' >&2\necho 'postmap: warning: again' >&2\nexit 1",
         {"configuration: " + warnings, "ok", "ok", "configuration: " + warnings, "configuration: " + warnings}},
        {"nothing written, exit 1",
         "exit 1",
         {"configuration: unknown error", "ok", "ok", "configuration: unknown error",
          "configuration: unknown error"}},
        {"killed without output",
         "kill -KILL $$",
         {"configuration: unknown error", "database: ", "database: ", "configuration: unknown error",
          "configuration: unknown error"}},
        {"killed after a warning",
         "echo 'postmap: warning: interrupted' >&2\nkill -TERM $$",
         {"configuration: " + dying, "database: " + dying, "database: " + dying, "configuration: " + dying,
          "configuration: " + dying}},
        {"warnings, exit 0",
         "echo 'postmap: warning: virtual.db: duplicate entry' >&2\n" + kLeaveRebuiltDatabase + "exit 0",
         {"ok", "ok", "ok", "ok", "ok"}},
    };
    for (const VerdictCase& c : cases) {
        StandInPostmap standIn(c.body);
        EXPECT_EQ(c.outcomes, runEveryOperation()) << c.name;
        EXPECT_FALSE(exists(kVirtualText)) << c.name;
    }
}

// A postmap that ends without reading its input (a table in a missing
// directory, for one) while it is fed more than a pipe holds: whether the
// write fails first or its end is seen first, postmap's own verdict is
// raised, in every round.
TEST_F(PostmapStandInTest, PostmapThatEndsWithoutReadingGivesItsOwnVerdict)
{
    const std::string fatal = "postmap: fatal: open /var/spool/postfix/halvo/nodir/virtual.db: "
                              "No such file or directory\n";
    StandInPostmap standIn("printf '%s' '" + fatal + "' >&2\nexit 1", StandInPostmap::LEAVES_INPUT_UNREAD);
    std::vector<Record> records;
    std::list<std::string> keys;
    size_t fed = 0;
    for (int i = 0; fed < (1u << 20); ++i) {
        records.push_back(Record("user" + std::to_string(i) + "@example.com",
                                 "forward" + std::to_string(i) + "@example.org"));
        keys.push_back(records.back().first);
        fed += records.back().first.size() + 1 + records.back().second.size() + 1;
    }
    const int rounds = 20;
    std::vector<std::string> expected, outcomes;
    for (int round = 0; round < rounds; ++round) {
        expected.push_back("configuration: " + fatal);
        expected.push_back("database: " + fatal);
        outcomes.push_back(outcomeOf([&] { postmapAddIncremental(kVirtual, records.begin(), records.end()); }));
        outcomes.push_back(outcomeOf([&] { postmapDeleteKeys(kVirtual, keys.begin(), keys.end()); }));
    }
    EXPECT_EQ(expected, outcomes);
}

// The stand-in logs, for each run, its arguments, whether the lock of the
// table's text path is held, and the text file as postmap finds it; a dump
// prints two records, the last without a line feed.
TEST_F(PostmapStandInTest, InvocationsStreamsTextFilesAndLocks)
{
    char* lockFile = lock_file_path(kVirtualText.c_str());
    const std::string body = std::string("lock=") + lockFile + "\n" +
                             "log=" + StandInPostmap::logPath() + "\n"
                             "if flock -n \"$lock\" true; then echo 'lock free'; else echo 'lock held'; fi >> $log\n"
                             "eval \"text=\\${$#}\"; text=${text#*:}\n"
                             "if [ -e \"$text\" ]; then echo text: >> $log; cat \"$text\" >> $log;\n"
                             "else echo 'no text file' >> $log; fi\n"
                             "if [ \"$1\" = -s ]; then printf 'b@example.com\\t2\\na@example.com\\t1,3'; fi\n" +
                             kLeaveRebuiltDatabase + "exit 0";
    free(lockFile);

    struct Case {
        const char* name;
        std::function<void ()> operation;
        std::string log;
        std::string input;
    };
    const std::list<Record> records = {{"a@example.com", "1"}, {"b@example.com", "2"}, {"a@example.com", "3"}};
    const std::list<std::string> keys = {"x@example.com", "y@example.com"};
    const Case cases[] = {
        {"addition",
         [&] { postmapAddIncremental(kVirtual, records.begin(), records.end()); },
         "-r -i " + kVirtual + "\nlock held\nno text file\n",
         "a@example.com 1\nb@example.com 2\na@example.com 3\n"},
        {"list removal",
         [&] { postmapDeleteKeys(kVirtual, keys.begin(), keys.end()); },
         "-d - " + kVirtual + "\nlock held\nno text file\n",
         "x@example.com\ny@example.com\n"},
        {"key removal",
         [&] { postmapDeleteKey(kVirtual, "x@example.com"); },
         "-d x@example.com " + kVirtual + "\nlock held\nno text file\n",
         ""},
        {"rewrite",
         [&] { rewriteTable(kVirtual, records.begin(), records.end()); },
         "-r " + rebuildSpec(kVirtual) + "\nlock held\ntext:\na@example.com 1\nb@example.com 2\na@example.com 3\n",
         ""},
        {"filtered rewrite",
         [&] { filterTable(kVirtual, PassThroughLines(database::PassThroughElementFilterRef())); },
         "-s " + kVirtual + "\nlock held\nno text file\n" + rebuildSpec(kVirtual) +
             "\nlock held\ntext:\nb@example.com 2\na@example.com 1, 3\n",
         ""},
    };
    for (const Case& c : cases) {
        StandInPostmap standIn(body);
        c.operation();
        EXPECT_EQ(c.log, withFixedBuildNames(standIn.log())) << c.name;
        EXPECT_EQ(c.input, standIn.input()) << c.name;
        EXPECT_FALSE(exists(kVirtualText)) << c.name;
    }
}

// A dump that succeeds followed by a rebuild that fails: the rebuild's
// diagnostic is raised, and neither the text file nor the lock is left behind.
TEST_F(PostmapStandInTest, FailedRebuildAfterDumpLeavesNoTextAndNoLock)
{
    StandInPostmap standIn("if [ \"$1\" = -s ]; then printf 'b@example.com\\t2\\na@example.com\\t1\\n'; exit 0; fi\n"
                           "echo 'postmap: fatal: something' >&2\n"
                           "exit 1");
    std::string raised = "nothing raised";
    try {
        filterTable(kVirtual, PassThroughLines(database::PassThroughElementFilterRef()));
    } catch (const PostfixConfigurationError& e) {
        raised = e.what();
    }
    EXPECT_EQ("postmap: fatal: something\n", raised);
    EXPECT_EQ("-s " + kVirtual + "\n" + rebuildSpec(kVirtual) + "\n", withFixedBuildNames(standIn.log()));
    EXPECT_FALSE(exists(kVirtualText));

    char* lockFile = lock_file_path(kVirtualText.c_str());
    const int fd = ::open(lockFile, O_RDWR | O_CREAT, 0644);
    free(lockFile);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB)) << "the lock of the text path is still held";
    ::close(fd);
}

// The runs that take no input get /dev/null as their standard input, so a
// postmap that reads it sees end of file instead of the caller's terminal.
// The stand-in logs the standard input of its "-s" and "-d" runs only; the
// rebuild of the filtered rewrite logs just its arguments.
TEST_F(PostmapStandInTest, RunsWithoutInputReadDevNull)
{
    const std::string body = "log=" + StandInPostmap::logPath() + "\n"
                             "case \"$1\" in -s|-d) echo \"stdin $(readlink /proc/self/fd/0)\" >> $log ;; esac\n"
                             "if [ \"$1\" = -s ]; then printf 'a@example.com\\t1\\n'; fi\n" +
                             kLeaveRebuiltDatabase + "exit 0";
    struct Case {
        const char* name;
        std::function<void ()> operation;
        std::string log;
    };
    const Case cases[] = {
        {"key removal",
         [] { postmapDeleteKey(kVirtual, "x@example.com"); },
         "-d x@example.com " + kVirtual + "\nstdin /dev/null\n"},
        {"dump of the filtered rewrite",
         [] { filterTable(kVirtual, PassThroughLines(database::PassThroughElementFilterRef())); },
         "-s " + kVirtual + "\nstdin /dev/null\n" + rebuildSpec(kVirtual) + "\n"},
    };
    for (const Case& c : cases) {
        StandInPostmap standIn(body);
        c.operation();
        EXPECT_EQ(c.log, withFixedBuildNames(standIn.log())) << c.name;
    }
}

// The maps directory as hosts were laid out before, postfix's (0770), while the object
// lives; root's 0755 again afterwards, as the sandbox made it.
class PostfixMapDir {
public:
    PostfixMapDir()
    {
        const struct passwd* postfix = getpwnam("postfix");
        if (postfix == nullptr || chown(kMapDir.c_str(), postfix->pw_uid, postfix->pw_gid) != 0 ||
            chmod(kMapDir.c_str(), 0770) != 0)
            throw std::runtime_error("the maps directory cannot be given to postfix");
        uid_ = postfix->pw_uid;
        gid_ = postfix->pw_gid;
    }
    ~PostfixMapDir()
    {
        chown(kMapDir.c_str(), 0, 0);
        chmod(kMapDir.c_str(), 0755);
    }

    // A file or directory of postfix's in the maps directory.
    void own(const std::string& path) const { lchown(path.c_str(), uid_, gid_); }

private:
    uid_t uid_;
    gid_t gid_;
};

// postfix, watching its maps directory, renames the build directory of a
// rewrite aside and its own directory (with a text of its own and a link
// where the database goes) to that name before postmap starts: postmap still
// builds from root's text in root's directory, never in postfix's, and the
// table gets root's records.
TEST_F(PostmapStandInTest, ADirectorySwappedInAtTheBuildDirectorysNameIsNeverWhereThePostmapWorks)
{
    const PostfixMapDir maps;
    const std::string own = kMapDir + "/own.d";
    ASSERT_EQ(0, mkdir(own.c_str(), 0755));
    writeFile(own + "/virtual", "hostile@example.com postfix@example.com\n");
    const std::string victim = kMapDir + "/victim";
    writeFile(victim, "precious\n");
    ASSERT_EQ(0, symlink(victim.c_str(), (own + "/virtual.db").c_str()));
    maps.own(own);
    maps.own(own + "/virtual");
    maps.own(own + "/virtual.db");

    std::string outcome, report;
    {
        halvo::testing::HostileRenamer hostile("postfix", kMapDir, "virtual.rebuild.", "own", "own.d");
        // The stand-in starts the real postmap only once postfix has swapped
        // (a minute at most).
        StandInPostmap standIn("i=0; while [ ! -e " + halvo::testing::HostileRenamer::flagPath() +
                               " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                               "exec " + StandInPostmap::realPostmap() + " \"$@\"");
        const std::vector<Record> records = {{"info@example.com", "anna@example.com"}};
        try {
            outcome = outcomeOf([&records] { rewriteTable(kVirtual, records.begin(), records.end()); });
        } catch (const halvo::mail::FSError& e) {
            outcome = e.what();
        }
        report = hostile.waitReport();
    }

    EXPECT_EQ("swapped virtual.rebuild.XXXXXX", withFixedBuildNames(report));
    const std::string swappedIn = kMapDir + "/" + report.substr(report.find(' ') + 1);
    // postfix may also have been quicker than root's first look at the new
    // directory: the rewrite then fails and the table stays as it was.
    const bool refused = outcome == halvo::mail::FSError("untrusted directory: not the one made", swappedIn, EPERM).what();
    if (!refused)
        EXPECT_EQ("ok", outcome);
    struct stat link;
    ASSERT_EQ(0, lstat((swappedIn + "/virtual.db").c_str(), &link));
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "postmap worked in postfix's directory";
    EXPECT_EQ("precious\n", readFile(victim));
    EXPECT_EQ(refused ? "(none)" : "anna@example.com\n", query(kVirtual, "info@example.com"));
    EXPECT_EQ("(none)", query(kVirtual, "hostile@example.com"));
}

// A hard link that postfix put at the database's name, to a file of another
// user, lends the rebuilt table neither that user's ownership nor its mode,
// and the linked file stays as it was.
TEST_F(PostmapStandInTest, AHardLinkAtTheDatabasesNameLendsTheRebuiltTableNoOwner)
{
    const std::string other = kMapDir + "/other";
    writeFile(other, "someone else's\n");
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    ASSERT_EQ(0, chown(other.c_str(), nobody->pw_uid, nobody->pw_gid));
    ASSERT_EQ(0, chmod(other.c_str(), 0666));
    ASSERT_EQ(0, link(other.c_str(), (kMapDir + "/virtual.db").c_str()));

    const std::vector<Record> records = {{"info@example.com", "anna@example.com"}};
    EXPECT_EQ("ok", outcomeOf([&records] { rewriteTable(kVirtual, records.begin(), records.end()); }));

    struct stat table, linked;
    ASSERT_EQ(0, lstat((kMapDir + "/virtual.db").c_str(), &table));
    EXPECT_EQ(0u, table.st_uid);
    EXPECT_EQ(0644u, table.st_mode & 07777);
    ASSERT_EQ(0, lstat(other.c_str(), &linked));
    EXPECT_EQ(nobody->pw_uid, linked.st_uid);
    EXPECT_EQ(0666u, linked.st_mode & 07777);
    EXPECT_EQ("someone else's\n", readFile(other));
    EXPECT_EQ("anna@example.com\n", query(kVirtual, "info@example.com"));
}

}  // namespace
