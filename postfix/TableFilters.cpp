#include "postfix/TableFilters.h"

#include <iostream>

#include "foundation/names/MailNames.h"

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

bool ReplaceElementFilterRef::operator()(std::string& element) const
{
    if (element.size() == from.size() + 1 && element.back() == '/' &&
        names::sameName(element.substr(0, from.size()), from))
        element = to + '/';
    else if (names::sameName(element, from))
        element = to;
    return true;
}

}  // namespace database
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
