#include "postfix/RecordCache.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/syslib/background_thread.h"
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

namespace {

// The estimate of a table's buckets: one per so many bytes of text, what a
// bucket of postmap's tables holds when its records come in bucket order
// (some 4.7 to 5 KiB for the addresses of virtual and vmailbox). The closer
// the estimate, the fewer pages postmap reads and writes again: with 8 KiB
// (about 60% of the real buckets) it did a third more of them. Too few
// estimated buckets still put the records of a bucket together, while too
// many would sweep over all the buckets several times.
const std::size_t kBytesPerBucket = 5000;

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

// Tables of so many records or more are sorted and written by several
// threads side by side (at most kMostThreads, and no more than the
// processors the process may use): the threads then take less time to
// start than they save.
const std::size_t kSideBySideRecords = 65536;
const unsigned kMostThreads = 4;

unsigned threadsFor(std::size_t records)
{
    if (records < kSideBySideRecords)
        return 1;
    return std::min(usableProcessors(), kMostThreads);
}

// Runs work(part, first, last) for each of parts slices [first, last) of
// the records [0, size), side by side (runSideBySide).
template <class Work>
void overSlices(std::size_t size, unsigned parts, const Work& work)
{
    runSideBySide(parts, [&](unsigned part) { work(part, size * part / parts, size * (part + 1) / parts); });
}

// Sorts the records by a 32-bit key of each, keeping the order of records
// with equal keys (two passes of a radix sort over 16 bits each), through
// sorted, which the caller may hand to the next sort: memory that a sort
// has touched costs no page faults in the next one. In each pass every
// thread counts the digits of its slice of the records, then puts its slice
// in place after the records of lower digits and after those of the same
// digit in the slices before its own: the order is that of one thread.
template <class Key>
void sortByKey(KeyedRecords& records, KeyedRecords& sorted, Key key)
{
    const std::size_t size = records.size();
    sorted.resize(size);
    const unsigned parts = threadsFor(size);
    std::vector<std::vector<std::uint32_t>> starts(parts, std::vector<std::uint32_t>(65536));
    for (unsigned shift = 0; shift < 32; shift += 16) {
        const auto digit = [&key, shift](const KeyedRecord& record) { return (key(record) >> shift) & 0xffffu; };
        overSlices(size, parts, [&](unsigned part, std::size_t first, std::size_t last) {
            std::vector<std::uint32_t>& counts = starts[part];
            std::fill(counts.begin(), counts.end(), 0);
            for (std::size_t at = first; at < last; at++)
                counts[digit(records[at])]++;
        });
        std::size_t lowest = 0;
        for (const std::vector<std::uint32_t>& counts : starts)
            lowest += counts[0];
        if (lowest == size && shift != 0)
            break;
        std::uint32_t next = 0;
        for (std::size_t value = 0; value < 65536; value++)
            for (std::vector<std::uint32_t>& counts : starts) {
                const std::uint32_t count = counts[value];
                counts[value] = next;
                next += count;
            }
        overSlices(size, parts, [&](unsigned part, std::size_t first, std::size_t last) {
            std::vector<std::uint32_t>& place = starts[part];
            for (std::size_t at = first; at < last; at++)
                sorted[place[digit(records[at])]++] = records[at];
        });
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
    // the sorts below move little memory. The keys are hashed side by side,
    // each thread over a slice of the records in the order of the calls,
    // which lie one after the other.
    const std::size_t size = records.size();
    std::vector<std::uint32_t, LargeBufferAllocator<std::uint32_t>> hashes(size);
    const unsigned parts = threadsFor(size);
    std::vector<char> asciiParts(parts, 1);
    overSlices(size, parts, [&](unsigned part, std::size_t first, std::size_t last) {
        bool ascii = true;
        for (std::size_t at = first; at < last; at++)
            hashes[at] = tableKeyHash(RecordCache::Records::key(records.entry(at)), ascii);
        asciiParts[part] = ascii;
    });
    text.ascii = std::all_of(asciiParts.begin(), asciiParts.end(), [](char ascii) { return ascii != 0; });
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
    const std::size_t buckets = std::min<std::size_t>(bytes / kBytesPerBucket, 1u << 31);
    const std::uint32_t lastBucket = buckets > 1 ? static_cast<std::uint32_t>(buckets - 1) : 0;
    // In a linear hash table whose last bucket is lastBucket, a hash's
    // bucket is its low bits up to the next power of two, or one bit fewer
    // where that bucket has not been split off yet.
    std::uint32_t high = 1;
    while (high <= lastBucket)
        high <<= 1;
    high -= 1;
    sortByKey(text.records, sorted, [lastBucket, high](const KeyedRecord& record) {
        const std::uint32_t bucket = record.hash & high;
        return bucket <= lastBucket ? bucket : record.hash & (high >> 1);
    });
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
void writeInTurn(const TableText& text, std::ostream& out)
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

// The size of a piece of text that a helper of writeSideBySide puts
// together: large, so that the threads seldom wait to be woken.
const std::size_t kPieceBytes = 512 * 1024;

// Writes the records' lines in pieces of some kPieceBytes, which helper
// threads put together while this one writes the pieces in their order: the
// copies of the lines, which wait for memory, go side by side, and the
// writes, which the kernel takes one at a time, follow them. Helper h fills
// the pieces h, h + helpers, ... each into the next of its two slots once
// the writer is done with what that slot held. False, with nothing written,
// when the helpers cannot be started.
bool writeSideBySide(const TableText& text, std::ostream& out, unsigned helpers)
{
    const std::size_t size = text.records.size();
    const std::size_t linesPerPiece =
        std::max<std::size_t>(1, size * kPieceBytes / std::max<std::size_t>(1, text.lines.textSize()));
    const std::size_t pieces = (size + linesPerPiece - 1) / linesPerPiece;
    const std::size_t kNoPiece = std::numeric_limits<std::size_t>::max();
    struct Slot {
        std::string lines;
        // The piece whose lines it holds, and the one it may take next.
        std::size_t holds;
        std::size_t next;
    };
    std::vector<Slot> slots(2 * helpers);
    for (std::size_t at = 0; at < slots.size(); at++) {
        slots[at].holds = kNoPiece;
        slots[at].next = at;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::exception_ptr failure;

    const auto help = [&](unsigned helper) {
        for (std::size_t piece = helper; piece < pieces; piece += helpers) {
            Slot& slot = slots[piece % slots.size()];
            {
                std::unique_lock<std::mutex> hold(mutex);
                changed.wait(hold, [&] { return stopped || slot.next == piece; });
                if (stopped)
                    return;
            }
            try {
                slot.lines.clear();
                const std::size_t first = piece * linesPerPiece;
                appendLines(text, first, std::min(size, first + linesPerPiece), slot.lines);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(mutex);
                failure = std::current_exception();
                stopped = true;
                changed.notify_all();
                return;
            }
            {
                const std::lock_guard<std::mutex> hold(mutex);
                slot.holds = piece;
            }
            changed.notify_all();
        }
    };

    // The helpers are stopped and waited for on every way out.
    struct Helpers {
        std::vector<std::thread> threads;
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stopped;
        ~Helpers()
        {
            {
                const std::lock_guard<std::mutex> hold(mutex);
                stopped = true;
            }
            changed.notify_all();
            for (std::thread& thread : threads)
                thread.join();
        }
    } started{{}, mutex, changed, stopped};
    started.threads.reserve(helpers);
    try {
        for (unsigned helper = 0; helper < helpers; helper++)
            started.threads.push_back(startThread([&help, helper] { help(helper); }));
    } catch (const std::system_error&) {
        return false;
    }

    for (std::size_t piece = 0; piece < pieces; piece++) {
        Slot& slot = slots[piece % slots.size()];
        {
            std::unique_lock<std::mutex> hold(mutex);
            changed.wait(hold, [&] { return failure || slot.holds == piece; });
            if (failure)
                std::rethrow_exception(failure);
        }
        out.write(slot.lines.data(), static_cast<std::streamsize>(slot.lines.size()));
        {
            const std::lock_guard<std::mutex> hold(mutex);
            slot.holds = kNoPiece;
            slot.next = piece + slots.size();
        }
        changed.notify_all();
    }
    return true;
}

void writeTableText(const TableText& text, std::ostream& out)
{
    const unsigned threads = threadsFor(text.records.size());
    if (threads < 2 || !writeSideBySide(text, out, threads - 1))
        writeInTurn(text, out);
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
