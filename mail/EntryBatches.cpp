#include "mail/EntryBatches.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/errors/ErrorStream.h"
#include "foundation/errors/PostfixErrors.h"
#include "postfix/TableText.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// The cache of the RefusedRecordSkip alive, or null.
const RecordCache* skippingCache = nullptr;

// Whether the record-line rule refuses the record (the key alone when
// value is null); after its warning.
bool refused(const char* table, std::string_view key, const std::string_view* value)
{
    try {
        if (value != nullptr)
            checkRecordForm(table, key, *value);
        else
            checkKeyForm(table, key);
        return false;
    } catch (const PostfixConfigurationError& refusal) {
        utilityErrorStream << "WARNING: " << (value != nullptr ? "record" : "removal of") << " \"" << key
                           << "\" skipped: " << refusal.what() << std::endl;
        return true;
    }
}

// The table's spec as the cache takes it, made again only when the table
// differs from the one before: a restore hands over its records to a few
// tables in hundreds of thousands of batches, and a spec is too long to be
// made without taking memory.
const std::string& specOf(const char* table)
{
    thread_local std::string spec;
    if (spec.compare(table) != 0)
        spec.assign(table);
    return spec;
}

}  // namespace

void addEntryBatch(RecordCache& cache, const char* table, std::vector<RecordCache::Record> records)
{
    if (&cache == skippingCache)
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [table](const RecordCache::Record& record) {
                                         const std::string_view value = record.second;
                                         return refused(table, record.first, &value);
                                     }),
                      records.end());
    if (!records.empty())
        cache.addRecordsFromVector(table, std::move(records));
}

void addEntryBatch(RecordCache& cache, const char* table, RecordBatch& records)
{
    if (records.empty())
        return;
    if (&cache == skippingCache) {
        // A collecting cache refuses a batch with a refused record whole,
        // before it collects any of it: the records are checked once there,
        // and only a refused batch is gone through one record at a time.
        if (!cache.immediate) {
            try {
                cache.addRecordBatch(specOf(table), records);
                return;
            } catch (const PostfixConfigurationError&) {
            }
        }
        records.dropIf([table](std::string_view key, std::string_view value) { return refused(table, key, &value); });
        if (records.empty())
            return;
    }
    cache.addRecordBatch(specOf(table), records);
}

void removeEntryBatch(RecordCache& cache, const char* table, const std::vector<std::string>& keys)
{
    if (&cache == skippingCache) {
        std::vector<std::string> kept;
        for (const std::string& key : keys)
            if (!refused(table, key, nullptr))
                kept.push_back(key);
        if (!kept.empty())
            cache.removeKeys(table, kept.begin(), kept.end());
        return;
    }
    if (!keys.empty())
        cache.removeKeys(table, keys.begin(), keys.end());
}

RecordCache immediateCache()
{
    return RecordCache{true, true};
}

RefusedRecordSkip::RefusedRecordSkip(const RecordCache& cache) : previous_(skippingCache)
{
    skippingCache = &cache;
}

RefusedRecordSkip::~RefusedRecordSkip()
{
    skippingCache = previous_;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
