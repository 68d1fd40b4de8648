#ifndef HALVO_TOOLS_MXADM_COMMON_CHECKEDNAMES_H
#define HALVO_TOOLS_MXADM_COMMON_CHECKEDNAMES_H

// The names a command takes from its command line, in the ASCII form the
// library works with, checked before the command changes anything. These
// names become directory names, DomainKeys paths, lookup-table keys and
// values: a name such as "../x", or one holding a blank or a line feed, must
// never reach them.
//
// Each function converts with idn::toAscii (the address: idn::emailToAscii)
// and then checks the result with the validators of str_util.h; no case is
// changed. A name the IDN library refuses raises its halvo::idn::IdnaError; a
// converted name that fails the check raises std::runtime_error with the
// converted text followed by the reason below. Commands let both end the run
// (the "Fatal error: " report and exit status 1).

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// One domain name: is_valid_domain, else "<name> - domain has incorrect
// format.".
std::string asciiDomainName(const std::string& name);

// A comma-separated list of domain names, converted as one text; every
// non-empty piece must pass is_valid_domain (the first one that does not is
// named in the message as above), and a list without any piece is refused
// as an empty name. The whole converted text is returned, commas kept.
std::string asciiDomainList(const std::string& list);

// An e-mail address: is_valid_email (a valid mailname, an at sign, a valid
// domain), else "<address> - e-mail address has incorrect format.".
std::string asciiEmailAddress(const std::string& address);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
