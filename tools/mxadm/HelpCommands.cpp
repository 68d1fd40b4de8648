// The help words of mxadm.
#include <iostream>

#include "tools/mxadm/CommandHelpTable.h"
#include "tools/mxadm/MxadmCommands.h"
#include "tools/common/options/HelpPrinters.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int helpCommand(const CommandRow&, int, char**) {
    printUsageSummary(0, std::cout);
}

int helpLegacyCommand(const CommandRow&, int, char**) {
    printLegacyUsage(commandHelpTable, 0, std::cout);
}

int helpCommandsCommand(const CommandRow&, int, char**) {
    printCommandList(commandHelpTable, 0, std::cout);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
