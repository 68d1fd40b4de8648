#ifndef HALVO_MAIL_ENTRYBATCHES_H
#define HALVO_MAIL_ENTRYBATCHES_H

// How the entity operations hand their records to a RecordCache: one call
// per batch, none for an empty batch (an empty immediate batch would still
// run postmap), and the cache of the immediate forms.

#include <string>
#include <vector>

#include "postfix/RecordCache.h"

namespace halvo {
namespace mail {
namespace postfix {

// The records are moved into the cache.
void addEntryBatch(RecordCache& cache, const char* table, std::vector<RecordCache::Record> records);
void removeEntryBatch(RecordCache& cache, const char* table, const std::vector<std::string>& keys);

// A cache that applies each call at once: additions as "postmap -r -i",
// removals as "postmap -d -".
RecordCache immediateCache();

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
