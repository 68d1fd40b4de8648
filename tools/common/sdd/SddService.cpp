/*
 * Turns a pair of outgoing addresses into a unix service of master.cf, and finds such services
 * again by one address to remove them. Building checks the texts, makes the name and returns the
 * module without touching master.cf. Removal works on the shared MasterCfModules instance in the
 * order load, collect, remove, save. The two sides are tied by the name alone: removal splits what
 * sddServiceName joined, so its format must change in both places.
 */
#include "tools/common/sdd/SddService.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/net/NetworkAddress.h"
#include "postfix/MasterCfModules.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

bool isAddressOf(int family, const std::string& text)
{
    return addressFamily(text) == family;
}

void refuseAddress(const std::string& what, const std::string& text)
{
    throw PostfixConfigurationError("invalid " + what + " address \"" + text + "\"");
}

std::string dashed(std::string text)
{
    std::replace(text.begin(), text.end(), ':', '-');
    return text;
}

}  // namespace

// The joining dash stays when one text is empty, which lets removeSddServices tell the two parts
// apart.
std::string sddServiceName(const std::string& ip4, const std::string& ip6)
{
    return dashed(ip4 + "-" + ip6);
}

// Two empty texts pass. When both are wrong, the IPv4 text is the one reported.
void checkSddAddresses(const std::string& ip4, const std::string& ip6)
{
    if (!ip4.empty() && !isAddressOf(AF_INET, ip4))
        refuseAddress("IPv4", ip4);
    if (!ip6.empty() && !isAddressOf(AF_INET6, ip6))
        refuseAddress("IPv6", ip6);
}

MasterCfModule buildSddService(const std::string& ip4, const std::string& ip6)
{
    checkSddAddresses(ip4, ip6);
    MasterCfModule service;
    service.name = sddServiceName(ip4, ip6);
    service.type = MODULE_UNIX;
    // Indeterminate and -1 stand for "-" in master.cf, Postfix's default for the column, whereas
    // false is written as "n".
    service.privateFlag = boost::logic::indeterminate;
    service.unprivFlag = false;
    service.chrootFlag = false;
    service.wakeup = -1;
    service.wakeupMark = false;
    service.maxproc = -1;
    const char* preference = ip4.empty() ? "ipv6" : ip6.empty() ? "ipv4" : "any";
    service.command = {"smtp", "-o smtp_bind_address=" + ip4, "-o smtp_bind_address6=" + ip6,
                       std::string("-o smtp_address_preference=") + preference};
    return service;
}

void removeSddServices(const std::string& address)
{
    if (!isAddressOf(AF_INET, address) && !isAddressOf(AF_INET6, address))
        refuseAddress("IP", address);
    MasterCfModules& modules = MasterCfModules::instance();
    modules.load(false);

    // A service name is the IPv4 text (which holds no dash), a dash and the
    // IPv6 text with dashes for colons; the address must be one whole part.
    const std::string part = dashed(address);
    // Names are collected first and removed after the walk, so that the loop does not run over a
    // set that is being changed.
    std::vector<std::string> names;
    for (const auto& entry : modules.enabledModules().modules) {
        const std::string& name = entry.first.first;
        const std::string::size_type dash = name.find('-');
        if (entry.first.second != MODULE_UNIX || dash == std::string::npos)
            continue;
        if (name.compare(0, dash, part) == 0 || name.compare(dash + 1, std::string::npos, part) == 0)
            names.push_back(name);
    }
    for (const std::string& name : names)
        modules.removeModule(name, MODULE_UNIX);
    modules.save(false);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
