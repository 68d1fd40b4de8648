#include "postfix/RecordCache.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/syslib/large_buffer.h"
#include "postfix/TableRewrite.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

template <class Map>
typename Map::mapped_type& entryOf(Map& map, const std::string& tableSpec)
{
    typename Map::iterator entry = map.find(tableSpec);
    if (entry == map.end()) {
        std::pair<typename Map::iterator, bool> inserted =
            map.insert(typename Map::value_type(tableSpec, typename Map::mapped_type()));
        if (!inserted.second)
            throw PostfixDatabaseError("unable to form record cache");
        entry = inserted.first;
    }
    return entry->second;
}

}  // namespace

void RecordCache::addRecordsFromVector(const std::string& tableSpec, std::vector<Record>::const_iterator first,
                                       std::vector<Record>::const_iterator last)
{
    addRecords(tableSpec, first, last);
}

void RecordCache::addRecordsFromVector(const std::string& tableSpec, std::vector<Record>&& records)
{
    if (immediate) {
        addRecords(tableSpec, records.cbegin(), records.cend());
        return;
    }
    checkRecordsForm(tableSpec, records.begin(), records.end());
    Records& collected = additionsOf(tableSpec);
    for (const Record& record : records)
        collected.append(record.first, record.second);
}

void RecordCache::addRecordBatch(const std::string& tableSpec, const RecordBatch& batch)
{
    if (immediate) {
        const std::vector<Record> records = batch.records();
        addRecords(tableSpec, records.cbegin(), records.cend());
        return;
    }
    for (std::size_t at = 0; at < batch.size(); at++)
        checkRecordForm(tableSpec, batch.key(at), batch.value(at));
    Records& collected = additionsOf(tableSpec);
    for (std::size_t at = 0; at < batch.size(); at++)
        collected.append(batch.key(at), batch.value(at));
}

void RecordCache::addRecordsFromList(const std::string& tableSpec, std::list<Record>::iterator first,
                                     std::list<Record>::iterator last)
{
    addRecords(tableSpec, first, last);
}

RecordCache::Records& RecordCache::additionsOf(const std::string& tableSpec)
{
    return entryOf(additions, tableSpec);
}

RecordCache::Keys& RecordCache::removalsOf(const std::string& tableSpec)
{
    return entryOf(removals, tableSpec);
}

namespace detail {

// The estimate of a table's buckets: one per so many bytes of text, what a
// bucket of postmap's tables holds when its records come in bucket order
// (some 4.7 to 5 KiB for the addresses of virtual and vmailbox). The closer
// the estimate, the fewer pages postmap reads and writes again: with 8 KiB
// (about 60% of the real buckets) it did a third more of them. Too few
// estimated buckets still put the records of a bucket together, while too
// many would sweep over all the buckets several times.
const std::size_t kBytesPerBucket = 5000;

std::size_t estimatedBuckets(std::size_t textBytes)
{
    return std::min<std::size_t>(textBytes / kBytesPerBucket, std::size_t(1) << 31);
}

BucketSplit::BucketSplit(std::uint32_t lastBucket) : last_(lastBucket), high_(1)
{
    while (high_ <= last_ && high_ != 0)
        high_ <<= 1;
    high_ -= 1;
}

std::uint32_t BucketSplit::bucket(std::uint32_t hash) const
{
    const std::uint32_t bucket = hash & high_;
    return bucket <= last_ ? bucket : hash & (high_ >> 1);
}

}  // namespace detail

namespace {

// Tables of fewer records fit postmap's database cache whatever their
// order; their text keeps the order of the calls.
const std::size_t kOrderedTableRecords = 65536;

// A record of a table rewritten whole: its key's hash, and its place in the
// batch's store, which is the order of its call and leads to its line.
struct KeyedRecord {
    std::uint32_t hash;
    std::uint32_t place;
};

// The records of a large table take some megabytes: see large_buffer.h.
using KeyedRecords = std::vector<KeyedRecord, LargeBufferAllocator<KeyedRecord>>;

// Sorts the records by a 32-bit key of each, keeping the order of records
// with equal keys (two passes of a radix sort over 16 bits each), through
// sorted, which the caller may hand to the next sort: memory that a sort
// has touched costs no page faults in the next one.
template <class Key>
void sortByKey(KeyedRecords& records, KeyedRecords& sorted, Key key)
{
    const std::size_t size = records.size();
    sorted.resize(size);
    std::vector<std::uint32_t> starts(65536);
    for (unsigned shift = 0; shift < 32; shift += 16) {
        const auto digit = [&key, shift](const KeyedRecord& record) { return (key(record) >> shift) & 0xffffu; };
        std::fill(starts.begin(), starts.end(), 0);
        for (const KeyedRecord& record : records)
            starts[digit(record)]++;
        if (starts[0] == size && shift != 0)
            break;
        std::uint32_t next = 0;
        for (std::uint32_t& start : starts) {
            const std::uint32_t count = start;
            start = next;
            next += count;
        }
        for (const KeyedRecord& record : records)
            sorted[starts[digit(record)]++] = record;
        records.swap(sorted);
    }
}

// The text a whole rewrite writes: the records to write, in the order to
// write them, each a line in the arena of the batch's records (each checked
// with the record-line rule). The lines lie close together, which makes the
// text far faster to order and write than records spread over many small
// strings.
struct TableText {
    explicit TableText(const RecordCache::Records& store) : lines(store) {}

