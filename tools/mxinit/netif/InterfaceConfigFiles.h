#ifndef HALVO_TOOLS_MXINIT_NETIF_INTERFACECONFIGFILES_H
#define HALVO_TOOLS_MXINIT_NETIF_INTERFACECONFIGFILES_H

// The interface configuration files "/etc/sysconfig/network-scripts/ifcfg-<name>"
// of the RHEL and SuSE families, kept in step with the addresses that
// Ifconfig.h changes. Every change replaces the file through
// foundation/files/ReplacementFile.h, kKeepOwnerAndMode: a new file beside it
// renamed over it, owner and mode kept (0644 for a new file), a link at its
// name refused.
// Lines are read in pieces of up to 8095 characters.
//
// Failures: writeAliasIfcfg throws std::runtime_error "<path>: <reason>".
// addIPv6ToIfcfg and removeIPv6FromIfcfg leave a missing file, or one they
// cannot rewrite, as it was without a message; a secondaries line that does
// not parse, and the removal of the last address, are reported through the
// error routine (status 0) and leave the file unchanged. removeAliasIfcfg
// ignores a failed unlink.

#include <string>
#include <vector>

#include "foundation/net/IpNetwork.h"

namespace halvo {

// The configuration file of an interface or alias label.
std::string interfaceConfigPath(const std::string& name);

// Writes the alias's file: DEVICE, IPADDR and NETMASK in double quotation
// marks, and STARTMODE='onboot' when /etc/SuSE-release exists.
void writeAliasIfcfg(const std::string& label, const IpNetwork& network);

void removeAliasIfcfg(const std::string& label);

// Puts the network first into every IPV6ADDR_SECONDARIES line that holds
// entries, or appends such a line with the network alone when none does.
void addIPv6ToIfcfg(const std::string& interface, const IpNetwork& network);

// Drops the address from the IPv6 lines: a main address (IPV6ADDR) that is
// it gives way to the first secondary; secondaries that are it are dropped,
// and a secondaries line left empty with them.
void removeIPv6FromIfcfg(const std::string& interface, const std::string& address);

// Appends the entries of an "IPV6ADDR_SECONDARIES=..." line: the value after
// the first "=", quotation marks, blanks and line ends trimmed, split on
// white space; each word "<address>/<prefix>" (a prefix that is no 16-bit
// number reads as 0). A line without "=" adds nothing. A word that is not
// two parts around one "/" throws std::runtime_error "<word>: cannot parse
// IPv6 address".
void parseIPv6List(const std::string& line, std::vector<IpNetwork>& networks);

}  // namespace halvo

#endif
