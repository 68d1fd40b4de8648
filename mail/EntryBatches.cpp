#include "mail/EntryBatches.h"

#include <utility>

namespace halvo {
namespace mail {
namespace postfix {

void addEntryBatch(RecordCache& cache, const char* table, std::vector<RecordCache::Record> records)
{
    if (!records.empty())
        cache.addRecordsFromVector(table, std::move(records));
}

void removeEntryBatch(RecordCache& cache, const char* table, const std::vector<std::string>& keys)
{
    if (!keys.empty())
        cache.removeKeys(table, keys.begin(), keys.end());
}

RecordCache immediateCache()
{
    return RecordCache{true, true};
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
