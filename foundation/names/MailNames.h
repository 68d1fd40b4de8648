#ifndef HALVO_FOUNDATION_NAMES_MAILNAMES_H
#define HALVO_FOUNDATION_NAMES_MAILNAMES_H

// Mail names: domains and mailnames (local parts), checked and folded by one
// rule for every layer that keys, filters or opens something by them.
//
// Folding: postmap folds the keys of its hash tables to lower case, passwd.db
// and handlers.db store names in lower case, and the directories below the
// mail root are lower-case. A name is therefore compared and stored in its
// folded form: each ASCII capital A to Z becomes its small letter and every
// other byte stays as it is. The process locale plays no part (a locale's
// tolower could map "I" to a byte that is no ASCII letter). The fold is the
// procedural library's str_tolower, applied to the whole string, NULs
// included. Mail addresses that are not our keys (redirect targets, catch-all
// targets) are not folded.
//
// Checks: the command tools take every domain and mailname word through one
// of the checks below before anything changes. A domain is converted to its
// ASCII (IDNA) form, then folded, then checked with is_valid_domain; a
// mailname is folded, then checked with is_valid_mailname. What passes is the
// folded form, which passes the same check again unchanged. Failures are
// exceptions that end a command tool through its fatal report (exit status
// 1): halvo::idn::IdnaError when the ASCII conversion refuses a domain,
// std::runtime_error "<folded name> - domain has incorrect format." and
// std::runtime_error "<folded name> - local part of mailname has incorrect
// format.". A NUL anywhere in a word is refused by the same messages (it
// would cut the name short for the conversion and the validators).
//
// Everything here is pure computation on its arguments: no state, safe from
// any thread.

#include <string>

namespace halvo {
namespace names {

// The folded form of a name.
std::string foldedName(const std::string& name);

// Whether two names are one name once folded.
bool sameName(const std::string& first, const std::string& second);

// The domain in ASCII form, folded and checked.
std::string checkedDomainName(const std::string& domain);

// Each piece of a list separated by commas and blanks (as the library's
// autoresponder lists are) converted, folded and checked on its own; the
// pieces joined with ",". Empty pieces name nothing and are dropped.
// Converting each piece, not the whole text, matters: libidn takes only dots
// as label separators, so "bücher.example,münchen.de" converted whole
// would give the label "xn--example,mnchen-..." and two wrong domains.
//
// `separators` are the characters that part the list: commas and blanks for
// the lists the library splits that way; the DomainKeys routines split at
// commas only (",") -- there a blank stays inside a piece and is refused.
std::string checkedDomainList(const std::string& domains, const char* separators = ", ");

// The mailname folded and checked.
std::string checkedMailname(const std::string& mailname);

// Each piece of a list separated as above folded and checked; the pieces
// joined with ",".
std::string checkedMailnameList(const std::string& mailnames);

// An e-mail address with its domain part in ASCII (idn::emailToAscii), once
// it passes is_valid_email (a valid mailname, an at sign, a valid domain);
// else std::runtime_error "<converted address> - e-mail address has
// incorrect format.". The address is not folded: it is a target, not one of
// our keys, and keeps its spelling. It becomes a table value, where a blank
// would make two recipients.
std::string checkedEmailAddress(const std::string& address);

}  // namespace names
}  // namespace halvo

#endif
