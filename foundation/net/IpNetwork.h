#ifndef HALVO_FOUNDATION_NET_IPNETWORK_H
#define HALVO_FOUNDATION_NET_IPNETWORK_H

#include <cstdint>
#include <string>

namespace halvo {

// An address text (IPv4 dotted quad or IPv6 text without brackets), kept as
// it was given and never validated, and a prefix length.
struct IpNetwork {
    IpNetwork(std::string address, std::uint16_t prefixLength);
    // The prefix length is netmaskToPrefix(netmask).
    IpNetwork(std::string address, const std::string& netmask);

    // "<address>/<prefix>"
    std::string toString() const;
    // "[<address>]/<prefix>", the IPv6 form of mynetworks.
    std::string toBracketedString() const;
    // True when the address text begins with "127.".
    bool isLoopback() const;

    std::string address;
    std::uint16_t prefixLength;
};

// The dotted IPv4 netmask of the network's prefix length (0 gives 0.0.0.0,
// 32 gives 255.255.255.255; a longer prefix counts as 32).
std::string prefixToNetmask(const IpNetwork& network);

// 32 minus the number of trailing zero bits of the dotted IPv4 netmask, 0 for
// 0.0.0.0: the prefix length of a contiguous mask, and the position of the
// lowest set bit for any other. A text that is no dotted IPv4 address gives 0.
std::uint16_t netmaskToPrefix(const std::string& netmask);

}  // namespace halvo

#endif
