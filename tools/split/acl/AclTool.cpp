#include "tools/split/acl/AclTool.h"

#include "tools/split/frame/HelpCommands.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// A command whose handler is not part of the tool yet has none.
const CommandRow rows[] = {
    {"--add-badmailfrom",
     "--domain-name=<domain_name>",
     "adds mail domain to the blacklist",
     nullptr, nullptr, nullptr},
    {"--remove-badmailfrom",
     "--domain-name=<domain_name>",
     "removes mail domain from the blacklist",
     nullptr, nullptr, nullptr},
    {"--add-whitelist",
     "--ip-address=<ip_address> --netmask=<netmask>",
     "adds the subnet to the white-list",
     nullptr, nullptr, nullptr},
    {"--remove-whitelist",
     "--ip-address=<ip_address> --netmask=<netmask>",
     "removes the subnet from the white-list",
     nullptr, nullptr, nullptr},
    helpCommandsRow<aclHelpTable>(),
    helpLegacyRow<aclHelpTable>(),
    helpRow(),
};

}  // namespace

const CommandTable aclHelpTable = {rows, sizeof rows / sizeof rows[0]};

int dispatchAclCommand(int argc, char** argv) {
    return runSplitCommand(aclHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
