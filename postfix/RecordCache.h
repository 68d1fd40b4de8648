#ifndef HALVO_POSTFIX_RECORDCACHE_H
#define HALVO_POSTFIX_RECORDCACHE_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "postfix/Postmap.h"
#include "postfix/RecordBatch.h"
#include "postfix/RecordStore.h"
#include "postfix/TableText.h"

namespace halvo {
namespace mail {
namespace postfix {

// A batch of lookup-table changes: additions of records and removals of keys,
// each addressed to a table spec. Its creator chooses the flags and starts
// with empty maps, e.g. `RecordCache cache = {true, true};`:
//  - immediate set: every call is applied at once and nothing is collected;
//    immediate clear: calls are collected per table until flush();
//  - incremental set: additions add or replace records ("postmap -r -i");
//    incremental clear: each table is rewritten whole from the records given.
// Records and keys are checked against the record-line form when they are
// handed over, so a refused call collects nothing. Destroying a batch
// discards what it holds.
struct RecordCache {
    typedef RecordStore::Record Record;
    // A table's records, each line of table text in one arena.
    typedef RecordStore Records;
    typedef std::list<std::string> Keys;

    bool incremental;
    bool immediate;
    // Per table spec, in byte order of the specs; entries in call order.
    std::map<std::string, Records> additions = {};
    std::map<std::string, Keys> removals = {};
    // After a flush that failed: the spec of the table whose failure ended
    // it (empty after one that did not fail).
    std::string failedTable = {};

    template <class Iterator>
    void addRecords(const std::string& tableSpec, Iterator first, Iterator last);
    void addRecordsFromVector(const std::string& tableSpec, std::vector<Record>::const_iterator first,
                              std::vector<Record>::const_iterator last);
    void addRecordsFromList(const std::string& tableSpec, std::list<Record>::iterator first,
                            std::list<Record>::iterator last);
    // addRecords of the vector's records, moved into the batch when it
    // collects them.
    void addRecordsFromVector(const std::string& tableSpec, std::vector<Record>&& records);
    // addRecords of the batch's records: when the cache collects them, each
    // is checked and then appended to the table's store straight from the
    // batch's buffer, with no pair of strings made for it.
    void addRecordBatch(const std::string& tableSpec, const RecordBatch& batch);

    template <class Iterator>
    void removeKeys(const std::string& tableSpec, Iterator first, Iterator last);

    // Applies every table's additions in byte order of the specs, then every
    // table's removals, and empties the batch. A whole rewrite writes each
    // key once, with the last value given for it (what "postmap -r" keeps);
    // removals from a table rewritten whole in the same flush run postmap
    // only for keys the new table holds (the others would find nothing).
    // The whole rewrites run side by side (detail::RewriteBatch,
    // TableRewrite.h), holding their tables' locks in that order, with the
    // outcome of one after the other. The first failure ends it with
    // its exception; the tables written so far stay written, and the batch
    // keeps what it held (failing among the removals: the removals only).
    void flush();

private:
    Records& additionsOf(const std::string& tableSpec);
    Keys& removalsOf(const std::string& tableSpec);
};

namespace detail {

// How a whole rewrite orders a large hash table's text: by the buckets that
// postmap's Berkeley DB table will put the records in. The records of a
// bucket then fill its pages one after the other, and postmap builds the
// table several times faster than from a text in random order (it would
// read and write most pages many times over). Both reproduce the peer: a
// key's hash is Berkeley DB's default one (tableKeyHash, RecordStore.h),
// and its buckets split as Berkeley DB's linear hashing splits them.

// The buckets estimated for a table of textBytes bytes of text in bucket
// order.
std::size_t estimatedBuckets(std::size_t textBytes);

// The bucket of a hash in a table whose last bucket is lastBucket: the low
// bits of the hash up to the next power of two, or one bit fewer where that
// bucket has not been split off yet.
class BucketSplit {
public:
    explicit BucketSplit(std::uint32_t lastBucket);
    std::uint32_t bucket(std::uint32_t hash) const;

private:
    std::uint32_t last_;
    std::uint32_t high_;
};

}  // namespace detail

template <class Iterator>
void RecordCache::addRecords(const std::string& tableSpec, Iterator first, Iterator last)
{
    if (immediate) {
        if (incremental)
            postmapAddIncremental(tableSpec, first, last);
        else
            rewriteTable(tableSpec, first, last);
        return;
    }
    checkRecordsForm(tableSpec, first, last);
    Records& records = additionsOf(tableSpec);
    for (; first != last; ++first)
        records.append(first->first, first->second);
}

template <class Iterator>
void RecordCache::removeKeys(const std::string& tableSpec, Iterator first, Iterator last)
{
    if (immediate) {
        postmapDeleteKeys(tableSpec, first, last);
        return;
    }
    checkKeysForm(tableSpec, first, last);
    Keys& keys = removalsOf(tableSpec);
    for (; first != last; ++first)
        keys.push_back(*first);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
