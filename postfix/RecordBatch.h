#ifndef HALVO_POSTFIX_RECORDBATCH_H
#define HALVO_POSTFIX_RECORDBATCH_H

// The records one call hands to a RecordCache (RecordCache::addRecordBatch),
// composed in one buffer: each record's key is followed by its value, and a
// record is three numbers beside the buffer. A restore composes some
// hundred thousand such batches; building them takes a few allocations per
// batch where a list of string pairs takes two per record and frees them
// again. The batch takes the records as they are: the cache checks them
// against the record-line form (TableText.h) when it is handed the batch.
// clear() empties the batch and keeps its room for the next one.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo {
namespace mail {
namespace postfix {

class RecordBatch {
public:
    typedef std::pair<std::string, std::string> Record;

    // Room for an entity's usual batch (a few records of some 50 bytes), so
    // that it is made in one step instead of growing several times.
    RecordBatch()
    {
        text_.reserve(kUsualText);
        spans_.reserve(kUsualRecords);
    }

    void add(std::string_view key, std::string_view value)
    {
        const std::size_t keyAt = text_.size();
        text_.append(key).append(value);
        spans_.push_back({keyAt, key.size(), value.size()});
    }

    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    std::string_view key(std::size_t at) const
    {
        return std::string_view(text_.data() + spans_[at].keyAt, spans_[at].keySize);
    }
    std::string_view value(std::size_t at) const
    {
        return std::string_view(text_.data() + spans_[at].keyAt + spans_[at].keySize, spans_[at].valueSize);
    }

    // Leaves out every record for which refused(key, value) is true, and
    // keeps the order of the others.
    template <class Refused>
    void dropIf(Refused refused)
    {
        std::size_t kept = 0;
        for (std::size_t at = 0; at < spans_.size(); at++)
            if (!refused(key(at), value(at)))
                spans_[kept++] = spans_[at];
        spans_.resize(kept);
    }

    void clear()
    {
        text_.clear();
        spans_.clear();
    }

    // The records as pairs of strings, in order.
    std::vector<Record> records() const;

private:
    static const std::size_t kUsualText = 256;
    static const std::size_t kUsualRecords = 8;

    struct Span {
        std::size_t keyAt;
        std::size_t keySize;
        std::size_t valueSize;
    };

    std::string text_;
    std::vector<Span> spans_;
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
