/*
 * Renames matching elements in place.
 */
#include "postfix/TableFilters.h"

#include "foundation/names/MailNames.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace database {

bool ReplaceElementFilterRef::operator()(std::string& element) const
{
    // With from "list" (4), "list/" has size 5 and matches; the size test first keeps back() off
    // an empty element.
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
