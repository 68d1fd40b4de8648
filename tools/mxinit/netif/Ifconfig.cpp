/*
 * Changes the addresses of a network interface by running ifconfig as a child process, then brings
 * the interface's configuration file into line. Apart from adding an IPv6 address, each change
 * starts from a fresh kernel dump, which decides the alias number, finds the interface that holds
 * an address and refuses removals that must not happen. ifconfig runs before the file is touched,
 * so when it fails it throws and the file still describes the old state. No state is kept between
 * calls.
 */
#include "tools/mxinit/netif/Ifconfig.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/wait.h>

#include "foundation/errors/Error.h"
#include "foundation/process/Pipe.h"
#include "tools/mxinit/netif/InterfaceConfigFiles.h"
#include "tools/mxinit/netif/NetInterfaces.h"

namespace halvo {

namespace {

const char kIfconfig[] = "/sbin/ifconfig";

InterfaceAddressMap dumpAddresses()
{
    InterfaceAddressMap interfaces;
    readInterfaceAddresses(interfaces);
    return interfaces;
}

void bringUpAlias(const std::string& label, const IpNetwork& network)
{
    runIfconfig({label, network.address, "netmask", prefixToNetmask(network), "up"});
}

}  // namespace

void runIfconfig(const std::vector<std::string>& words)
{
    // This joined text is used in the error messages alone; the child gets the words as separate
    // arguments, so a blank inside a word does not split it.
    std::string command = kIfconfig;
    for (const std::string& word : words)
        command += " " + word;

    process::CommandSpec spec(kIfconfig);
    spec.arguments.insert(spec.arguments.end(), words.begin(), words.end());
    process::Pipe pipe(spec);
    const int32_t status = pipe.launch();
    // The status is a raw wait status, so an end by signal is sorted out first: WEXITSTATUS has a
    // meaning only for a process that exited.
    if (WIFSIGNALED(status))
        throw halvo::Error(command + " killed with signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw halvo::Error(command + " exited with non-zero status " + std::to_string(WEXITSTATUS(status)));
}

void addIPv4Alias(const std::string& interface, const IpNetwork& network)
{
    const InterfaceAddressMap interfaces = dumpAddresses();
    const auto found = interfaces.find(interface);
    if (found == interfaces.end())
        throw halvo::Error(interface + ": no such network interface.");
    // Gaps are filled: with the suffixes 1, 2 and 4 in use the new alias gets 3. Suffixes are
    // compared as text, so one such as "mail" or "01" never blocks a number.
    unsigned number = 1;
    while (found->second.aliases.count(std::to_string(number)) != 0)
        ++number;
    const std::string label = interface + ":" + std::to_string(number);
    bringUpAlias(label, network);
    writeAliasIfcfg(label, network);
}

void removeIPv4Address(const std::string& address)
{
    const InterfaceAddressMap interfaces = dumpAddresses();
    for (const auto& entry : interfaces) {
        // The interface's primary addresses are checked before its aliases, so an address that is
        // both is refused. The comparison is by text, so the address must be spelt as the dump
        // spells it.
        for (const IpNetwork& primary : entry.second.ipv4)
            if (primary.address == address)
                throw halvo::Error(address + ": cannot delete main IP on interface");
        for (const auto& alias : entry.second.aliases) {
            if (alias.second.address != address)
                continue;
            const std::string label = entry.first + ":" + alias.first;
            runIfconfig({label, "down"});
            removeAliasIfcfg(label);
            // The kernel may drop other addresses of the same subnet together with the one taken
            // down. The dump made before the removal still lists them and serves as the record of
            // what to bring back.
            restoreAliases(entry.first, entry.second.aliases, alias.first);
            return;
        }
    }
    throw halvo::Error(address + ": not configured.");
}

void restoreAliases(const std::string& interface, const std::map<std::string, IpNetwork>& saved,
                    const std::string& skippedSuffix)
{
    // The saved map still holds the alias just removed, so a single entry means that there was no
    // other one to lose.
    if (saved.size() < 2)
        return;
    // A new dump is needed here, since the saved map shows the state before the removal. If the
    // interface no longer appears in it, all its saved aliases but the skipped one are brought up.
    const InterfaceAddressMap interfaces = dumpAddresses();
    const auto found = interfaces.find(interface);
    for (const auto& alias : saved) {
        if (alias.first == skippedSuffix)
            continue;
        if (found != interfaces.end() && found->second.aliases.count(alias.first) != 0)
            continue;
        bringUpAlias(interface + ":" + alias.first, alias.second);
    }
}

void addIPv6Address(const std::string& interface, const IpNetwork& network)
{
    runIfconfig({interface, "add", network.toString()});
    addIPv6ToIfcfg(interface, network);
}

void removeIPv6Address(const std::string& address)
{
    std::array<unsigned char, 16> bytes;
    const bool parses = inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1;
    // The dump is taken even for a text that does not parse, so a failure of the dump is reported
    // ahead of "not configured". The bytes are filled only by a successful parse and are read only
    // after one.
    const InterfaceAddressMap interfaces = dumpAddresses();
    if (parses) {
        for (const auto& entry : interfaces) {
            const std::vector<IpNetwork>& networks = entry.second.ipv6;
            const auto found = findIPv6Address(networks, bytes);
            if (found == networks.end())
                continue;
            // The address was found in this list, so a size of 1 means it is the one entry. The
            // dump keeps global addresses only, so a remaining link-local one does not count here.
            if (networks.size() == 1)
                throw halvo::Error(address + ": cannot remove last address from " + entry.first);
            // The network found in the dump supplies the prefix length that ifconfig needs, as the
            // caller gives a bare address.
            runIfconfig({entry.first, "del", found->toString()});
            removeIPv6FromIfcfg(entry.first, address);
            return;
        }
    }
    throw halvo::Error(address + ": not configured");
}

std::vector<IpNetwork>::const_iterator findIPv6Address(const std::vector<IpNetwork>& networks,
                                                       const std::array<unsigned char, 16>& address)
{
    // Comparing bytes makes different spellings equal: 2001:db8:0::1 finds 2001:db8::1. The
    // iterator returned points into the caller's vector and is valid only as long as that is
    // unchanged.
    for (auto network = networks.begin(); network != networks.end(); ++network) {
        unsigned char bytes[16];
        if (inet_pton(AF_INET6, network->address.c_str(), bytes) == 1 && memcmp(bytes, address.data(), 16) == 0)
            return network;
    }
    return networks.end();
}

}  // namespace halvo
