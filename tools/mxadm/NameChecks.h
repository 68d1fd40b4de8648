#ifndef HALVO_TOOLS_MXADM_NAMECHECKS_H
#define HALVO_TOOLS_MXADM_NAMECHECKS_H

// The checks a command runs on the domains and mailnames of its options
// before it changes anything. The names end up in directory paths, .qmail
// files, postmap input and SQL parameters, so a name such as "../x" or one
// holding a blank or a line feed must never get that far. A failed check
// throws std::runtime_error, which ends the run with the "Fatal error: " line
// and exit status 1.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The ASCII form of the domain (idn::toAscii, no change of case), when it
// passes is_valid_domain; else std::runtime_error "<ASCII form> - domain has
// incorrect format.". A name that does not convert throws
// halvo::idn::IdnaError.
std::string checkedDomainName(const std::string& domain);

// The mailname as it is, when it passes is_valid_mailname; else
// std::runtime_error "<mailname> - local part of mailname has incorrect
// format.".
const std::string& checkedMailname(const std::string& mailname);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
