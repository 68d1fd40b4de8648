/*
 * Turns an entry of a network list into an IPv4 network, an IPv6 network or plain text, then
 * compares it, prints it or clears its host bits. Parsing checks the shape of the text only;
 * address bytes are first looked at in operator== and networkOf. withoutHostBits takes an element
 * apart, hands it to networkOf and prints the outcome. The variant holds IpNetwork twice, so its
 * index, not the type, carries the family.
 */
#include "foundation/net/NetworkAddress.h"

#include "foundation/net/numbers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace halvo {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexOrColon(char c)
{
    return isDigit(c) || c == ':' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The count of decimal digits from position at, at most limit of them.
std::size_t digitsAt(const std::string& text, std::size_t at, std::size_t limit)
{
    std::size_t n = 0;
    while (at + n < text.size() && n < limit && isDigit(text[at + n]))
        ++n;
    return n;
}

// A prefix of up to 3 decimal digits; none reads as 0.
std::uint16_t prefixOf(const std::string& digits)
{
    // Callers pass at most 3 digits, so the value stays within 999 and cannot overflow 16 bits.
    std::uint16_t prefix = 0;
    if (digits.empty() || !parseUShort(digits, prefix))
        return 0;
    return prefix;
}

// An IPv4 network: four groups of 1 to 3 digits joined by dots, an optional
// "/" and up to 2 digits of prefix, the whole text. Without a "/" the last
// group takes 3 digits when it has more, and the 1 or 2 after them are the
// prefix ("1.2.3.4567" is 1.2.3.456 with prefix 7).
bool matchIpv4Network(const std::string& text, std::string& address, std::string& prefix)
{
    std::size_t at = 0;
    for (int group = 0; group < 3; ++group) {
        const std::size_t n = digitsAt(text, at, 3);
        // A group of four digits fails here, because the character after the third is not a dot.
        if (n == 0 || at + n >= text.size() || text[at + n] != '.')
            return false;
        at += n + 1;
    }
    const std::size_t last = digitsAt(text, at, 3);
    if (last == 0)
        return false;
    std::size_t end = at + last;
    if (end < text.size() && text[end] == '/')
        ++end;
    const std::size_t prefixDigits = digitsAt(text, end, 2);
    if (end + prefixDigits != text.size())
        return false;
    address = text.substr(0, at + last);
    prefix = text.substr(end, prefixDigits);
    return true;
}

// An IPv6 network: an optional "[", a run of hexadecimal digits and colons
// (the longest there is), an optional "]", an optional "/" and up to 3
// digits of prefix, the whole text.
bool matchIpv6Network(const std::string& text, std::string& address, std::string& prefix)
{
    std::size_t at = 0;
    if (at < text.size() && text[at] == '[')
        ++at;
    std::size_t end = at;
    // The run also takes decimal digits, so without a "]" or "/" all of them belong to the address
    // and the prefix stays empty. No colon is required: "cafe" and "123" match.
    while (end < text.size() && isHexOrColon(text[end]))
        ++end;
    if (end == at)
        return false;
    std::size_t rest = end;
    if (rest < text.size() && text[rest] == ']')
        ++rest;
    if (rest < text.size() && text[rest] == '/')
        ++rest;
    const std::size_t prefixDigits = digitsAt(text, rest, 3);
    if (rest + prefixDigits != text.size())
        return false;
    address = text.substr(at, end - at);
    prefix = text.substr(rest, prefixDigits);
    return true;
}

}  // namespace

NetworkAddress::NetworkAddress(Value value)
    : value_(std::move(value))
{
}

// Both network alternatives have the same type, so the alternative has to be chosen by index.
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
    // The enumerators must keep the order of the variant's alternatives; std::get uses them as
    // indices too.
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

// The reference points into this object's variant, so it must not outlive the object or an
// assignment to it. The same holds for the pointer from network().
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
    // Equal texts settle the matter before any conversion, which is also the one way two plain
    // texts can be equal.
    if (address() == other.address())
        return true;
    if (kind() == PlainText)
        return false;
    // Texts that do not convert leave their area all zeros: such addresses
    // compare equal to each other and to the zero address.
    unsigned char mine[16], theirs[16];
    // An IPv4 conversion fills 4 of the 16 bytes. Zeroing both areas first lets one comparison of
    // 16 bytes serve both families.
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

NetworkAddress networkOf(const std::string& address, std::uint16_t prefixLength)
{
    const int family = addressFamily(address);
    const unsigned familyBits = family == AF_INET ? 32 : 128;
    unsigned char bytes[16];
    // The prefix must be within the family's width and the bytes converted before the loop below
    // may index them. An unknown family gets 128 above but leaves here.
    if (family == AF_UNSPEC || prefixLength > familyBits || inet_pton(family, address.c_str(), bytes) != 1)
        return NetworkAddress(address, prefixLength);
    bool hostBits = false;
    for (unsigned bit = prefixLength; bit < familyBits; ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        hostBits = hostBits || (bytes[bit / 8] & mask) != 0;
        bytes[bit / 8] &= static_cast<unsigned char>(~mask);
    }
    // Without host bits the given spelling survives, so "2001:DB8::" keeps its capitals.
    if (!hostBits)
        return NetworkAddress(address, prefixLength);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(family, bytes, text, sizeof text);
    // inet_ntop writes a colon for IPv6 and none for IPv4, so this constructor picks the right
    // family.
    return NetworkAddress(text, prefixLength);
}

std::string withoutHostBits(const std::string& element)
{
    // The last slash counts: "/etc/postfix/networks" leaves "networks", which the digit test turns
    // away.
    const std::string::size_type slash = element.rfind('/');
    if (slash == std::string::npos)
        return element;
    const std::string digits = element.substr(slash + 1);
    // Digits are tested here because parseUShort would also take blanks and a "+", as in "+24".
    if (digits.empty() || digits.size() > 3 || digitsAt(digits, 0, 3) != digits.size())
        return element;
    std::string address = element.substr(0, slash);
    int family = AF_INET;
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
        family = AF_INET6;
    }
    if (addressFamily(address) != family)
        return element;
    // The prefix is printed as a number, so "/024" comes back as "/24"; one out of range, such as
    // /40 for IPv4, leaves the address alone.
    return networkOf(address, prefixOf(digits)).toString();
}

NetworkAddress parseNetworkAddress(const std::string& text)
{
    std::string address, prefix;
    if (matchIpv4Network(text, address, prefix))
        return NetworkAddress::ipv4(IpNetwork(address, prefixOf(prefix)));
    if (matchIpv6Network(text, address, prefix))
        return NetworkAddress::ipv6(IpNetwork(address, prefixOf(prefix)));
    return NetworkAddress::plain(text);
}

}  // namespace halvo
