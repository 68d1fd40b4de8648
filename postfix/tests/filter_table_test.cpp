/*
 * Writes small tables, runs line filters over them with filterTable, and compares a dump of the
 * rebuilt table with the expected records. The fixture's filtered() writes, filters and dumps in
 * one go; the tests of noted changes and of refused output take these steps themselves, because
 * they look at the table in between or expect an exception. A dump line is key, tab, value, and
 * dumps come in ascending byte order, so the expected lists stand in that order too. After a
 * success or a refusal alike, no text file of the table may be left behind.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "postfix/DomainFilters.h"
#include "postfix/FilterTable.h"
#include "postfix/Postmap.h"
#include "postfix/TableFilters.h"
#include "tests/support/postmap_test_support.h"

using namespace halvo::mail::postfix;
using namespace halvo::mail::postfix::database;
using namespace postmap_test;

namespace {

// Key and value as handed to the table writer, without a separator between them; the value may
// itself be a list, as in "a,b  c".
typedef std::pair<std::string, std::string> Record;
typedef std::vector<std::string> Lines;

// The filter's type is a template parameter of the helper, so ElementsFilter and KeyValueFilter go
// through the same steps whatever element filters they hold.
class FilterTableTest : public MapDirTest {
protected:
    // Writes the table, filters it, and reads it back.
    template <class LineFilter>
    Lines filtered(const std::string& table, const std::vector<Record>& records, const LineFilter& filter)
    {
        rewriteTable(table, records.begin(), records.end());
        // An exception from here ends the test that called filtered(), so a test that expects one
        // calls filterTable directly.
        filterTable(table, filter);
        // This is an EXPECT because GoogleTest's ASSERT macros return without a value and would
        // not compile in a function that returns Lines. The table name in the message tells which
        // call of a test failed.
        EXPECT_FALSE(exists(tableTextPath(table))) << table;
        return dump(table);
    }
};

// The combinations the domain and mailname operations use, each on its table.
TEST_F(FilterTableTest, DomainRemovalDropsItsRecordsAndValues)
{
    const std::string domain = "example.com";
    const ElementsFilter<NotInDomainFilter> filter((NotInDomainFilter(domain, false)));
    EXPECT_EQ(Lines({"dora@sub.example.com\tdora@sub.example.com", "eve@myexample.com\teve@example.net",
                     "list@example.org\tbob@example.org"}),
              filtered(kVirtual,
                       {{"example.com", "1"},
                        {"@example.com", "catch@example.org"},
                        {"anna@example.com", "anna@example.com"},
                        {"list@example.org", "anna@example.com,bob@example.org"},
                        {"team@example.org", "anna@example.com carl@example.com"},
                        {"dora@sub.example.com", "dora@sub.example.com"},
                        {"eve@myexample.com", "eve@Example.com,eve@example.net"}},
                       filter));
    // anna's record goes by its key alone, so mailbox paths need no filter of their own for a
    // removal.
    EXPECT_EQ(Lines({"bob@example.org\texample.org/bob/Maildir/"}),
              filtered(kVmailbox,
                       {{"anna@example.com", "example.com/anna/Maildir/"},
                        {"bob@example.org", "example.org/bob/Maildir/"}},
                       filter));
}

TEST_F(FilterTableTest, DomainRenameMovesNamesAddressesAndMailboxPaths)
{
    const std::string from = "example.com", to = "example.net";
    // A value spelt in capitals is in the domain too; its local part keeps
    // its spelling.
    EXPECT_EQ(Lines({"@example.net\tcatch@example.net", "anna@example.net\tanna@example.net, bob@example.org",
                     "carl@example.net\tCarl@example.net", "dora@sub.example.com\tx@myexample.com",
                     "example.net\t1"}),
              filtered(kVirtual,
                       {{"example.com", "1"},
                        {"@example.com", "catch@example.com"},
                        {"Carl@Example.COM", "Carl@Example.COM"},
                        {"anna@example.com", "anna@example.com bob@example.org"},
                        {"dora@sub.example.com", "x@myexample.com"}},
                       ElementsFilter<ReplaceDomainPart>(ReplaceDomainPart(from, to, false))));

    // postmap folds keys to lower case, so keys and paths name the domain alike.
    EXPECT_EQ(Lines({"anna@example.net\texample.net/anna/Maildir/", "bob@example.org\texample.org/bob/Maildir/",
                     "carl@example.net\texample.net/carl/Maildir/"}),
              filtered(kVmailbox,
                       {{"anna@example.com", "example.com/anna/Maildir/"},
                        {"carl@example.com", "example.com/carl/Maildir/"},
                        {"bob@example.org", "example.org/bob/Maildir/"}},
                       KeyValueFilter<ReplaceDomainPart, ReplaceDomainPath>(ReplaceDomainPart(from, to, false),
                                                                            ReplaceDomainPath(from, to))));

    // The value is the domain with a slash behind it. The whole-element filter matches it with
    // that slash and keeps the slash, so "example.com/" becomes "example.net/", while
    // "myexample.com/" is a different element and stays.
    EXPECT_EQ(Lines({"example.net\texample.net/", "example.org\texample.org/", "myexample.com\tmyexample.com/"}),
              filtered(kVirtualDomains,
                       {{"example.com", "example.com/"},
                        {"example.org", "example.org/"},
                        {"myexample.com", "myexample.com/"}},
                       ElementsFilter<ReplaceElementFilterRef>(ReplaceElementFilterRef(from, to))));
}

TEST_F(FilterTableTest, MailnameRenameMovesTheAddressAndItsMailbox)
{
    const std::string from = "anna@example.com", to = "anne@example.com";
    EXPECT_EQ(Lines({"anne@example.com\tanne@example.com", "list@example.com\tanne@example.com, bob@example.com",
                     "team@example.com\tanne@example.com", "xanna@example.com\tanna@example.com.org"}),
              filtered(kVirtual,
                       {{"anna@example.com", "anna@example.com"},
                        {"team@example.com", "Anna@Example.COM"},
                        {"list@example.com", "anna@example.com,bob@example.com"},
                        {"xanna@example.com", "anna@example.com.org"}},
                       ElementsFilter<ReplaceElementFilterRef>(ReplaceElementFilterRef(from, to))));

    // Both paths are given without the closing slash that the table's values have. The filter
    // allows for one slash at the end and puts it back, so one pair of paths serves both
    // spellings.
    const std::string pathFrom = "example.com/anna/Maildir", pathTo = "example.com/anne/Maildir";
    EXPECT_EQ(Lines({"anne@example.com\texample.com/anne/Maildir/", "bob@example.com\texample.com/bob/Maildir/"}),
              filtered(kVmailbox,
                       {{"anna@example.com", "example.com/anna/Maildir/"},
                        {"bob@example.com", "example.com/bob/Maildir/"}},
                       KeyValueFilter<ReplaceElementFilterRef, ReplaceElementFilterRef>(
                           ReplaceElementFilterRef(from, to), ReplaceElementFilterRef(pathFrom, pathTo))));
}

// A filter that keeps everything still rewrites the table, in the written
// form; a table larger than one output chunk keeps every record.
TEST_F(FilterTableTest, UnchangingFilterRewritesEveryRecordInWrittenForm)
{
    const PassThroughElementFilterRef keep;
    // ElementsFilter cuts the value at commas and blanks and joins it again with ", ", so even a
    // filter that changes no element changes this line.
    EXPECT_EQ(Lines({"k\ta, b, c"}),
              filtered(kVirtual, {{"k", "a,b  c"}}, ElementsFilter<PassThroughElementFilterRef>(keep)));
    // A value already in the written form comes out the same, so filtering a table twice gives
    // what filtering it once gives.
    EXPECT_EQ(Lines({"k\ta, b, c"}),
              filtered(kVirtual, {{"k", "a, b, c"}}, ElementsFilter<PassThroughElementFilterRef>(keep)));
    // KeyValueFilter takes the value as one piece, so the separators inside it survive as they
    // were.
    EXPECT_EQ(Lines({"k\ta,b  c"}),
              filtered(kVirtual, {{"k", "a,b  c"}},
                       KeyValueFilter<PassThroughElementFilterRef, PassThroughElementFilterRef>(keep, keep)));

    std::vector<Record> many;
    Lines expected;
    // A record such as number 1234 takes 67 bytes with its tab and line feed, so the 3000 records
    // make nearly 200 kB of dump, and many of them will straddle the border between two chunks.
    for (int i = 0; i < 3000; ++i) {
        const std::string key = "user" + std::to_string(i) + "@example.com";
        // The value is built with ", " from the start, so the filter must give it back unchanged
        // and the same string can serve as the expected one.
        const std::string value = "forward" + std::to_string(i) + "@example.org, copy" + std::to_string(i) +
                                  "@example.net";
        many.push_back(Record(key, value));
        expected.push_back(key + "\t" + value);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, filtered(kVirtual, many, ElementsFilter<PassThroughElementFilterRef>(keep)));
}

TEST_F(FilterTableTest, EmptyTableStaysEmpty)
{
    const std::string domain = "example.com";
    // With no record to write, the rebuild must still leave a table that dump can read.
    EXPECT_EQ(Lines(), filtered(kVirtual, {}, ElementsFilter<NotInDomainFilter>(NotInDomainFilter(domain, false))));
}

TEST_F(FilterTableTest, MissingDatabaseGivesPostmapsErrorAndLeavesNothing)
{
    const std::string missing = "/var/spool/postfix/halvo/missing";
    try {
        // The "hash:" prefix names the map type and belongs to the table's spec only; the checks
        // on the file system below use the bare path.
        filterTable("hash:" + missing, ElementsFilter<PassThroughElementFilterRef>(PassThroughElementFilterRef()));
        ADD_FAILURE() << "no exception";
    } catch (const PostfixConfigurationError& e) {
        // The message is postmap's own output word for word, with its final line feed, and it
        // names the database file with the ".db" suffix.
        EXPECT_EQ(std::string("postmap: fatal: open database /var/spool/postfix/halvo/missing.db: "
                              "No such file or directory\n"),
                  e.what());
    }
    // A failed run must create neither the text file nor an empty database, which a later run
    // could take for a real table.
    EXPECT_FALSE(exists(missing));
    EXPECT_FALSE(exists(missing + ".db"));
}

// The undo of a noted rewrite gives back the lines its rewrite changed, the
// list separators included, and nothing else: a record that already
// pointed at the new address, and one added since, keep pointing there.
TEST_F(FilterTableTest, NotedChangesAreRestoredExactly)
{
    // The first record changes in key and value, the second in its value, the fourth in one
    // element of a list. boss already points at the new address, so the filter leaves it alone.
    // list2 does not hold the old address at all and changes only in its separator.
    const std::vector<Record> records = {{"info@example.com", "info@example.com"},
                                         {"contact@example.com", "info@example.com"},
                                         {"boss@example.com", "anna@example.com"},
                                         {"list@example.org", "x@other.example,info@example.com"},
                                         {"list2@example.org", "x@other.example,y@other.example"}};
    rewriteTable(kVirtual, records.begin(), records.end());
    const Lines before = dump(kVirtual);
    const std::string from = "info@example.com", to = "anna@example.com";
    // The result pairs each changed line as it was with the line as it became. boss is not among
    // them, and that is what lets the undo tell it from the records that were redirected.
    const ChangedLines changes =
        filterTableNotingChanges(kVirtual, ElementsFilter<ReplaceElementFilterRef>(ReplaceElementFilterRef(from, to)));
    std::vector<std::string> noted;
    for (const auto& change : changes)
        noted.push_back(change.first + " => " + change.second);
    // The order of the noted changes is not under test, so they are sorted before the comparison.
    std::sort(noted.begin(), noted.end());
    // The filter writes a list joined by ", ", a change of its own.
    EXPECT_EQ(Lines({"contact@example.com info@example.com => contact@example.com anna@example.com",
                     "info@example.com info@example.com => anna@example.com anna@example.com",
                     "list2@example.org x@other.example,y@other.example => list2@example.org x@other.example, "
                     "y@other.example",
                     "list@example.org x@other.example,info@example.com => list@example.org x@other.example, "
                     "anna@example.com"}),
              noted);

    // Replacing anna by info again would catch this record and boss as well; the undo has to go by
    // the noted lines instead.
    postmapAddRecord(kVirtual, "later@example.com", "anna@example.com");
    restoreChangedLines(kVirtual, changes);
    Lines expected = before;
    expected.push_back("later@example.com\tanna@example.com");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, dump(kVirtual));
    EXPECT_FALSE(exists(tableTextPath(kVirtual)));
}

// A replacement that would make a line other than one record (a line feed
// that starts a new record, a key that postmap reads as a comment) is
// refused before the rebuild, and the table stays as it was.
TEST_F(FilterTableTest, FilterOutputOutsideTheRecordFormIsRefusedAndChangesNothing)
{
    const std::vector<Record> records = {{"list@example.com", "anna@example.org, bob@example.com"},
                                         {"dora@example.org", "dora@example.net"},
                                         {"bob@example.com", "bob@example.net"}};
    // After the line feed comes a complete key and value, which postmap would store as a record of
    // its own.
    const std::string injected = "\npostmaster@example.com mallory@evil.test";
    struct Case {
        std::string from;
        std::string to;
        std::string error;
    };
    const Case cases[] = {
        {"anna@example.org", "anne@example.org" + injected,
         "invalid value for table " + kVirtual + ": with a line break"},
        {"dora@example.org", "dora@example.com" + injected,
         "invalid key for table " + kVirtual + ": empty or with white space"},
        {"dora@example.org", "#dora@example.org", "invalid key for table " + kVirtual + ": beginning with #"},
    };
    // The table is written once for all cases; since each refusal must leave it unchanged, the
    // next case starts from the same records.
    rewriteTable(kVirtual, records.begin(), records.end());
    const Lines before = dump(kVirtual);
    for (const Case& c : cases) {
        // If no exception comes, this text stays and the comparison below fails with it.
        std::string raised = "nothing raised";
        try {
            filterTable(kVirtual, ElementsFilter<ReplaceElementFilterRef>(ReplaceElementFilterRef(c.from, c.to)));
        } catch (const PostfixConfigurationError& e) {
            raised = e.what();
        }
        EXPECT_EQ(c.error, raised) << c.to;
        EXPECT_EQ(before, dump(kVirtual)) << c.to;
        EXPECT_FALSE(exists(tableTextPath(kVirtual))) << c.to;
    }
}

}  // namespace
