#include "postfix/RecordStore.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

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

static_assert(std::is_trivially_copyable<RecordStore::Entry>::value, "entries move by realloc");

namespace {

// Grows a block by realloc to hold at least needed items, doubling it.
template <class Item>
void grow(Item*& block, std::size_t& capacity, std::size_t needed)
{
    if (needed <= capacity)
        return;
    std::size_t wanted = capacity < 256 ? 256 : capacity;
    while (wanted < needed)
        wanted *= 2;
    if (wanted > std::numeric_limits<std::size_t>::max() / sizeof(Item))
        throw std::bad_alloc();
    void* const grown = std::realloc(block, wanted * sizeof(Item));
    if (grown == nullptr)
        throw std::bad_alloc();
    block = static_cast<Item*>(grown);
    capacity = wanted;
}

}  // namespace

RecordStore::RecordStore(const RecordStore& other) : ascii_(other.ascii_)
{
    grow(lines_, lineCapacity_, other.lineBytes_);
    grow(entries_, entryCapacity_, other.entryCount_);
    if (other.lineBytes_ != 0)
        std::memcpy(lines_, other.lines_, other.lineBytes_);
    if (other.entryCount_ != 0)
        std::memcpy(entries_, other.entries_, other.entryCount_ * sizeof(Entry));
    lineBytes_ = other.lineBytes_;
    entryCount_ = other.entryCount_;
}

RecordStore::RecordStore(RecordStore&& other) noexcept
{
    swap(other);
}

RecordStore& RecordStore::operator=(RecordStore other) noexcept
{
    swap(other);
    return *this;
}

RecordStore::~RecordStore()
{
    std::free(lines_);
    std::free(entries_);
}

void RecordStore::swap(RecordStore& other) noexcept
{
    std::swap(lines_, other.lines_);
    std::swap(lineBytes_, other.lineBytes_);
    std::swap(lineCapacity_, other.lineCapacity_);
    std::swap(entries_, other.entries_);
    std::swap(entryCount_, other.entryCount_);
    std::swap(entryCapacity_, other.entryCapacity_);
    std::swap(ascii_, other.ascii_);
}

void RecordStore::reserveFor(std::size_t bytes)
{
    grow(lines_, lineCapacity_, lineBytes_ + bytes);
    grow(entries_, entryCapacity_, entryCount_ + 1);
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
    for (const Record& record : records)
        push_back(record);
}

void RecordStore::append(std::string_view key, std::string_view value)
{
    const std::size_t lineSize = key.size() + value.size() + 2;
    if (lineSize > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("record too long for the record store");
    reserveFor(lineSize);
    char* const line = lines_ + lineBytes_;
    if (!key.empty())
        std::memcpy(line, key.data(), key.size());
    line[key.size()] = ' ';
    if (!value.empty())
        std::memcpy(line + key.size() + 1, value.data(), value.size());
    line[lineSize - 1] = '\n';
    entries_[entryCount_++] = {lineBytes_, static_cast<std::uint32_t>(key.size()),
                               static_cast<std::uint32_t>(lineSize), tableKeyHash(key, ascii_)};
    lineBytes_ += lineSize;
}

bool RecordStore::operator==(const RecordStore& other) const
{
    if (entryCount_ != other.entryCount_)
        return false;
    for (std::size_t at = 0; at < entryCount_; at++)
        if (key(entries_[at]) != other.key(other.entries_[at]) ||
            value(entries_[at]) != other.value(other.entries_[at]))
            return false;
    return true;
}

bool operator==(const std::list<RecordStore::Record>& records, const RecordStore& store)
{
    if (records.size() != store.size())
        return false;
    const RecordStore::Entry* entry = store.entriesBegin();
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
