// The reader of RTM_GETADDR datagrams on arbitrary bytes cut into
// datagrams.
//
// Input: a byte seeding the datagram sizes, then the bytes of the dump.
//
// What must hold: nothing is read outside a datagram (the sanitizers watch);
// a datagram is read whole, refused with the one format error, or ends the
// dump; nothing is read after the end; and what is kept is well formed: an
// interface named by the namer, IPv4 and alias networks in dotted form with
// a prefix of at most 255, IPv6 networks in IPv6 form and never "::2".

#include "tools/mxinit/netif/NetlinkAddressDump.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "netlink_address_dump: %s\n", what);
        std::abort();
    }
}

bool isAddress(int family, const std::string& text)
{
    unsigned char bytes[16];
    return inet_pton(family, text.c_str(), bytes) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned seed = data[0];
    halvo::InterfaceAddressMap interfaces;
    halvo::netlink::AddressDumpReader reader(interfaces, [](unsigned index) { return "if" + std::to_string(index); });
    size_t offset = 1;
    for (unsigned i = 0; offset < size; ++i) {
        const size_t length = std::min<size_t>(size - offset, 16 + (seed * (i + 7)) % 200);
        // A copy of exactly the datagram's size, so that a read past it is
        // seen.
        const std::vector<unsigned char> datagram(data + offset, data + offset + length);
        offset += length;
        try {
            if (reader.readDatagram(datagram.data(), datagram.size()))
                break;
        } catch (const std::runtime_error& error) {
            require(std::strcmp(error.what(), "Incorrect format of RTM_GETADDR request response") == 0,
                    "another error than the format error");
            break;
        }
    }
    for (const auto& entry : interfaces) {
        require(entry.first.compare(0, 2, "if") == 0, "an interface the namer did not name");
        require(!entry.second.ipv4.empty() || !entry.second.aliases.empty() || !entry.second.ipv6.empty(),
                "an interface without addresses");
        for (const auto& network : entry.second.ipv4)
            require(isAddress(AF_INET, network.address) && network.prefixLength <= 255, "a malformed IPv4 network");
        for (const auto& alias : entry.second.aliases)
            require(isAddress(AF_INET, alias.second.address), "a malformed alias network");
        for (const auto& network : entry.second.ipv6)
            require(isAddress(AF_INET6, network.address) && network.address != "::2", "a malformed IPv6 network");
    }
    return 0;
}
