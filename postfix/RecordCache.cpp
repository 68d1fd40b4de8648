#include "postfix/RecordCache.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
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

// The records without the earlier ones of a repeated key: "postmap -r"
// keeps the last of them, so the table comes out the same, and postmap need
// not write each key more than once.
std::vector<const RecordCache::Record*> lastOfEachKey(const RecordCache::Records& records)
{
    std::vector<const RecordCache::Record*> kept;
    kept.reserve(records.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(records.size());
    for (auto record = records.rbegin(); record != records.rend(); ++record)
        if (seen.insert(record->first).second)
            kept.push_back(&*record);
    return std::vector<const RecordCache::Record*>(kept.rbegin(), kept.rend());
}

// A forward iterator over record pointers that reads as the records.
struct RecordPointerIterator {
    std::vector<const RecordCache::Record*>::const_iterator at;
    const RecordCache::Record& operator*() const { return **at; }
    const RecordCache::Record* operator->() const { return *at; }
    RecordPointerIterator& operator++()
    {
        ++at;
        return *this;
    }
    bool operator==(const RecordPointerIterator& other) const { return at == other.at; }
    bool operator!=(const RecordPointerIterator& other) const { return at != other.at; }
};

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

bool asciiText(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

std::string asciiFolded(const std::string& text)
{
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// The removal keys of a table, folded as postmap compares keys (to lower
// case), and whether a key of the table's new records matched each.
struct HeldKeys {
    bool usable = true;
    std::map<std::string, bool> folded;
};

// Marks the removal keys that the records of a table rewritten whole hold;
// unusable when a record key or a removal key is not ASCII, since folding
// beyond ASCII can make other keys equal.
void markHeldKeys(const RecordCache::Keys& removals, const std::vector<const RecordCache::Record*>& records,
                  HeldKeys& held)
{
    for (const std::string& key : removals) {
        if (!asciiText(key)) {
            held.usable = false;
            return;
        }
        held.folded.emplace(asciiFolded(key), false);
    }
    std::string folded;
    for (const RecordCache::Record* record : records) {
        folded = record->first;
        for (char& c : folded) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                held.usable = false;
                return;
            }
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        const auto found = held.folded.find(folded);
        if (found != held.folded.end())
            found->second = true;
    }
}

// Berkeley DB's hash function for a key (the 32-bit FNV form that hash
// tables use when none is given), taken over the key as postmap folds it.
std::uint32_t tableHash(const std::string& key)
{
    std::uint32_t hash = 0;
    for (unsigned char c : key) {
        if (c >= 'A' && c <= 'Z')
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

// Tables of fewer records fit postmap's database cache whatever their
// order; their text keeps the order of the calls.
const std::size_t kOrderedTableRecords = 65536;

// Orders the records of a large hash table as the table keeps its buckets:
// a hash table grows by splitting buckets on the low bits of the key's hash,
// so records sorted by those bits, lowest first, fill one bucket page after
// the other, and postmap builds the table in about half the time it takes
// for records in random order, which miss its cache. Only the order of the
// text changes: every
// key comes once, and keys that postmap folds alike keep their order (they
// hash alike and the sort is stable); a key beyond ASCII, which postmap may
// fold otherwise, leaves the records as they are.
void orderForHashTable(const std::string& tableSpec, std::vector<const RecordCache::Record*>& records)
{
    if (records.size() < kOrderedTableRecords || tableSpec.compare(0, 5, "hash:") != 0)
        return;
    std::vector<std::pair<std::uint32_t, const RecordCache::Record*>> order;
    order.reserve(records.size());
    for (const RecordCache::Record* record : records) {
        if (!asciiText(record->first))
            return;
        order.emplace_back(reversedBits(tableHash(record->first)), record);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t index = 0; index < order.size(); index++)
        records[index] = order[index].second;
}

}  // namespace

void RecordCache::flush()
{
    // A removal from a table rewritten in this flush of a key that the new
    // table does not hold would find nothing: it needs no postmap run.
    std::map<std::string, HeldKeys> written;
    for (const auto& table : additions) {
        if (incremental)
            postmapAddIncremental(table.first, table.second.begin(), table.second.end());
        else {
            std::vector<const Record*> records = lastOfEachKey(table.second);
            orderForHashTable(table.first, records);
            rewriteTable(table.first, RecordPointerIterator{records.begin()}, RecordPointerIterator{records.end()});
            const auto removed = removals.find(table.first);
            if (removed != removals.end())
                markHeldKeys(removed->second, records, written[table.first]);
        }
    }
    additions.clear();
    for (const auto& table : removals) {
        const auto rewritten = written.find(table.first);
        if (rewritten == written.end() || !rewritten->second.usable) {
            postmapDeleteKeys(table.first, table.second.begin(), table.second.end());
            continue;
        }
        Keys held;
        for (const std::string& key : table.second)
            if (rewritten->second.folded.at(asciiFolded(key)))
                held.push_back(key);
        postmapDeleteKeys(table.first, held.begin(), held.end());
    }
    removals.clear();
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
