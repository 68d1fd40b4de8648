/*
 * Checks what reaches a collecting RecordCache when a batch holds records that the table refuses.
 * Each case fills one RecordBatch, hands it to addEntryBatch in a single call, with or without a
 * RefusedRecordSkip alive on the cache, and compares three results: the warnings on stderr,
 * whether a PostfixConfigurationError came out, and the cache's additions.
 */
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "mail/EntryBatches.h"
#include "mail/MailTables.h"

using namespace halvo::mail;
using namespace halvo::mail::postfix;

namespace {

typedef RecordCache::Record Record;

// A batch composed in one buffer goes to a collecting cache whole or not at
// all; while a RefusedRecordSkip lives, each refused record is left out
// with its warning and the others are collected in their order.
TEST(EntryBatchesTest, ComposedBatchIsRefusedWholeOrThinnedOutByTheSkip)
{
    const std::string table = kVirtualTable;
    const std::string badKey = "invalid key for table " + table + ": empty or with white space";
    const std::string badValue = "invalid value for table " + table + ": with a line break";
    struct Case {
        const char* name;
        std::vector<Record> records;
        bool skip;
        std::vector<Record> collected;
        std::string warnings;
        bool refused;
    };
    const Record a("a@example.com", "a@example.com");
    const Record b("b@example.com", "b@example.com");
    const Record spaced("bad name@example.com", "a@example.com");
    // The key is well formed, so this record is refused for its value alone and brings out the
    // second warning text.
    const Record broken("c@example.com", "c@example.com\nd@example.com d");
    const Case cases[] = {
        {"refused whole", {a, spaced, b}, false, {}, "", true},
        {"thinned out", {a, spaced, b, broken}, true, {a, b},
         "WARNING: record \"bad name@example.com\" skipped: " + badKey + "\n" +
             "WARNING: record \"c@example.com\" skipped: " + badValue + "\n",
         false},
        {"all left out", {spaced, broken}, true, {},
         "WARNING: record \"bad name@example.com\" skipped: " + badKey + "\n" +
             "WARNING: record \"c@example.com\" skipped: " + badValue + "\n",
         false},
        {"all kept", {a, b}, true, {a, b}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordCache cache = {true, false};
        RecordBatch batch;
        for (const Record& record : c.records)
            batch.add(record.first, record.second);
        // Capturing starts before the skip is made and ends after its block has closed, so a
        // warning counts whenever in the skip's life it is written.
        testing::internal::CaptureStderr();
        bool refused = false;
        {
            // Without a skip the pointer is null and nothing is constructed. The inner block
            // destroys the skip before the results are compared.
            std::unique_ptr<RefusedRecordSkip> skip(c.skip ? new RefusedRecordSkip(cache) : nullptr);
            try {
                addEntryBatch(cache, kVirtualTable, batch);
            } catch (const PostfixConfigurationError& refusal) {
                refused = true;
                // Only the first case is refused, and its one bad record is the key with a space,
                // so this text is the only one to expect.
                EXPECT_EQ(badKey, refusal.what());
            }
        }
        EXPECT_EQ(c.warnings, testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.refused, refused);
        // When nothing is collected the map must have no entry for the table at all; an entry with
        // an empty list would compare unequal.
        const std::map<std::string, RecordCache::Records> expected =
            c.collected.empty() ? std::map<std::string, RecordCache::Records>()
                                : std::map<std::string, RecordCache::Records>{{table, RecordCache::Records(c.collected)}};
        EXPECT_EQ(expected, cache.additions);
    }
}

}  // namespace
