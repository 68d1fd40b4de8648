/*
 * Converts domain names, domain lists and e-mail addresses to ASCII first and validates the
 * converted text, so a caller holds a result only when the check passed.
 */
#include "tools/mxadm/common/CheckedNames.h"

#include <stdexcept>

#include "foundation/idn/Idn.h"
#include "foundation/syslib/str_util.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

void checkDomain(const std::string& ascii) {
    if (is_valid_domain(ascii.c_str()) != 1)
        throw std::runtime_error(ascii + " - domain has incorrect format.");
}

}  // namespace

std::string asciiDomainName(const std::string& name) {
    std::string ascii = idn::toAscii(name);
    checkDomain(ascii);
    return ascii;
}

std::string asciiDomainList(const std::string& list) {
    std::string ascii = idn::toAscii(list);
    bool anyPiece = false;
    std::string::size_type start = 0;
    // For "a.org,,b.org" the pieces start at 0, 6 and 7, and the empty middle one is skipped. The
    // last ends at the size, 12, which moves start to 13 and ends the loop.
    while (start <= ascii.size()) {
        std::string::size_type end = ascii.find(',', start);
        if (end == std::string::npos)
            end = ascii.size();
        if (end > start) {
            checkDomain(ascii.substr(start, end - start));
            anyPiece = true;
        }
        start = end + 1;
    }
    // Without this, a list of commas alone would be returned without a single check.
    if (!anyPiece)
        checkDomain(std::string());
    return ascii;
}

std::string asciiEmailAddress(const std::string& address) {
    std::string ascii = idn::emailToAscii(address);
    if (is_valid_email(ascii.c_str()) != 1)
        throw std::runtime_error(ascii + " - e-mail address has incorrect format.");
    return ascii;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
