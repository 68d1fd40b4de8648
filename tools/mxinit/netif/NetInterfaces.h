#ifndef HALVO_TOOLS_MXINIT_NETIF_NETINTERFACES_H
#define HALVO_TOOLS_MXINIT_NETIF_NETINTERFACES_H

// The host's global addresses per interface, as the kernel reports them to
// an RTM_GETADDR dump over a routing netlink socket. Kept are IPv4 and IPv6
// addresses of global scope (RT_SCOPE_UNIVERSE); of IPv6 only permanent,
// non-temporary ones, and never "::2". Each is the host's own address:
// IFA_LOCAL where the kernel gives it (on a point-to-point link IFA_ADDRESS
// is the peer's), else IFA_ADDRESS. An IPv4 address whose label holds a
// ":" (eth0:1) is an alias, kept under the label's suffix ("1"); the first
// address reported for a suffix wins. Interfaces are named by
// if_indextoname and ordered byte-wise by name; one without a kept address
// does not appear.
//
// The dump is read datagram by datagram until the NLMSG_DONE message,
// wherever it stands in its datagram, each datagram into a buffer sized by
// the kernel's own answer, so any number of addresses is read whole.
// Datagrams that do not come from the kernel are ignored.
//
// Failures: std::runtime_error "Fail to open netlink socket: <reason>",
// "Can not send RTM_GETADDR request: <reason>", "Can not get RTM_GETADDR
// request response: <reason>", "Incorrect format of RTM_GETADDR request
// response" (a datagram too short for a message header, a first message
// whose stated length is below the header's or beyond the datagram, or an
// NLMSG_ERROR message) and "Fail to detect interface name by index:
// <reason>". The socket is closed on every way out.

#include <map>
#include <string>
#include <vector>

#include "foundation/net/IpNetwork.h"

namespace halvo {

// What the dump yields for one interface.
struct InterfaceAddresses {
    // Unlabelled or plainly labelled IPv4 networks, in the kernel's order.
    std::vector<IpNetwork> ipv4;
    // Alias-labelled IPv4 networks by the label's suffix.
    std::map<std::string, IpNetwork> aliases;
    // IPv6 networks, in the kernel's order.
    std::vector<IpNetwork> ipv6;
};

// Interface name -> its addresses, in byte-wise name order.
typedef std::map<std::string, InterfaceAddresses> InterfaceAddressMap;

// One interface of listInterfaces.
struct NetInterface {
    std::string name;
    // The primary networks, then the alias ones in suffix order.
    std::vector<IpNetwork> ipv4;
    std::vector<IpNetwork> ipv6;
};

// Runs the dump and adds what it yields to interfaces.
void readInterfaceAddresses(InterfaceAddressMap& interfaces);

// The dump as a list in interface-name order.
std::vector<NetInterface> listInterfaces();

}  // namespace halvo

#endif
