#include "postfix/DomainFilters.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// Whether element ends with the separator followed by domain.
bool endsWithPart(const std::string& element, char separator, const std::string& domain)
{
    if (element.size() < domain.size() + 1)
        return false;
    const std::string::size_type at = element.size() - domain.size();
    return element[at - 1] == separator && element.compare(at, domain.size(), domain) == 0;
}

}  // namespace

bool NotInDomainFilter::operator()(std::string& element) const
{
    const bool inDomain = element == domain || endsWithPart(element, '@', domain) ||
                          (includeSubdomains && endsWithPart(element, '.', domain));
    return !inDomain;
}

bool ReplaceDomainPart::operator()(std::string& element) const
{
    if (element == from) {
        element = to;
    } else if (endsWithPart(element, '@', from) || (includeSubdomains && endsWithPart(element, '.', from))) {
        element.replace(element.size() - from.size(), from.size(), to);
    }
    return true;
}

bool ReplaceDomainPath::operator()(std::string& element) const
{
    if (element == from) {
        element = to;
    } else if (element.size() > from.size() && element[from.size()] == '/' &&
               element.compare(0, from.size(), from) == 0) {
        element.replace(0, from.size(), to);
    }
    return true;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
