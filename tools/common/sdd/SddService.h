#ifndef HALVO_TOOLS_COMMON_SDD_SDDSERVICE_H
#define HALVO_TOOLS_COMMON_SDD_SDDSERVICE_H

// The per-address smtp client services of the sender-dependent transport: for
// each pair of outgoing addresses (an IPv4 address, an IPv6 address, or both)
// one unix service of master.cf that binds Postfix's smtp client to them.
//
// An address becomes master.cf words and part of a service name, so every
// address that reaches a service is first read as an address of its family
// (inet_pton); an empty text stands for "no address of that family". Any
// other text is refused with PostfixConfigurationError before anything is
// changed: a blank or a line feed in it could otherwise add words or a whole
// service that runs a command of its own. The texts that pass are used as
// written, without normalisation (192.0.2.10 and 2001:db8::5, not a
// canonical form).
//
// Failures: PostfixConfigurationError "invalid IPv4 address \"<text>\"",
// "invalid IPv6 address \"<text>\"" or "invalid IP address \"<text>\"";
// removeSddServices raises the errors of MasterCfModules::load and save.

#include <string>

#include "postfix/MasterCfModule.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The IPv4 text, "-", the IPv6 text, with every ":" then written as "-":
// 192.0.2.10-2001-db8--5, "192.0.2.10-" or "-2001-db8--5". The texts are not
// examined.
std::string sddServiceName(const std::string& ip4, const std::string& ip6);

// Refuses (see above) an IPv4 text or an IPv6 text that is neither empty nor
// an address of its family.
void checkSddAddresses(const std::string& ip4, const std::string& ip6);

// The service of the pair: sddServiceName, unix, private "-", unprivileged
// "n", chroot "n", wakeup and process limit "-", running
//     smtp -o smtp_bind_address=<ip4> -o smtp_bind_address6=<ip6>
//          -o smtp_address_preference=<ipv6|ipv4|any>
// (both bind options always present, empty for a missing address; "ipv6"
// without an IPv4 address, "ipv4" without an IPv6 one, "any" with both).
// The addresses are checked first.
MasterCfModule buildSddService(const std::string& ip4, const std::string& ip6);

// Removes from master.cf (and from the disabled file) every enabled unix
// service of the address, an IPv4 or an IPv6 text: those whose name has the
// address (its colons written as dashes) as its IPv4 part, before the first
// dash, or as its whole IPv6 part, after it. The services of 192.0.2.100 or
// 2001:db8::5 are not those of 192.0.2.10 or db8::5. Then saves master.cf.
// An empty text or one that is no address is refused before master.cf is
// read. sdd_transport_maps is not touched.
void removeSddServices(const std::string& address);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
