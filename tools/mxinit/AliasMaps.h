#ifndef HALVO_TOOLS_MXINIT_ALIASMAPS_H
#define HALVO_TOOLS_MXINIT_ALIASMAPS_H

// The system alias maps that main.cf names (alias_maps, alias_database),
// indexed with postalias before Postfix starts, so that each one exists.
// An entry "type:path" (or a bare path, of default_database_type) of an
// indexed type (hash, btree, dbm, sdbm, cdb, compared exactly) gets its text
// file made empty when missing and is rebuilt by "/usr/sbin/postalias" run
// directly with the entry split on blanks as its arguments; entries of other
// types (nis, ldap, proxy, ...) and the panel's own alias table
// hash:/var/spool/postfix/halvo/aliases, which postmap builds, are left
// alone.
//
// Failures: a postalias run that ends by a signal or with a non-zero status
// raises halvo::SystemError "unable to re-index system alias map" (with the
// errno of that moment); a postconf failure while reading the parameter
// raises PostfixConfigurationError; failures to start postalias are those
// of process::Pipe. A text file that cannot be made is not reported
// (postalias then fails on it).

#include <string>
#include <vector>

namespace halvo {
namespace mail {
namespace postfix {

class AliasMapChecker {
public:
    explicit AliasMapChecker(const std::string& defaultType);

    // Re-indexes the entry when its type asks for it; always true.
    bool checkEntry(const std::string& entry);

private:
    std::string defaultType_;
    std::vector<std::string> indexedTypes_;
};

// Hands every non-empty entry of the parameter (split on ",", trimmed) to
// the checker, in order; the parameter is not rewritten. An empty value does
// nothing. mainCf names main.cf, which is only read.
void reindexAliasMaps(const std::string& mainCf, const std::string& name, AliasMapChecker& checker);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
