/*
 * Copies a batch's records out of its shared buffer into separate strings.
 */
#include "postfix/RecordBatch.h"

namespace halvo {
namespace mail {
namespace postfix {

std::vector<RecordBatch::Record> RecordBatch::records() const
{
    std::vector<Record> records;
    records.reserve(spans_.size());
    // key() and value() only view the buffer; these copies outlast a later add() or clear().
    for (std::size_t at = 0; at < spans_.size(); at++)
        records.emplace_back(std::string(key(at)), std::string(value(at)));
    return records;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
