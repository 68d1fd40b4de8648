/*
 * Keeps an address text beside a prefix length, prints the pair with or without brackets, and
 * converts between prefix lengths and dotted IPv4 masks. Both printing methods share one helper,
 * and a netmask given to the constructor is reduced to a number at once. The address text is never
 * parsed here; inet_pton and inet_ntop see masks only.
 */
#include "foundation/net/IpNetwork.h"

#include "foundation/net/numbers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

namespace halvo {

namespace {

// "<before><address><after>/<prefix>"
std::string withPrefix(const char* before, const std::string& address, const char* after,
                       std::uint16_t prefixLength)
{
    // A 16-bit number has at most 5 digits. They are written backwards from the end without a
    // terminator, hence the append by length.
    char digits[8];
    char* const end = digits + sizeof digits;
    const char* first = formatDecimal(prefixLength, end);
    std::string text(before);
    text += address;
    text += after;
    text += '/';
    text.append(first, static_cast<std::size_t>(end - first));
    return text;
}

}  // namespace

IpNetwork::IpNetwork(std::string address_, std::uint16_t prefixLength_)
    : address(std::move(address_)), prefixLength(prefixLength_)
{
}

IpNetwork::IpNetwork(std::string address_, const std::string& netmask)
    : address(std::move(address_)), prefixLength(netmaskToPrefix(netmask))
{
}

std::string IpNetwork::toString() const
{
    return withPrefix("", address, "", prefixLength);
}

std::string IpNetwork::toBracketedString() const
{
    return withPrefix("[", address, "]", prefixLength);
}

bool IpNetwork::isLoopback() const
{
    return address.compare(0, 4, "127.") == 0;
}

std::string prefixToNetmask(const IpNetwork& network)
{
    const unsigned bits = network.prefixLength > 32 ? 32 : network.prefixLength;
    // Shifting a 32-bit value by 32 is undefined, hence the 64-bit step.
    const std::uint32_t mask = static_cast<std::uint32_t>(0xFFFFFFFFull << (32 - bits));
    struct in_addr addr;
    // inet_ntop reads network byte order. Prefix 23 gives 0xFFFFFE00, printed as 255.255.254.0.
    addr.s_addr = htonl(mask);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

std::uint16_t netmaskToPrefix(const std::string& netmask)
{
    struct in_addr addr;
    addr.s_addr = 0;
    if (inet_pton(AF_INET, netmask.c_str(), &addr) != 1)
        addr.s_addr = 0;
    std::uint32_t value = ntohl(addr.s_addr);
    std::uint16_t shifts = 0;
    while (value != 0) {
        value <<= 1;
        ++shifts;
    }
    return shifts;
}

}  // namespace halvo
