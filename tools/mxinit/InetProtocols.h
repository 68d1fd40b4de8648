#ifndef HALVO_TOOLS_MXINIT_INETPROTOCOLS_H
#define HALVO_TOOLS_MXINIT_INETPROTOCOLS_H

// The value of inet_protocols for this host. A protocol counts as available
// unless a probe socket of its family (SOCK_STREAM) is refused with
// EAFNOSUPPORT; any other failure of the probe leaves it available, and a
// probe socket that opens is closed at once. IPv6 is not probed at all, and
// counts as unavailable, when the panel configuration disables it
// (ipv6_disabled). A refused probe writes "skip IPv6 configuring - not
// supported by OS" (or "skip IPv4 ...") and a line feed to std::clog,
// whatever the progress switch.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {

// "all" for both or neither available, else "ipv6" or "ipv4".
std::string detectInetProtocols();

// Whether /etc/oxa/oxa.conf gives IPv6_DISABLED the value "true" in any
// case.
bool ipv6_disabled();

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
