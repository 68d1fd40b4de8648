// Lookups of chosen keys and of the least key a predicate accepts, with the
// real postmap: records found and missing, a table without its database;
// a key outside the record form, and the verdicts on postmap's runs with a
// stand-in mounted over it.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "postfix/Postmap.h"
#include "postfix/TableLookup.h"
#include "tests/support/postmap_test_support.h"

using namespace halvo::mail::postfix;
using namespace postmap_test;

namespace {

typedef std::map<std::string, std::string> Found;

class TableLookupTest : public MapDirTest {
protected:
    void SetUp() override
    {
        MapDirTest::SetUp();
        const std::vector<std::pair<std::string, std::string>> records = {
            {"info@example.com", "info@example.com"},
            {"contact@example.com", "info@example.com, x@other.example"},
            {"example.com", "1"},
            {"zed@other.example", "zed@other.example"}};
        rewriteTable(kVirtual, records.begin(), records.end());
    }
};

TEST_F(TableLookupTest, QueriedKeysGiveTheirRecordsAndMissingKeysNothing)
{
    EXPECT_EQ(Found({{"contact@example.com", "info@example.com, x@other.example"},
                     {"info@example.com", "info@example.com"}}),
              postmapQueryKeys(kVirtual, {"info@example.com", "nobody@example.com", "contact@example.com"}));
    EXPECT_EQ(Found(), postmapQueryKeys(kVirtual, {"nobody@example.com"}));
    EXPECT_EQ(Found(), postmapQueryKeys(kVirtual, {}));
    // No database: no record, and postmap is not asked.
    EXPECT_EQ(Found(), postmapQueryKeys("hash:" + kMapDir + "/missing", {"info@example.com"}));
}

TEST_F(TableLookupTest, TheLeastAcceptedKeyIsFound)
{
    const auto inExample = [](const std::string& key) {
        return key == "example.com" || (key.size() > 12 && key.compare(key.size() - 12, 12, "@example.com") == 0);
    };
    EXPECT_EQ("contact@example.com", findTableKey(kVirtual, inExample));
    EXPECT_EQ("", findTableKey(kVirtual, [](const std::string& key) { return key == "none"; }));
    EXPECT_EQ("", findTableKey("hash:" + kMapDir + "/missing", inExample));
}

TEST_F(TableLookupTest, BadKeysAndUnreadableDatabasesAreFailures)
{
    std::string raised = "nothing raised";
    try {
        postmapQueryKeys(kVirtual, {"info@example.com", "two words"});
    } catch (const PostfixConfigurationError& e) {
        raised = e.what();
    }
    EXPECT_EQ("invalid key for table " + kVirtual + ": empty or with white space", raised);

    // postmap's exit 1 is "not found" unless it says more than a warning.
    const struct {
        std::string body;
        std::string raised;
    } runs[] = {
        {"exit 1", "nothing raised"},
        {"echo 'postmap: warning: slow' >&2; exit 1", "nothing raised"},
        {"echo 'postmap: fatal: unreadable' >&2; exit 1", "postmap: fatal: unreadable\n"},
        {"kill -9 $$", ""},
    };
    for (const auto& run : runs) {
        StandInPostmap standIn(run.body);
        raised = "nothing raised";
        try {
            EXPECT_EQ(Found(), postmapQueryKeys(kVirtual, {"info@example.com"}));
        } catch (const PostfixDatabaseError& e) {
            raised = e.what();
        }
        EXPECT_EQ(run.raised, raised) << run.body;
    }
    StandInPostmap failingDump("echo 'postmap: fatal: unreadable' >&2; exit 1");
    raised = "nothing raised";
    try {
        findTableKey(kVirtual, [](const std::string&) { return true; });
    } catch (const PostfixConfigurationError& e) {
        raised = e.what();
    }
    EXPECT_EQ("postmap: fatal: unreadable\n", raised);
}

}  // namespace
