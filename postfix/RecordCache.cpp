#include "postfix/RecordCache.h"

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
            const std::vector<const Record*> records = lastOfEachKey(table.second);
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
