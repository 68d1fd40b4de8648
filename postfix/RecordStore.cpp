#include "postfix/RecordStore.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "foundation/syslib/large_buffer.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// Each byte as postmap folds it: A to Z to lower case, every other byte
// unchanged. Every key of a table passes here, and a look-up per byte is
// several times faster than the tests and branches per byte.
struct Folding {
    unsigned char of[256] = {};
    constexpr Folding()
    {
        for (unsigned c = 0; c < 256; c++)
            of[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
};

constexpr Folding kFolding;

}  // namespace

// Berkeley DB's default hash of a hash table's keys, which the order of a
// large table's text reproduces (see RecordCache.h): 32-bit FNV, each byte
// multiplied in before it is mixed, over the key as postmap stores it, the
// NUL at its end included (the last multiplication, the NUL's mix changing
// nothing).
std::uint32_t tableKeyHash(std::string_view key, bool& ascii)
{
    std::uint32_t hash = 0;
    unsigned char bytes = 0;
    for (unsigned char c : key) {
        bytes |= c;
        hash = (hash * 16777619u) ^ kFolding.of[c];
    }
    if (bytes >= 0x80)
        ascii = false;
    return hash * 16777619u;
}

RecordStore::RecordStore(const RecordStore& other)
{
    for (std::size_t at = 0; at < other.entryCount_; at++) {
        const Entry& entry = other.entry(at);
        append(key(entry), value(entry));
    }
}

RecordStore& RecordStore::operator=(RecordStore other) noexcept
{
    swap(other);
    return *this;
}

void RecordStore::swap(RecordStore& other) noexcept
{
    lines_.swap(other.lines_);
    std::swap(lineBytes_, other.lineBytes_);
    std::swap(entryChunks_, other.entryChunks_);
    std::swap(entryCount_, other.entryCount_);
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
    // The chunk of the new entry is made when it is missing, not when the
    // count reaches a chunk's start: after an allocation that threw below,
    // the next record finds the chunk already there and the chunks stay in
    // step with the count.
    const std::size_t chunk = entryCount_ >> kChunkShift;
    if (chunk == entryChunks_.size())
        entryChunks_.push_back(std::unique_ptr<Entry[]>(new Entry[kChunkMask + 1]));
    char* const line = lines_.room(lineSize);
    if (!key.empty())
        std::memcpy(line, key.data(), key.size());
    line[key.size()] = ' ';
    if (!value.empty())
        std::memcpy(line + key.size() + 1, value.data(), value.size());
    line[lineSize - 1] = '\n';
    entryChunks_[chunk][entryCount_ & kChunkMask] = {line, static_cast<std::uint32_t>(key.size()),
                                                     static_cast<std::uint32_t>(lineSize)};
    entryCount_++;
    lineBytes_ += lineSize;
}

bool RecordStore::operator==(const RecordStore& other) const
{
    if (entryCount_ != other.entryCount_)
        return false;
    for (std::size_t at = 0; at < entryCount_; at++)
        if (key(entry(at)) != key(other.entry(at)) || value(entry(at)) != value(other.entry(at)))
            return false;
    return true;
}

bool operator==(const std::list<RecordStore::Record>& records, const RecordStore& store)
{
    if (records.size() != store.size())
        return false;
    std::size_t at = 0;
    for (const RecordStore::Record& record : records) {
        const RecordStore::Entry& entry = store.entry(at++);
        if (RecordStore::key(entry) != record.first || RecordStore::value(entry) != record.second)
            return false;
    }
    return true;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
