#ifndef HALVO_MAIL_ENTRYBATCHES_H
#define HALVO_MAIL_ENTRYBATCHES_H

// How the entity operations hand their records to a RecordCache: one call
// per batch, none for an empty batch (an empty immediate batch would still
// run postmap), and the cache of the immediate forms.
//
// A batch holding a record or key that the record-line rule refuses
// (TableText.h's checkRecordForm: a name with white space, one that begins
// with "#", a value with a line break) is refused whole by the cache with
// PostfixConfigurationError, unless the cache is one of a RefusedRecordSkip
// (below).

#include <string>
#include <vector>

#include "postfix/RecordCache.h"

namespace halvo {
namespace mail {
namespace postfix {

// The records are moved into the cache.
void addEntryBatch(RecordCache& cache, const char* table, std::vector<RecordCache::Record> records);
// The same for records composed in one buffer, appended to a collecting
// cache without a pair of strings made per record; a RefusedRecordSkip
// leaves out of the batch what it skips.
void addEntryBatch(RecordCache& cache, const char* table, RecordBatch& records);
void removeEntryBatch(RecordCache& cache, const char* table, const std::vector<std::string>& keys);

// A cache that applies each call at once: additions as "postmap -r -i",
// removals as "postmap -d -".
RecordCache immediateCache();

// While it lives, the batches handed to its cache leave out each record and
// each key that the record-line rule refuses, and hand on the rest: a
// restore that replays what the panel holds gives every other record,
// instead of losing a whole batch (the alias addresses of every mailname of
// a domain, say) to one malformed name. Each one left out is a line on the
// process-wide error stream, flushed:
//   WARNING: record "<key>" skipped: <reason>
//   WARNING: removal of "<key>" skipped: <reason>
// where the reason is the refusal's text, which names the table. The cache
// must outlive the skip; a skip made while another lives stands in for it
// until it ends.
class RefusedRecordSkip {
public:
    explicit RefusedRecordSkip(const RecordCache& cache);
    ~RefusedRecordSkip();
    RefusedRecordSkip(const RefusedRecordSkip&) = delete;
    RefusedRecordSkip& operator=(const RefusedRecordSkip&) = delete;

private:
    const RecordCache* previous_;
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
