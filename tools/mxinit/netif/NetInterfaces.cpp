/*
 * Asks the kernel for all its addresses over a routing netlink socket and gathers them per
 * interface. One request is sent, then datagrams are received and passed to a reader until it
 * reports the end of the dump; the reader does the filtering and fills the caller's map. The list
 * form runs the same dump and flattens each map entry. Each call opens its own socket, so nothing
 * is shared between calls.
 */
#include "tools/mxinit/netif/NetInterfaces.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "foundation/errors/Error.h"
#include "foundation/syslib/owned_fd.h"
#include "tools/mxinit/netif/NetlinkAddressDump.h"

namespace halvo {

namespace {

// The error number comes in as a value, read at the point of failure, because building the message
// could change errno.
[[noreturn]] void fail(const char* what, int error)
{
    throw halvo::Error(std::string(what) + strerror(error));
}

void sendDumpRequest(int socket)
{
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request;
    // Zeroing the request leaves the address family unspecified, which asks for IPv4 and IPv6 in
    // one dump.
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT;
    request.header.nlmsg_seq = 0;
    request.header.nlmsg_pid = static_cast<__u32>(getpid());

    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    // The port id stays 0 from the memset, and that is the kernel's address on a netlink socket.
    kernel.nl_family = AF_NETLINK;
    if (sendto(socket, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        fail("Can not send RTM_GETADDR request: ", errno);
}

// The next datagram from the kernel, whole: its size is asked first
// (MSG_PEEK | MSG_TRUNC gives the full length however small the buffer),
// so no answer is cut whatever its size.
std::size_t receiveDatagram(int socket, std::vector<unsigned char>& buffer)
{
    for (;;) {
        // Peeking leaves the datagram queued for the real read below. If 20000 bytes are pending
        // for a buffer of 16384, the buffer grows to 20000 first. It never shrinks, so only the
        // returned length tells how much of it is valid.
        const ssize_t pending = recv(socket, buffer.data(), buffer.size(), MSG_PEEK | MSG_TRUNC);
        if (pending < 0)
            fail("Can not get RTM_GETADDR request response: ", errno);
        if (static_cast<std::size_t>(pending) > buffer.size())
            buffer.resize(static_cast<std::size_t>(pending));

        sockaddr_nl sender;
        socklen_t senderSize = sizeof sender;
        std::memset(&sender, 0, sizeof sender);
        const ssize_t received = recvfrom(socket, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (received < 0)
            fail("Can not get RTM_GETADDR request response: ", errno);
        // Only the kernel answers the dump; another process may send to our
        // port too.
        if (sender.nl_family == AF_NETLINK && sender.nl_pid == 0)
            return static_cast<std::size_t>(received);
    }
}

}  // namespace

void readInterfaceAddresses(InterfaceAddressMap& interfaces)
{
    // The close-on-exec flag keeps the socket out of programs started later, such as ifconfig.
    const OwnedFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket.ok())
        fail("Fail to open netlink socket: ", errno);
    sendDumpRequest(socket.get());

    netlink::AddressDumpReader reader(interfaces, netlink::interfaceNameOfIndex);
    std::vector<unsigned char> buffer(16384);
    // A dump may span several datagrams, and the end message is the only normal way out. Addresses
    // are stored as they arrive, so if a later datagram fails, the caller's map keeps those
    // already read.
    for (;;) {
        const std::size_t size = receiveDatagram(socket.get(), buffer);
        if (reader.readDatagram(buffer.data(), size))
            return;
    }
}

std::vector<NetInterface> listInterfaces()
{
    InterfaceAddressMap interfaces;
    readInterfaceAddresses(interfaces);
    std::vector<NetInterface> list;
    for (const auto& entry : interfaces) {
        NetInterface interface;
        interface.name = entry.first;
        interface.ipv4 = entry.second.ipv4;
        // Suffixes are ordered as text, so alias 10 comes before alias 2.
        for (const auto& alias : entry.second.aliases)
            interface.ipv4.push_back(alias.second);
        interface.ipv6 = entry.second.ipv6;
        list.push_back(interface);
    }
    return list;
}

}  // namespace halvo
