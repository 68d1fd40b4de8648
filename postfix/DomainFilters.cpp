/*
 * Decides or rewrites one table element at a time by its domain or leading directory. The return
 * value tells whether the element is kept: the dropping filter answers false for a match, while
 * the two replacing ones edit the element in place and return true.
 */
#include "postfix/DomainFilters.h"

#include "foundation/names/MailNames.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// Whether element ends with the separator followed by domain, in any case.
bool endsWithPart(const std::string& element, char separator, const std::string& domain)
{
    if (element.size() < domain.size() + 1)
        return false;
    const std::string::size_type at = element.size() - domain.size();
    return element[at - 1] == separator && names::sameName(element.substr(at), domain);
}

}  // namespace

bool NotInDomainFilter::operator()(std::string& element) const
{
    const bool inDomain = names::sameName(element, domain) || endsWithPart(element, '@', domain) ||
                          (includeSubdomains && endsWithPart(element, '.', domain));
    return !inDomain;
}

bool ReplaceDomainPart::operator()(std::string& element) const
{
    if (names::sameName(element, from)) {
        element = to;
    } else if (endsWithPart(element, '@', from) || (includeSubdomains && endsWithPart(element, '.', from))) {
        // Only the matched tail is replaced, so the local part or subdomain and its separator
        // stay.
        element.replace(element.size() - from.size(), from.size(), to);
    }
    return true;
}

bool ReplaceDomainPath::operator()(std::string& element) const
{
    // The slash test keeps sibling directories apart: with from "/var/a", "/var/ab" is left alone.
    if (names::sameName(element, from)) {
        element = to;
    } else if (element.size() > from.size() && element[from.size()] == '/' &&
               names::sameName(element.substr(0, from.size()), from)) {
        element.replace(0, from.size(), to);
    }
    return true;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
