#ifndef HALVO_POSTFIX_RECORDSTORE_H
#define HALVO_POSTFIX_RECORDSTORE_H

// The records a batch collects for one table, in the order they were
// given: each record's line of table text ("key value\n") lies in one arena
// of bytes, so that the flush hashes (tableKeyHash), orders, thins out and
// writes the records without copying them again. Reading a record gives a
// (key, value) pair of strings; two stores are equal when they hold the
// same records in the same order. The store takes the records as they are:
// the caller checks them against the record-line form first.
//
// The arena is a row of blocks that never move once made, and the entries
// lie in fixed chunks: a store grows without copying what it holds, and a
// restore's batch of some hundred thousand records touches each of its pages
// once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/syslib/large_buffer.h"

namespace halvo {
namespace mail {
namespace postfix {

// The hash that Berkeley DB gives a key of a hash table when none is named
// (the 32-bit FNV form), taken over the key as postmap stores it: folded to
// lower case and followed by a NUL. ascii is cleared when the key has a
// byte beyond ASCII.
std::uint32_t tableKeyHash(std::string_view key, bool& ascii);

class RecordStore {
public:
    typedef std::pair<std::string, std::string> Record;

    // A record's line in the arena.
    struct Entry {
        const char* line;
        std::uint32_t keySize;
        std::uint32_t lineSize;
    };

    class const_iterator {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef Record value_type;
        typedef std::ptrdiff_t difference_type;
        typedef Record reference;
        // Holds the record that operator-> reaches.
        struct pointer {
            Record record;
            const Record* operator->() const { return &record; }
        };

        const_iterator() = default;
        const_iterator(const RecordStore* store, std::size_t at) : store_(store), at_(at) {}

        Record operator*() const { return store_->record(at_); }
        pointer operator->() const { return pointer{store_->record(at_)}; }
        const_iterator& operator++()
        {
            ++at_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        const RecordStore* store_ = nullptr;
        std::size_t at_ = 0;
    };
    typedef const_iterator iterator;
    typedef Record value_type;
    typedef std::size_t size_type;

    RecordStore() = default;
    RecordStore(const RecordStore& other);
    // The store moved from is left empty.
    RecordStore(RecordStore&& other) noexcept { swap(other); }
    RecordStore& operator=(RecordStore other) noexcept;
    ~RecordStore() = default;
    RecordStore(std::initializer_list<Record> records);
    RecordStore(const std::list<Record>& records);
    RecordStore(const std::vector<Record>& records);

    void push_back(const Record& record) { append(record.first, record.second); }
    void append(std::string_view key, std::string_view value);

    std::size_t size() const { return entryCount_; }
    bool empty() const { return entryCount_ == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, entryCount_); }

    Record record(std::size_t at) const
    {
        return Record(std::string(key(entry(at))), std::string(value(entry(at))));
    }
    const Entry& entry(std::size_t at) const { return entryChunks_[at >> kChunkShift][at & kChunkMask]; }
    static std::string_view key(const Entry& entry) { return std::string_view(entry.line, entry.keySize); }
    static std::string_view value(const Entry& entry)
    {
        return std::string_view(entry.line + entry.keySize + 1, entry.lineSize - entry.keySize - 2);
    }
    static std::string_view line(const Entry& entry) { return std::string_view(entry.line, entry.lineSize); }
    // The bytes of every line, one after the other.
    std::size_t textSize() const { return lineBytes_; }

    bool operator==(const RecordStore& other) const;
    bool operator!=(const RecordStore& other) const { return !(*this == other); }

    void swap(RecordStore& other) noexcept;

    // Gives back the memory of the lines that holds no record yet: the
    // next huge page kept ready, the pages past the last line. Records may
    // still be appended.
    void trim() noexcept { lines_.trim(); }

private:
    static const unsigned kChunkShift = 14;
    static const std::size_t kChunkMask = (std::size_t(1) << kChunkShift) - 1;
    // The first block of the lines; the later ones are huge pages.
    static const std::size_t kBlockSize = 1 << 20;

    halvo::LargeBlocks lines_{kBlockSize};
    std::size_t lineBytes_ = 0;
    std::vector<std::unique_ptr<Entry[]>> entryChunks_;
    std::size_t entryCount_ = 0;
};

bool operator==(const std::list<RecordStore::Record>& records, const RecordStore& store);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
