// Sender-dependent transport commands: a domain's mail sent from addresses of
// its own, through a per-address smtp client service of master.cf and the
// domain's record in sdd_transport_maps. Each command ends with a full
// Postfix restart, whose result does not change the exit status. The third
// command, "--remove-sender-transport", is the handler of the sdd unit that
// mxadm-domain runs too (tools/common/sdd/SddTransportSteps.h).
#include "tools/mxadm/MxadmCommands.h"

#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MissingMandatoryOption.h"
#include "tools/common/options/NameChecks.h"
#include "tools/common/sdd/SddTransportSteps.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace po = boost::program_options;

int addDomainToSenderTransportCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("ip4-addr", po::value<std::string>(), "ipv4 address")
        .addOption("ip6-addr", po::value<std::string>(), "ipv6 address");
    options.parse(argc, argv);
    const std::string ip4 = options.textOrEmpty("ip4-addr");
    const std::string ip6 = options.textOrEmpty("ip6-addr");
    if (ip4.empty() && ip6.empty())
        throw MissingMandatoryOption("ip4-addr or ip6-addr");
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));

    return addDomainToSddTransport(domain, ip4, ip6);
}

int removeDomainFromSenderTransportCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));

    return removeDomainFromSddTransport(domain);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
