/*
 * Finds out which IP families the kernel offers and turns the answer into a value for
 * inet_protocols. detectInetProtocols asks ipv6_disabled first, so a configured switch-off spares
 * the IPv6 probe and its skip line.
 */
#include "tools/mxinit/InetProtocols.h"

#include <errno.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "foundation/syslib/config.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// false only when the family is refused as not supported.
bool familySupported(int family, const char* skipLine)
{
    const int probe = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        ::close(probe);
        return true;
    }
    // Another error, such as EMFILE when the process has no descriptors left, says nothing about
    // the family, so it must not switch the protocol off.
    if (errno != EAFNOSUPPORT)
        return true;
    std::clog << skipLine << std::endl;
    return false;
}

}  // namespace

bool ipv6_disabled()
{
    const char* value = conf_lookup("IPv6_DISABLED");
    return value != nullptr && ::strcasecmp(value, "true") == 0;
}

std::string detectInetProtocols()
{
    const bool ipv6 = !ipv6_disabled() && familySupported(AF_INET6, "skip IPv6 configuring - not supported by OS");
    const bool ipv4 = familySupported(AF_INET, "skip IPv4 configuring - not supported by OS");
    if (ipv6 && !ipv4)
        return "ipv6";
    if (ipv4 && !ipv6)
        return "ipv4";
    return "all";
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
