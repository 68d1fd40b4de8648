#include "tools/common/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

// Whether `word` is one of the ", "-separated words of `name`.
bool nameHasWord(const std::string& name, const std::string& word) {
    const std::string separator = ", ";
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = name.find(separator, start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start,
                         word) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + separator.size();
    }
}

}  // namespace

const CommandRow* CommandTable::find(const std::string& word) const {
    for (const CommandRow& row : *this) {
        if (nameHasWord(row.name, word))
            return &row;
    }
    return nullptr;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
