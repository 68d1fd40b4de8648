#include "postfix/RecordCache.h"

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

void RecordCache::flush()
{
    for (const auto& table : additions) {
        if (incremental)
            postmapAddIncremental(table.first, table.second.begin(), table.second.end());
        else {
            const std::vector<const Record*> records = lastOfEachKey(table.second);
            rewriteTable(table.first, RecordPointerIterator{records.begin()}, RecordPointerIterator{records.end()});
        }
    }
    additions.clear();
    for (const auto& table : removals)
        postmapDeleteKeys(table.first, table.second.begin(), table.second.end());
    removals.clear();
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
