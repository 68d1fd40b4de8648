#include "postfix/RecordCache.h"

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

void RecordCache::flush()
{
    for (const auto& table : additions) {
        if (incremental)
            postmapAddIncremental(table.first, table.second.begin(), table.second.end());
        else
            rewriteTable(table.first, table.second.begin(), table.second.end());
    }
    additions.clear();
    for (const auto& table : removals)
        postmapDeleteKeys(table.first, table.second.begin(), table.second.end());
    removals.clear();
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
