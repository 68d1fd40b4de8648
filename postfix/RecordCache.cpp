#include "postfix/RecordCache.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/errors/PostfixErrors.h"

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

void RecordCache::addRecordsFromList(const std::string& tableSpec, Records::iterator first, Records::iterator last)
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

// Berkeley DB's hash function for a key (the 32-bit FNV form that hash
// tables use when none is given), taken over the key as postmap folds it
// (to lower case); ascii is cleared when the key has a byte beyond ASCII.
std::uint32_t tableHash(const std::string& key, bool& ascii)
{
    std::uint32_t hash = 0;
    for (unsigned char c : key) {
        if (c >= 0x80)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        hash *= 16777619u;
        hash ^= c;
    }
    return hash;
}

std::uint32_t reversedBits(std::uint32_t value)
{
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; bit++) {
        reversed = (reversed << 1) | (value & 1u);
        value >>= 1;
    }
    return reversed;
}

bool equalFolded(const std::string& a, const std::string& b)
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

// Tables of fewer records fit postmap's database cache whatever their
// order; their text keeps the order of the calls.
const std::size_t kOrderedTableRecords = 65536;

// A record of a table rewritten whole: its key's bucket order (the hash
// with its bits reversed) and its place among the calls.
struct KeyedRecord {
    std::uint32_t bucketOrder;
    std::uint32_t place;
    const RecordCache::Record* record;
};

// The records a whole rewrite writes, in the order it writes them.
struct TableText {
    std::vector<KeyedRecord> records;
    // Whether every key is ASCII (postmap may fold other keys alike).
    bool ascii = true;
};

// The records without the earlier ones of a repeated key: "postmap -r"
// keeps the last of them, so the table comes out the same, and postmap need
// not write each key more than once. They come in the order of the calls,
// but a large hash table's records of ASCII keys come in the order the
// table keeps its buckets: a hash table grows by splitting buckets on the
// low bits of the key's hash, so records sorted by those bits, lowest
// first, fill one bucket page after the other, and postmap builds the table
// in about half the time it takes for records in random order, which miss
// its cache. Only the order of the text changes: every key comes once, and
// keys that postmap folds alike keep their order (they hash alike and the
// sort keeps the order of the calls among equal hashes).
TableText tableText(const std::string& tableSpec, const RecordCache::Records& records)
{
    TableText text;
    std::vector<KeyedRecord> all;
    all.reserve(records.size());
    std::uint32_t place = 0;
    for (const RecordCache::Record& record : records)
        all.push_back({reversedBits(tableHash(record.first, text.ascii)), place++, &record});
    // Equal keys hash alike: after the sort they are neighbours among the
    // records of their hash, the last one last.
    std::sort(all.begin(), all.end(), [](const KeyedRecord& a, const KeyedRecord& b) {
        return a.bucketOrder != b.bucketOrder ? a.bucketOrder < b.bucketOrder : a.place < b.place;
    });
    text.records.reserve(all.size());
    std::unordered_set<std::string_view> later;
    for (std::size_t start = 0, end; start < all.size(); start = end) {
        end = start + 1;
        while (end < all.size() && all[end].bucketOrder == all[start].bucketOrder)
            end++;
        if (end - start == 1) {
            text.records.push_back(all[start]);
            continue;
        }
        // Of the records of one hash, each whose key no later one repeats.
        later.clear();
        const std::size_t first = text.records.size();
        for (std::size_t at = end; at-- > start;)
            if (later.insert(all[at].record->first).second)
                text.records.push_back(all[at]);
        std::reverse(text.records.begin() + static_cast<std::ptrdiff_t>(first), text.records.end());
    }
    const bool bucketOrder = text.records.size() >= kOrderedTableRecords && text.ascii &&
                             tableSpec.compare(0, 5, "hash:") == 0;
    if (!bucketOrder)
        std::sort(text.records.begin(), text.records.end(),
                  [](const KeyedRecord& a, const KeyedRecord& b) { return a.place < b.place; });
    return text;
}

// A forward iterator over the records of a table text.
struct TextRecordIterator {
    std::vector<KeyedRecord>::const_iterator at;
    const RecordCache::Record& operator*() const { return *at->record; }
    const RecordCache::Record* operator->() const { return at->record; }
    TextRecordIterator& operator++()
    {
        ++at;
        return *this;
    }
    bool operator==(const TextRecordIterator& other) const { return at == other.at; }
    bool operator!=(const TextRecordIterator& other) const { return at != other.at; }
};

// The removal keys of a table just rewritten that its new records hold,
// compared as postmap compares keys (folded to lower case); all of them
// when a record key or a removal key is not ASCII, since folding beyond
// ASCII can make other keys equal.
RecordCache::Keys heldKeys(const RecordCache::Keys& removals, const TableText& text)
{
    if (!text.ascii)
        return removals;
    std::unordered_multimap<std::uint32_t, const std::string*> byHash;
    byHash.reserve(removals.size());
    for (const std::string& key : removals) {
        bool ascii = true;
        byHash.emplace(reversedBits(tableHash(key, ascii)), &key);
        if (!ascii)
            return removals;
    }
    std::unordered_set<const std::string*> held;
    for (const KeyedRecord& record : text.records) {
        const auto range = byHash.equal_range(record.bucketOrder);
        for (auto key = range.first; key != range.second; ++key)
            if (equalFolded(*key->second, record.record->first))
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
    for (const auto& table : additions) {
        if (incremental) {
            postmapAddIncremental(table.first, table.second.begin(), table.second.end());
            continue;
        }
        const TableText text = tableText(table.first, table.second);
        rewriteTable(table.first, TextRecordIterator{text.records.begin()}, TextRecordIterator{text.records.end()});
        const auto removed = removals.find(table.first);
        if (removed != removals.end())
            held[table.first] = heldKeys(removed->second, text);
    }
    additions.clear();
    for (const auto& table : removals) {
        const auto rewritten = held.find(table.first);
        const Keys& keys = rewritten == held.end() ? table.second : rewritten->second;
        postmapDeleteKeys(table.first, keys.begin(), keys.end());
    }
    removals.clear();
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
