// The sender-dependent transport commands of mxadm-domain: the steps of
// mxadm's twins (tools/common/sdd/SddTransportSteps.h) on a domain that is
// checked and folded while the options are parsed.
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MissingMandatoryOption.h"
#include "tools/common/sdd/SddTransportSteps.h"
#include "tools/split/domain/DomainCommands.h"
#include "tools/split/options/NameOptionTypes.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace po = boost::program_options;
using postfix::mxadm_commands::CommandOptions;

int addDomainToSenderTransportCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<DomainNameTOpt>(), "domain name", true)
        .addOption("ip4-addr", po::value<std::string>(), "ipv4 address")
        .addOption("ip6-addr", po::value<std::string>(), "ipv6 address");
    options.parse(argc, argv);
    const std::string ip4 = options.textOrEmpty("ip4-addr");
    const std::string ip6 = options.textOrEmpty("ip6-addr");
    if (ip4.empty() && ip6.empty())
        throw MissingMandatoryOption("ip4-addr or ip6-addr");

    return postfix::mxadm_commands::addDomainToSddTransport(options.get<DomainNameTOpt>("domain-name").value, ip4, ip6);
}

int removeDomainFromSenderTransportCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<DomainNameTOpt>(), "domain name", true);
    options.parse(argc, argv);

    return postfix::mxadm_commands::removeDomainFromSddTransport(options.get<DomainNameTOpt>("domain-name").value);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
