#include "tools/common/features/SddTransportSupport.h"

#include <cctype>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "foundation/process/ExecCmd.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

// The first version with the sender-dependent default transport.
const unsigned long kSince[] = {2, 7};

// The number of the part's leading digits; a number too long for the type
// stays at its largest value, which is larger than any version part.
unsigned long leadingNumber(const std::string& part)
{
    unsigned long number = 0;
    for (char c : part) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        const unsigned long digit = static_cast<unsigned long>(c - '0');
        if (number > (static_cast<unsigned long>(-1) - digit) / 10)
            return static_cast<unsigned long>(-1);
        number = number * 10 + digit;
    }
    return number;
}

}  // namespace

bool versionSupportsSddTransportMaps(const std::string& version)
{
    std::vector<std::string> parts;
    boost::split(parts, version, boost::is_any_of("."));
    for (std::size_t i = 0; i < sizeof kSince / sizeof kSince[0]; ++i) {
        const unsigned long part = i < parts.size() ? leadingNumber(parts[i]) : 0;
        if (part != kSince[i])
            return part > kSince[i];
    }
    return true;
}

bool postfixSupportsSddTransportMaps()
{
    halvo::ExecCmd postconf("/usr/sbin/postconf");
    postconf.addArgument("-d").addArgument("-h").addArgument("mail_version");
    postconf.runAndCheck();
    return versionSupportsSddTransportMaps(postconf.stdoutText());
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
