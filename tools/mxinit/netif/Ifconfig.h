#ifndef HALVO_TOOLS_MXINIT_NETIF_IFCONFIG_H
#define HALVO_TOOLS_MXINIT_NETIF_IFCONFIG_H

// Adding and removing IPv4 alias addresses and IPv6 addresses through
// /sbin/ifconfig, with the interface configuration files kept in step
// (InterfaceConfigFiles.h). No program of the system calls these; they read
// the addresses by the netlink dump of NetInterfaces.h.
//
// Failures: std::runtime_error with the texts given below and those of the
// dump, of runIfconfig and of writeAliasIfcfg. An operation that fails
// after ifconfig ran leaves the address change in place.

#include <array>
#include <map>
#include <string>
#include <vector>

#include "foundation/net/IpNetwork.h"

namespace halvo {

// Runs /sbin/ifconfig with the words as its arguments (no shell) and waits
// for it; standard streams are inherited. A non-zero exit throws
// "/sbin/ifconfig <words...> exited with non-zero status <n>", an end by a
// signal "... killed with signal <n>"; a failure to start it throws what
// process::Pipe throws.
void runIfconfig(const std::vector<std::string>& words);

// Adds the network as the alias <interface>:<n> with the smallest n from 1
// whose decimal text is no alias suffix of the interface yet, and writes its
// configuration file. "<interface>: no such network interface." when the
// dump has no address of the interface.
void addIPv4Alias(const std::string& interface, const IpNetwork& network);

// Removes an alias address (ifconfig <label> down, then its configuration
// file) and brings back the other aliases the interface lost with it.
// "<address>: cannot delete main IP on interface" for a primary address,
// "<address>: not configured." when no interface has it.
void removeIPv4Address(const std::string& address);

// Brings up again, in suffix order, every saved alias but the one to skip
// that the interface no longer has; nothing when fewer than 2 were saved.
// The configuration files are not touched.
void restoreAliases(const std::string& interface, const std::map<std::string, IpNetwork>& saved,
                    const std::string& skippedSuffix);

// ifconfig <interface> add <network>, then the configuration file.
void addIPv6Address(const std::string& interface, const IpNetwork& network);

// Removes the IPv6 address (compared by its bytes) from the first interface
// in name order that has it: ifconfig <interface> del <network>, then the
// configuration file. "<address>: cannot remove last address from
// <interface>" when it is the interface's only IPv6 network, "<address>: not
// configured" when no interface has it (also for a text that is no IPv6
// address).
void removeIPv6Address(const std::string& address);

// The first network whose address text parses (inet_pton) to the 16 bytes,
// or end; networks that do not parse are skipped.
std::vector<IpNetwork>::const_iterator findIPv6Address(const std::vector<IpNetwork>& networks,
                                                       const std::array<unsigned char, 16>& address);

}  // namespace halvo

#endif
