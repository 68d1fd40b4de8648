#ifndef HALVO_TOOLS_MXINIT_NETIF_NETLINKADDRESSDUMP_H
#define HALVO_TOOLS_MXINIT_NETIF_NETLINKADDRESSDUMP_H

// The reader of the datagrams of an RTM_GETADDR dump, apart from the socket
// so that it can be fed any bytes. It keeps the addresses that
// NetInterfaces.h describes and never reads outside a datagram: a message,
// its ifaddrmsg and each attribute must lie within what the datagram and the
// enclosing lengths say, and an address attribute must have the family's
// size; anything else is skipped (or, for the datagram's first header,
// refused as the format error).

#include <cstddef>
#include <functional>
#include <string>

#include "tools/mxinit/netif/NetInterfaces.h"

namespace halvo {
namespace netlink {

// The interface name of an index; throws what readInterfaceAddresses
// documents when there is none.
typedef std::function<std::string(unsigned int index)> InterfaceNamer;

class AddressDumpReader {
public:
    AddressDumpReader(InterfaceAddressMap& interfaces, InterfaceNamer namer);

    // Reads one datagram. Returns true once it held the NLMSG_DONE message
    // (what follows that message is not read). Throws std::runtime_error
    // "Incorrect format of RTM_GETADDR request response" as described in
    // NetInterfaces.h, and what the namer throws.
    bool readDatagram(const unsigned char* data, std::size_t size);

private:
    void readAddressMessage(const unsigned char* message, std::size_t length);

    InterfaceAddressMap& interfaces_;
    InterfaceNamer namer_;
};

// The name of an interface index by if_indextoname.
std::string interfaceNameOfIndex(unsigned int index);

}  // namespace netlink
}  // namespace halvo

#endif