    const RecordCache::Records& lines;
    KeyedRecords records;
    // Whether every key is ASCII (postmap may fold other keys alike).
    bool ascii = true;

    std::string_view key(const KeyedRecord& record) const { return lines.key(lines.entry(record.place)); }
    std::string_view line(const KeyedRecord& record) const { return lines.line(lines.entry(record.place)); }
};

// The records without the earlier ones of a repeated key: "postmap -r"
// keeps the last of them, so the table comes out the same, and postmap need
// not write each key more than once. They come in the order of the calls,
// but a large hash table's records of ASCII keys come in the order of the
// buckets the table will have: the records of one bucket then go to the
// same pages one after the other, and the pages are filled in the order in
// which they lie, so postmap builds the table in about half the time it
// takes for records in random order, which miss its cache. Only the order
// of the text changes: every key comes once, and keys that postmap folds
// alike keep their order (they hash alike and the sort keeps the order of
// the calls among equal hashes).
void makeTableText(const std::string& tableSpec, const RecordCache::Records& records, TableText& text)
{
    // Every record was checked with the record-line rule when it was handed
    // to the batch. A record here is its hash and its place, eight bytes:
    // the sorts below move little memory.
    const std::size_t size = records.size();
    std::vector<std::uint32_t, LargeBufferAllocator<std::uint32_t>> hashes(size);
    for (std::size_t at = 0; at < size; at++)
        hashes[at] = tableKeyHash(RecordCache::Records::key(records.entry(at)), text.ascii);
    KeyedRecords byHash;
    byHash.reserve(size);
    for (std::size_t at = 0; at < size; at++)
        byHash.push_back({hashes[at], static_cast<std::uint32_t>(at)});
    // Equal keys hash alike: sorted by hash, they are neighbours among the
    // records of their hash, the last one last. Of the records of one hash,
    // each is kept whose key no later one repeats.
    KeyedRecords sorted;
    sortByKey(byHash, sorted, [](const KeyedRecord& record) { return record.hash; });
    std::vector<bool> kept(records.size(), true);
    std::unordered_set<std::string_view> later;
    for (std::size_t start = 0, end; start < byHash.size(); start = end) {
        end = start + 1;
        while (end < byHash.size() && byHash[end].hash == byHash[start].hash)
            end++;
        if (end - start == 1)
            continue;
        if (end - start <= 8) {
            for (std::size_t at = start; at + 1 < end; at++)
                for (std::size_t other = at + 1; other < end; other++)
                    if (text.key(byHash[at]) == text.key(byHash[other])) {
                        kept[byHash[at].place] = false;
                        break;
                    }
            continue;
        }
        later.clear();
        for (std::size_t at = end; at-- > start;)
            if (!later.insert(text.key(byHash[at])).second)
                kept[byHash[at].place] = false;
    }
    // The records kept, in the order of the calls, take the place of those
    // sorted by hash.
    byHash.clear();
    for (std::size_t at = 0; at < size; at++)
        if (kept[at])
            byHash.push_back({hashes[at], static_cast<std::uint32_t>(at)});
    text.records = std::move(byHash);
    const bool bucketOrder = text.records.size() >= kOrderedTableRecords && text.ascii &&
                             tableSpec.compare(0, 5, "hash:") == 0;
    if (!bucketOrder)
        return;
    std::size_t bytes = 0;
    for (const KeyedRecord& record : text.records)
        bytes += records.entry(record.place).lineSize;
    const std::size_t buckets = detail::estimatedBuckets(bytes);
    const detail::BucketSplit split(buckets > 1 ? static_cast<std::uint32_t>(buckets - 1) : 0);
    sortByKey(text.records, sorted, [&split](const KeyedRecord& record) { return split.bucket(record.hash); });
}

// Appends the lines of the records from first to last to into.
void appendLines(const TableText& text, std::size_t first, std::size_t last, std::string& into)
{
    // The lines lie in the order of the calls, not of the text: each is
    // asked for from memory some records before its turn, and its entry
    // before that, so that the copies do not wait for memory one by one.
    const KeyedRecords& records = text.records;
    const std::size_t lineAhead = 8;
    const std::size_t entryAhead = 2 * lineAhead;
    for (std::size_t at = first; at < last; at++) {
        if (at + entryAhead < records.size())
            __builtin_prefetch(&text.lines.entry(records[at + entryAhead].place));
        if (at + lineAhead < records.size())
            __builtin_prefetch(text.lines.entry(records[at + lineAhead].place).line);
        into.append(text.line(records[at]));
    }
}

// Writes the records' lines in pieces of some 64 KiB.
void writeTableText(const TableText& text, std::ostream& out)
{
    const std::size_t piece = 65536;
    const std::size_t linesAtOnce = 256;
    std::string pending;
    pending.reserve(piece + 4096);
    for (std::size_t first = 0; first < text.records.size(); first += linesAtOnce) {
        appendLines(text, first, std::min(text.records.size(), first + linesAtOnce), pending);
        if (pending.size() >= piece) {
            out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
            pending.clear();
        }
    }
    out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
}

bool equalFolded(const std::string& a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t at = 0; at < a.size(); at++) {
        unsigned char x = static_cast<unsigned char>(a[at]);
        unsigned char y = static_cast<unsigned char>(b[at]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The removal keys of a table just rewritten that its new records hold,
// compared as postmap compares keys (folded to lower case); all of them
// when a record key or a removal key is not ASCII, since folding beyond
// ASCII can make other keys equal.
RecordCache::Keys heldKeys(const RecordCache::Keys& removals, const TableText& text)
{
    if (!text.ascii)
        return removals;
    // The removal keys by their hash, and a bit per low 20 bits of the
    // hashes: the records of a large table are each let through, or not, by
    // a bit that is mostly in the cache, and only the few whose bit is set
    // are looked for among the keys.
    std::vector<std::pair<std::uint32_t, const std::string*>> byHash;
    byHash.reserve(removals.size());
    const std::uint32_t kSieveMask = (1u << 20) - 1;
    std::vector<bool> sieve(kSieveMask + 1, false);
    for (const std::string& key : removals) {
        bool ascii = true;
        const std::uint32_t hash = tableKeyHash(key, ascii);
        if (!ascii)
            return removals;
        byHash.emplace_back(hash, &key);
        sieve[hash & kSieveMask] = true;
    }
    std::sort(byHash.begin(), byHash.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_set<const std::string*> held;
    for (const KeyedRecord& record : text.records) {
        if (!sieve[record.hash & kSieveMask])
            continue;
        auto key = std::lower_bound(byHash.begin(), byHash.end(), record.hash,
                                    [](const auto& entry, std::uint32_t hash) { return entry.first < hash; });
        for (; key != byHash.end() && key->first == record.hash; ++key)
            if (equalFolded(*key->second, text.key(record)))
                held.insert(key->second);
    }
    RecordCache::Keys kept;
    for (const std::string& key : removals)
        if (held.count(&key) != 0)
            kept.push_back(key);
    return kept;
}

}  // namespace

void RecordCache::flush()
{
    // A removal from a table rewritten in this flush of a key that the new
    // table does not hold would find nothing: it needs no postmap run.
    std::map<std::string, Keys> held;
    failedTable.clear();
    if (incremental) {
        for (const auto& table : additions) {
            failedTable = table.first;
            postmapAddIncremental(table.first, table.second.begin(), table.second.end());
        }
    } else {
        // The records are all in: what their stores hold beyond them goes
        // before the texts are made.
        for (auto& table : additions)
            table.second.trim();
        // The tables are rewritten side by side, with the outcome of one
        // rewrite after the other: a failure before a table's postmap runs
        // is raised once the tables before it are in place.
        detail::RewriteBatch batch;
        std::exception_ptr failure;
        for (const auto& table : additions) {
            try {
                TableText text(table.second);
                makeTableText(table.first, table.second, text);
                batch.add(table.first, detail::LAST_OCCURRENCE_WINS,
                          [&text](std::ostream& out) { writeTableText(text, out); });
                const auto removed = removals.find(table.first);
                if (removed != removals.end())
                    held[table.first] = heldKeys(removed->second, text);
            } catch (...) {
                failure = std::current_exception();
                failedTable = batch.failedTable().empty() ? table.first : batch.failedTable();
                break;
            }
        }
        try {
            batch.install();
        } catch (...) {
            failedTable = batch.failedTable();
            throw;
        }
        if (failure)
            std::rethrow_exception(failure);
    }
    additions.clear();
    for (const auto& table : removals) {
        failedTable = table.first;
        const auto rewritten = held.find(table.first);
        const Keys& keys = rewritten == held.end() ? table.second : rewritten->second;
        postmapDeleteKeys(table.first, keys.begin(), keys.end());
    }
    removals.clear();
    failedTable.clear();
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
