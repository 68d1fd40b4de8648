#ifndef HALVO_TOOLS_MXADM_OPTIONS_NAMECHECKS_H
#define HALVO_TOOLS_MXADM_OPTIONS_NAMECHECKS_H

// The checks a command applies to the domain and mailname words it is given
// before it changes anything. These names become directory names, .qmail
// paths, table keys and passwd.db or handlers.db rows, so a name such as
// "../x", or one holding a blank or a line feed, must never get past them.
//
// Failures are exceptions that end the run through the program's fatal
// report (exit status 1): halvo::idn::IdnaError when the ASCII conversion
// refuses a domain, std::runtime_error "<name> - domain has incorrect
// format." for a converted domain that is_valid_domain refuses, and
// std::runtime_error "<name> - local part of mailname has incorrect format."
// for a mailname that is_valid_mailname refuses. The names are not
// lower-cased here: the library does that where it matters.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The ASCII (IDNA) form of the domain, checked.
std::string checkedDomainName(const std::string& domain);

// Each piece of a list separated by commas and spaces (as the library's
// autoresponder lists are) converted on its own and checked; the converted
// pieces joined with ",". Empty pieces name nothing and are dropped.
// Converting each piece, not the whole text, matters: libidn takes only dots
// as label separators, so "bücher.example,münchen.de" converted whole
// would give the label "xn--example,mnchen-..." and two wrong domains.
//
// `separators` are the characters that part the list: commas and blanks for
// the lists the library splits that way; the DomainKeys routines split at
// commas only (",") -- there a blank stays inside a piece and is refused.
std::string checkedDomainList(const std::string& domains, const char* separators = ", ");

// The mailname (a local part) unchanged, once checked.
const std::string& checkedMailname(const std::string& mailname);

// Each piece of a list separated as above checked; the pieces joined with
// ",".
std::string checkedMailnameList(const std::string& mailnames);

// An e-mail address with its domain part in ASCII (idn::emailToAscii), once
// it passes is_valid_email (a valid mailname, an at sign, a valid domain);
// else std::runtime_error "<converted address> - e-mail address has
// incorrect format.". It becomes a table value, where a blank would make two
// recipients.
std::string checkedEmailAddress(const std::string& address);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
