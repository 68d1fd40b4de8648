// The cut of a record line (TableFilters.h), in a unit of its own: a filter
// that compares no names links it without the name folding.
#include "postfix/TableFilters.h"

#include <iostream>

namespace halvo {
namespace mail {
namespace postfix {
namespace database {

namespace {

const char kBlanks[] = " \t";

}  // namespace

namespace detail {

bool splitRecordLine(const std::string& line, std::string& key, std::string& value, bool& hasValue)
{
    const std::string::size_type blank = line.find_first_of(kBlanks);
    if (blank == std::string::npos) {
        std::clog << "invalid key/value '" << line << "'" << std::endl;
        return false;
    }
    key.assign(line, 0, blank);
    const std::string::size_type first = line.find_first_not_of(kBlanks, blank);
    hasValue = first != std::string::npos;
    if (hasValue) {
        const std::string::size_type last = line.find_last_not_of(kBlanks);
        value.assign(line, first, last - first + 1);
    } else {
        value.clear();
    }
    return true;
}

}  // namespace detail

}  // namespace database
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
