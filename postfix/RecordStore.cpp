#include "postfix/RecordStore.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace halvo {
namespace mail {
namespace postfix {

std::uint32_t tableKeyHash(std::string_view key, bool& ascii)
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
    return hash * 16777619u;
}

RecordStore::RecordStore(std::initializer_list<Record> records)
{
    for (const Record& record : records)
        push_back(record);
}

RecordStore::RecordStore(const std::list<Record>& records)
{
    for (const Record& record : records)
        push_back(record);
}

RecordStore::RecordStore(const std::vector<Record>& records)
{
    entries_.reserve(records.size());
    for (const Record& record : records)
        push_back(record);
}

void RecordStore::append(std::string_view key, std::string_view value)
{
    const std::size_t lineSize = key.size() + value.size() + 2;
    if (lineSize > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("record too long for the record store");
    const std::size_t offset = lines_.size();
    lines_.append(key).append(1, ' ').append(value).append(1, '\n');
    entries_.push_back({offset, static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(lineSize),
                        tableKeyHash(key, ascii_)});
}

bool RecordStore::operator==(const RecordStore& other) const
{
    if (entries_.size() != other.entries_.size())
        return false;
    for (std::size_t at = 0; at < entries_.size(); at++)
        if (key(entries_[at]) != other.key(other.entries_[at]) ||
            value(entries_[at]) != other.value(other.entries_[at]))
            return false;
    return true;
}

bool operator==(const std::list<RecordStore::Record>& records, const RecordStore& store)
{
    if (records.size() != store.size())
        return false;
    auto entry = store.entries().begin();
    for (const RecordStore::Record& record : records) {
        if (store.key(*entry) != record.first || store.value(*entry) != record.second)
            return false;
        ++entry;
    }
    return true;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
