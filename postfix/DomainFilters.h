#ifndef HALVO_POSTFIX_DOMAINFILTERS_H
#define HALVO_POSTFIX_DOMAINFILTERS_H

// Element filters (TableFilters.h) for the domain operations of the mail
// entities: dropping a domain's elements and moving them to another domain or
// directory. Names are compared in their folded form (names::sameName):
// postmap folds the keys it stores, so "Info@Example.COM" is the key
// info@example.com, and a value spelt in capitals names the same address.
// The text put in place of a matched part is written as given.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {

// Drops an element that lies in the domain: equal to it, ending with "@"
// and the domain, or (with includeSubdomains) ending with "." and the
// domain. Keeps every other element unchanged.
struct NotInDomainFilter {
    NotInDomainFilter(const std::string& domainName, bool subdomains)
        : domain(domainName), includeSubdomains(subdomains) {}

    bool operator()(std::string& element) const;

    std::string domain;
    bool includeSubdomains;
};

// Moves an element to another domain: an element equal to `from` becomes
// `to`; a trailing "@" and `from` (with includeSubdomains also a trailing "."
// and `from`) has that `from` replaced by `to`. Keeps every element. Both
// strings belong to the caller and must outlive the filter.
struct ReplaceDomainPart {
    ReplaceDomainPart(const std::string& fromDomain, const std::string& toDomain, bool subdomains)
        : from(fromDomain), to(toDomain), includeSubdomains(subdomains) {}
    // A temporary would be gone before the filter runs.
    ReplaceDomainPart(std::string&&, const std::string&, bool) = delete;
    ReplaceDomainPart(const std::string&, std::string&&, bool) = delete;
    ReplaceDomainPart(std::string&&, std::string&&, bool) = delete;

    bool operator()(std::string& element) const;

    const std::string& from;
    const std::string& to;
    bool includeSubdomains;
};

// Moves a path to another leading directory: an element equal to `from`, or
// beginning with `from` and a slash, has that leading `from` replaced by
// `to`. Keeps every element. Both strings belong to the caller.
struct ReplaceDomainPath {
    ReplaceDomainPath(const std::string& fromDirectory, const std::string& toDirectory)
        : from(fromDirectory), to(toDirectory) {}
    // A temporary would be gone before the filter runs.
    ReplaceDomainPath(std::string&&, const std::string&) = delete;
    ReplaceDomainPath(const std::string&, std::string&&) = delete;
    ReplaceDomainPath(std::string&&, std::string&&) = delete;

    bool operator()(std::string& element) const;

    const std::string& from;
    const std::string& to;
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
