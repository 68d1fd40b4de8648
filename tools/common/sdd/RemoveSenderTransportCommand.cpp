// The handler of "--remove-sender-transport", in a unit of its own so that
// the programs which only build services and records (mxsddmap) do not
// link the option parser.
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "tools/common/options/CommandOptions.h"
#include "tools/common/sdd/SddTransportSteps.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int removeSenderTransportCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("ip-addr", boost::program_options::value<std::string>(), "ip address");
    options.parse(argc, argv);
    const std::string address = options.get<std::string>("ip-addr");

    return removeSddTransport(address);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
