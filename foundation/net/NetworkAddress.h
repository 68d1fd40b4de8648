#ifndef HALVO_FOUNDATION_NET_NETWORKADDRESS_H
#define HALVO_FOUNDATION_NET_NETWORKADDRESS_H

#include "foundation/net/IpNetwork.h"

#include <cstdint>
#include <string>
#include <variant>

namespace halvo {

// One entry of a network list such as mynetworks: an IPv4 network, an IPv6
// network or, for anything else, the plain text.
class NetworkAddress {
public:
    enum Kind { Ipv4Network = 0, Ipv6Network = 1, PlainText = 2 };

    // An IPv6 network when the address contains a colon, otherwise an IPv4
    // network; nothing is validated.
    NetworkAddress(const std::string& address, std::uint16_t prefixLength);

    static NetworkAddress ipv4(IpNetwork network);
    static NetworkAddress ipv6(IpNetwork network);
    static NetworkAddress plain(std::string text);

    Kind kind() const;
    // AF_INET, AF_INET6, or AF_UNSPEC for a plain text.
    int family() const;
    // The network's address text, or the plain text.
    const std::string& address() const;
    // The network, or null for a plain text.
    const IpNetwork* network() const;

    // Same family and same address: equal address texts, or for networks
    // equal address bytes. Prefix lengths are not compared, so 10.0.0.0/8
    // equals 10.0.0.0/16, and addresses that do not convert compare as zeros.
    bool operator==(const NetworkAddress& other) const;
    bool operator!=(const NetworkAddress& other) const { return !(*this == other); }

    // The mynetworks form: "a.b.c.d/n", "[x:y::z]/n", or the plain text.
    std::string toString() const;
    // Like toString, without brackets around an IPv6 address.
    std::string toPlainString() const;

private:
    using Value = std::variant<IpNetwork, IpNetwork, std::string>;
    explicit NetworkAddress(Value value);

    Value value_;
};

// A whole text matching "(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})/?(\d{0,2})"
// is an IPv4 network, else one matching "\[?([0-9:a-fA-F]+)\]?/?(\d{0,3})"
// an IPv6 network (address without brackets), else the plain text. An empty
// or unparsable prefix reads as 0; no range is checked (999.1.1.1/99 is an
// IPv4 network).
NetworkAddress parseNetworkAddress(const std::string& text);

// The network of an address and a prefix length as Postfix takes it in a
// network list such as mynetworks, which refuses an element with host bits
// set: the address with every bit past the prefix cleared, written
// canonically (canonicalAddress), when it had such a bit ("192.0.2.5", 24
// gives 192.0.2.0/24; "2001:db8::1", 64 gives [2001:db8::]/64). An address
// without host bits keeps its text; one that is no IPv4 or IPv6 address alone
// (addressFamily), or a prefix beyond its family's 32 or 128 bits, is kept
// as given.
NetworkAddress networkOf(const std::string& address, std::uint16_t prefixLength);

// A network-list element "a.b.c.d/n" or "[x:y::z]/n" (1 to 3 digits of
// prefix) as networkOf writes its network; any other element (an address
// without a prefix, an IPv6 address without brackets, a negation, a table, a
// file name) unchanged.
std::string withoutHostBits(const std::string& element);

// The family of a text that is one address alone, checked as inet_pton
// checks it: AF_INET for a dotted IPv4 address, AF_INET6 for an IPv6
// address (no brackets, no zone), AF_UNSPEC for anything else, a prefix
// ("/24"), blanks and a NUL inside included.
int addressFamily(const std::string& text);

// The canonical text of an address that addressFamily takes (inet_ntop of
// its bytes: an IPv6 address in lower case with the longest run of zero
// groups written "::", "2001:DB8:0::5" as "2001:db8::5"); any other text is
// given back unchanged.
std::string canonicalAddress(const std::string& text);

}  // namespace halvo

#endif
