// The network parser, the netmask conversion and the address comparisons on
// arbitrary text. The input is a byte (a prefix length for the comparisons),
// a first text and, after the first line feed, a second text.
//
// What must hold: a plain text is the input unchanged; a network's address is
// a piece of the input in its family's characters, and the network prints
// back (in either form) to a text that parses to the same kind, address and
// prefix, and equals the network written with the canonical form of its
// address. netmaskToPrefix gives at most 32, and a contiguous mask comes back
// from prefixToNetmask in its canonical form. ip_equal is reflexive for
// addresses and symmetric; equal addresses match at every prefix length, and
// a prefix of 0 matches exactly two addresses of one family. addressFamily
// agrees with inet_pton on the whole text. withoutHostBits gives a text
// back unchanged or as a network of the same family and prefix whose
// address matches the text's own at that prefix and has no host bits, and
// a second pass changes nothing.

#include "foundation/net/IpNetwork.h"
#include "foundation/net/NetworkAddress.h"
#include "foundation/net/ip_proc.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using halvo::IpNetwork;
using halvo::NetworkAddress;
using halvo::parseNetworkAddress;

void require(bool condition, const char* what, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "network_address: %s: \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

bool sameNetwork(const NetworkAddress& a, const NetworkAddress& b)
{
    return a.kind() == b.kind() && a.address() == b.address() &&
           a.network()->prefixLength == b.network()->prefixLength;
}

// The address family the text converts in (IPv4 tried first), or AF_UNSPEC.
int familyOf(const std::string& text, unsigned char bytes[16])
{
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return AF_INET;
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return AF_INET6;
    return AF_UNSPEC;
}

void checkNetwork(const std::string& text)
{
    const NetworkAddress parsed = parseNetworkAddress(text);
    require(parsed == parsed, "not equal to itself", text);
    if (parsed.kind() == NetworkAddress::PlainText) {
        require(parsed.network() == nullptr && parsed.family() == AF_UNSPEC, "plain text with a network", text);
        require(parsed.toString() == text && parsed.toPlainString() == text, "plain text changed", text);
        return;
    }

    const IpNetwork* network = parsed.network();
    require(network != nullptr && &network->address == &parsed.address(), "network missing", text);
    const bool v4 = parsed.kind() == NetworkAddress::Ipv4Network;
    const std::string& address = network->address;
    require(!address.empty() && text.find(address) != std::string::npos, "address not from the text", text);
    require(address.find_first_not_of(v4 ? "0123456789." : "0123456789abcdefABCDEF:") == std::string::npos,
            "address with characters outside its family", text);
    require(network->prefixLength <= (v4 ? 99 : 999), "prefix longer than its digits allow", text);

    for (const std::string& printed : {parsed.toString(), parsed.toPlainString()}) {
        const NetworkAddress again = parseNetworkAddress(printed);
        require(sameNetwork(parsed, again), "printed form parses otherwise", text);
        require(again == parsed, "printed form compares unequal", text);
    }

    unsigned char bytes[16];
    const int family = v4 ? AF_INET : AF_INET6;
    if (inet_pton(family, address.c_str(), bytes) == 1) {
        char canonical[INET6_ADDRSTRLEN];
        require(inet_ntop(family, bytes, canonical, sizeof canonical) != nullptr, "inet_ntop", text);
        const NetworkAddress rewritten(canonical, network->prefixLength);
        require(rewritten.kind() == parsed.kind(), "canonical form of another family", text);
        require(rewritten == parsed, "canonical form compares unequal", text);
    }
}

void checkNetmask(const std::string& text)
{
    const std::uint16_t prefix = halvo::netmaskToPrefix(text);
    require(prefix <= 32, "netmask prefix above 32", text);
    struct in_addr mask;
    if (inet_pton(AF_INET, text.c_str(), &mask) != 1)
        return;
    const std::uint32_t value = ntohl(mask.s_addr);
    const std::uint32_t hostBits = ~value;
    if ((hostBits & (hostBits + 1)) != 0)
        return;  // not contiguous
    char canonical[INET_ADDRSTRLEN];
    require(inet_ntop(AF_INET, &mask, canonical, sizeof canonical) != nullptr, "inet_ntop", text);
    require(halvo::prefixToNetmask(IpNetwork("", prefix)) == canonical, "netmask does not come back", text);
    require(IpNetwork("", text).prefixLength == prefix, "network from netmask", text);
}

// addressFamily takes exactly the texts inet_pton takes whole.
void checkAddressFamily(const std::string& text)
{
    unsigned char bytes[16];
    const int expected = text.find('\0') == std::string::npos ? familyOf(text, bytes) : AF_UNSPEC;
    require(halvo::addressFamily(text) == expected, "addressFamily against inet_pton", text);
}

// The address (without brackets) and the prefix of a changed element.
void splitElement(const std::string& element, std::string& address, unsigned short& prefix)
{
    const std::string::size_type slash = element.rfind('/');
    require(slash != std::string::npos, "changed element without a prefix", element);
    address = element.substr(0, slash);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    prefix = static_cast<unsigned short>(std::strtoul(element.c_str() + slash + 1, nullptr, 10));
}

void checkHostBits(const std::string& text)
{
    const std::string cleared = halvo::withoutHostBits(text);
    require(halvo::withoutHostBits(cleared) == cleared, "host bits cleared twice differ", text);
    if (cleared == text)
        return;
    std::string address, network;
    unsigned short prefix = 0, networkPrefix = 0;
    splitElement(text, address, prefix);
    splitElement(cleared, network, networkPrefix);
    require(prefix == networkPrefix, "prefix changed", text);
    require(halvo::addressFamily(address) == halvo::addressFamily(network), "family changed", text);
    require(ip_prefix_match(address.c_str(), network.c_str(), prefix) == 1, "network outside the text's own", text);
    require(halvo::networkOf(network, prefix).toString() == cleared, "host bits left", text);
}

void checkComparisons(const std::string& a, const std::string& b, unsigned short prefix)
{
    unsigned char bytesA[16], bytesB[16];
    const int familyA = familyOf(a, bytesA);
    const int familyB = familyOf(b, bytesB);
    const std::string both = a + "\" \"" + b;
    require(ip_equal(a.c_str(), a.c_str()) == (familyA != AF_UNSPEC), "ip_equal not reflexive", a);
    require(ip_prefix_match(a.c_str(), a.c_str(), prefix) == (familyA != AF_UNSPEC), "no match with itself", a);
    const int equal = ip_equal(a.c_str(), b.c_str());
    require(equal == ip_equal(b.c_str(), a.c_str()), "ip_equal not symmetric", both);
    if (equal)
        require(ip_prefix_match(a.c_str(), b.c_str(), prefix) == 1, "equal addresses do not match", both);
    require(ip_prefix_match(a.c_str(), b.c_str(), 0) == (familyA != AF_UNSPEC && familyA == familyB),
            "prefix 0 against the families", both);
    if (a.compare(0, 4, "127.") == 0)
        require(ip_is_loopback(a.c_str()) == 1, "127. not loopback", a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned short prefix = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string::size_type feed = rest.find('\n');
    const std::string a = rest.substr(0, feed);
    const std::string b = feed == std::string::npos ? std::string() : rest.substr(feed + 1);

    checkNetwork(a);
    checkNetwork(rest);
    checkNetmask(a);
    checkAddressFamily(a);
    checkAddressFamily(rest);
    checkHostBits(a);
    checkComparisons(a, b, prefix);
    return 0;
}
