#ifndef HALVO_TOOLS_SPLIT_OPTIONS_MAILDBLISTTYPES_H
#define HALVO_TOOLS_SPLIT_OPTIONS_MAILDBLISTTYPES_H

// Option value types of the session mail data given on the command line
// ("--domain-aliases", "--mail-addresses"). They only split their words; the
// names are taken as written (no folding, no check) and checked where the
// session mail data is built from them.

#include <map>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The domain aliases of one occurrence of one word, split at blanks, TABs
// and commas, a run of them counting as one separator: a separator at the
// very beginning or end gives an empty first or last alias; an empty word
// is an empty list. A repeated option is the option library's error.
struct MailDbDomainAliasesList {
    std::vector<std::string> value;
};

// Mailnames with their aliases. Each word is split into groups at ";" (a
// run counting as one), each group at blanks, TABs and commas (likewise):
// the first element is the mailname, the rest its aliases, which replace
// those an earlier group or occurrence gave the same mailname. Empty groups
// add nothing. The option may be repeated; every occurrence adds to the map.
struct MailDbMailAddressesList {
    std::map<std::string, std::vector<std::string>> value;
};

// The option library's validators, found by argument-dependent lookup.
void validate(boost::any& held, const std::vector<std::string>& words, MailDbDomainAliasesList*,
              int);
void validate(boost::any& held, const std::vector<std::string>& words, MailDbMailAddressesList*,
              int);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
