/*
 * Decodes the kernel's answer to an address dump, one datagram at a time, and sorts the addresses
 * into a map that belongs to the caller. A datagram is walked message by message, and each
 * new-address message is filtered by family, scope and flags before its attributes are read.
 * Lengths are checked against the bytes left before anything is read through them. The caller
 * passes datagrams in until the answer is true, and the map must outlive the reader, which holds
 * only a reference to it.
 */
#include "tools/mxinit/netif/NetlinkAddressDump.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "foundation/errors/Error.h"

namespace halvo {
namespace netlink {

namespace {

const char kFormatError[] = "Incorrect format of RTM_GETADDR request response";
const std::size_t kHeaderSize = sizeof(nlmsghdr);

std::size_t aligned(std::size_t length)
{
    // Rounds up to the next multiple of NLMSG_ALIGNTO, which is 4: 45 becomes 48, and 48 stays 48.
    return (length + NLMSG_ALIGNTO - 1) & ~static_cast<std::size_t>(NLMSG_ALIGNTO - 1);
}

// The datagram's bytes may have any alignment: headers are copied out.
template <class Header>
Header headerAt(const unsigned char* position)
{
    Header header;
    std::memcpy(&header, position, sizeof header);
    return header;
}

}  // namespace

AddressDumpReader::AddressDumpReader(InterfaceAddressMap& interfaces, InterfaceNamer namer)
    : interfaces_(interfaces), namer_(std::move(namer))
{
}

bool AddressDumpReader::readDatagram(const unsigned char* data, std::size_t size)
{
    if (size < kHeaderSize)
        throw halvo::Error(kFormatError);
    // Only the first message is held to a strict check. A bad length further on ends the walk of
    // this datagram without an error, and what was read before it is kept.
    const nlmsghdr first = headerAt<nlmsghdr>(data);
    if (first.nlmsg_len < kHeaderSize || first.nlmsg_len > size)
        throw halvo::Error(kFormatError);

    std::size_t offset = 0;
    // The offset stays below the size throughout, so this unsigned subtraction cannot wrap.
    while (size - offset >= kHeaderSize) {
        const nlmsghdr header = headerAt<nlmsghdr>(data + offset);
        if (header.nlmsg_len < kHeaderSize || header.nlmsg_len > size - offset)
            break;
        if (header.nlmsg_type == NLMSG_DONE)
            return true;
        if (header.nlmsg_type == NLMSG_ERROR)
            throw halvo::Error(kFormatError);
        if (header.nlmsg_type == RTM_NEWADDR)
            readAddressMessage(data + offset, header.nlmsg_len);
        const std::size_t step = aligned(header.nlmsg_len);
        // The last message may lack its padding: one of 70 bytes in a datagram of 70 has a step of
        // 72. Stopping here keeps the offset from passing the end.
        if (step >= size - offset)
            break;
        offset += step;
    }
    return false;
}

void AddressDumpReader::readAddressMessage(const unsigned char* message, std::size_t length)
{
    const std::size_t bodyOffset = NLMSG_LENGTH(0);
    if (length < bodyOffset + sizeof(ifaddrmsg))
        return;
    const ifaddrmsg info = headerAt<ifaddrmsg>(message + bodyOffset);
    if (info.ifa_family != AF_INET && info.ifa_family != AF_INET6)
        return;
    if (info.ifa_scope != RT_SCOPE_UNIVERSE)
        return;
    // These two flags are tested for IPv6 alone; an IPv4 address passes with any flags.
    if (info.ifa_family == AF_INET6 &&
        ((info.ifa_flags & IFA_F_PERMANENT) == 0 || (info.ifa_flags & IFA_F_TEMPORARY) != 0))
        return;

    // The name is looked up only once the filters have passed, so an interface that has vanished
    // cannot make the dump fail over an address that would be skipped anyway.
    const std::string name = namer_(info.ifa_index);

    const std::size_t addressSize = info.ifa_family == AF_INET ? 4 : 16;
    // On a point-to-point link IFA_ADDRESS is the remote end and IFA_LOCAL
    // the host's own address; elsewhere the kernel gives IFA_ADDRESS alone
    // (or both alike).
    const unsigned char* address = nullptr;
    // Both pointers refer to the caller's datagram and are used up before this method returns.
    // Keeping them apart makes the result independent of the order in which the attributes come.
    const unsigned char* local = nullptr;
    std::string label;
    std::size_t offset = bodyOffset + NLMSG_ALIGN(sizeof(ifaddrmsg));
    // Rounding up the last attribute can put the offset past the end, so it is compared with the
    // length before the subtraction, which would otherwise wrap to a huge number.
    while (offset < length && length - offset >= sizeof(rtattr)) {
        const rtattr attribute = headerAt<rtattr>(message + offset);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset)
            break;
        const unsigned char* payload = message + offset + RTA_LENGTH(0);
        const std::size_t payloadSize = attribute.rta_len - RTA_LENGTH(0);
        // The payload must have the exact size of its family, since inet_ntop reads 4 or 16 bytes
        // without knowing how many there are. An attribute of another size is ignored.
        if (attribute.rta_type == IFA_ADDRESS && payloadSize == addressSize)
            address = payload;
        else if (attribute.rta_type == IFA_LOCAL && payloadSize == addressSize)
            local = payload;
        else if (attribute.rta_type == IFA_LABEL)
            label.assign(reinterpret_cast<const char*>(payload), strnlen(reinterpret_cast<const char*>(payload), payloadSize));
        offset += RTA_ALIGN(attribute.rta_len);
    }
    if (local != nullptr)
        address = local;
    if (address == nullptr)
        return;

    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(info.ifa_family, address, text, sizeof text) == nullptr)
        return;
    const IpNetwork network(text, info.ifa_prefixlen);
    if (info.ifa_family == AF_INET) {
        // The label eth0:1 has its colon at 4 and gives the suffix "1". An address without a label
        // has no colon either and counts as primary.
        const std::size_t colon = label.find(':');
        if (colon == std::string::npos)
            interfaces_[name].ipv4.push_back(network);
        else
            interfaces_[name].aliases.insert(std::make_pair(label.substr(colon + 1), network));
    } else if (network.address != "::2") {
        // The map entry is created by this access, so an interface whose addresses were all
        // skipped gets none.
        interfaces_[name].ipv6.push_back(network);
    }
}

std::string interfaceNameOfIndex(unsigned int index)
{
    char name[IF_NAMESIZE];
    // The lookup asks the running system, so it fails with an exception if the interface was
    // removed after the kernel reported its address.
    if (if_indextoname(index, name) == nullptr)
        throw halvo::Error(std::string("Fail to detect interface name by index: ") + strerror(errno));
    return name;
}

}  // namespace netlink
}  // namespace halvo
