#include "foundation/net/NetworkAddress.h"

#include "foundation/net/numbers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/regex.hpp>

#include <cstring>
#include <utility>

namespace halvo {

namespace {

// Built on first use and kept for the process's lifetime, so that a parse
// from another file's static initialisation finds them ready.
const boost::regex& ipv4NetworkPattern()
{
    static const boost::regex pattern("(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})/?(\\d{0,2})");
    return pattern;
}

const boost::regex& ipv6NetworkPattern()
{
    static const boost::regex pattern("\\[?([0-9:a-fA-F]+)\\]?/?(\\d{0,3})");
    return pattern;
}

std::uint16_t prefixOf(const boost::ssub_match& group)
{
    std::uint16_t prefix = 0;
    if (!group.matched || group.length() == 0 || !parseUShort(group.str(), prefix))
        return 0;
    return prefix;
}

}  // namespace

NetworkAddress::NetworkAddress(Value value)
    : value_(std::move(value))
{
}

NetworkAddress::NetworkAddress(const std::string& address, std::uint16_t prefixLength)
    : value_(address.find(':') != std::string::npos
                 ? Value(std::in_place_index<Ipv6Network>, address, prefixLength)
                 : Value(std::in_place_index<Ipv4Network>, address, prefixLength))
{
}

NetworkAddress NetworkAddress::ipv4(IpNetwork network)
{
    return NetworkAddress(Value(std::in_place_index<Ipv4Network>, std::move(network)));
}

NetworkAddress NetworkAddress::ipv6(IpNetwork network)
{
    return NetworkAddress(Value(std::in_place_index<Ipv6Network>, std::move(network)));
}

NetworkAddress NetworkAddress::plain(std::string text)
{
    return NetworkAddress(Value(std::in_place_index<PlainText>, std::move(text)));
}

NetworkAddress::Kind NetworkAddress::kind() const
{
    return static_cast<Kind>(value_.index());
}

int NetworkAddress::family() const
{
    switch (kind()) {
    case Ipv4Network:
        return AF_INET;
    case Ipv6Network:
        return AF_INET6;
    default:
        return AF_UNSPEC;
    }
}

const std::string& NetworkAddress::address() const
{
    if (const IpNetwork* net = network())
        return net->address;
    return std::get<PlainText>(value_);
}

const IpNetwork* NetworkAddress::network() const
{
    switch (kind()) {
    case Ipv4Network:
        return &std::get<Ipv4Network>(value_);
    case Ipv6Network:
        return &std::get<Ipv6Network>(value_);
    default:
        return nullptr;
    }
}

bool NetworkAddress::operator==(const NetworkAddress& other) const
{
    if (family() != other.family())
        return false;
    if (address() == other.address())
        return true;
    if (kind() == PlainText)
        return false;
    // Texts that do not convert leave their area all zeros: such addresses
    // compare equal to each other and to the zero address.
    unsigned char mine[16], theirs[16];
    std::memset(mine, 0, sizeof mine);
    std::memset(theirs, 0, sizeof theirs);
    inet_pton(family(), address().c_str(), mine);
    inet_pton(family(), other.address().c_str(), theirs);
    return std::memcmp(mine, theirs, sizeof mine) == 0;
}

std::string NetworkAddress::toString() const
{
    switch (kind()) {
    case Ipv4Network:
        return std::get<Ipv4Network>(value_).toString();
    case Ipv6Network:
        return std::get<Ipv6Network>(value_).toBracketedString();
    default:
        return std::get<PlainText>(value_);
    }
}

std::string NetworkAddress::toPlainString() const
{
    if (const IpNetwork* net = network())
        return net->toString();
    return std::get<PlainText>(value_);
}

NetworkAddress parseNetworkAddress(const std::string& text)
{
    boost::smatch match;
    if (boost::regex_match(text, match, ipv4NetworkPattern()))
        return NetworkAddress::ipv4(IpNetwork(match.str(1), prefixOf(match[2])));
    if (boost::regex_match(text, match, ipv6NetworkPattern()))
        return NetworkAddress::ipv6(IpNetwork(match.str(1), prefixOf(match[2])));
    return NetworkAddress::plain(text);
}

}  // namespace halvo
