/*
 * Stops a command with an exception on a malformed domain or mailname; domains are converted to
 * ASCII before the check, mailnames are tested as given.
 */
#include "tools/mxadm/NameChecks.h"

#include <stdexcept>

#include "foundation/idn/Idn.h"
#include "foundation/syslib/str_util.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

std::string checkedDomainName(const std::string& domain) {
    std::string ascii = idn::toAscii(domain);
    if (is_valid_domain(ascii.c_str()) == 0)
        throw std::runtime_error(ascii + " - domain has incorrect format.");
    return ascii;
}

// The result refers to the argument itself, so bind it to a reference only while that string
// lives.
const std::string& checkedMailname(const std::string& mailname) {
    if (is_valid_mailname(mailname.c_str()) == 0)
        throw std::runtime_error(mailname + " - local part of mailname has incorrect format.");
    return mailname;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
