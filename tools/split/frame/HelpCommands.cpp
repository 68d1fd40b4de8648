/*
 * Answers the help words: each handler passes status 0 to a routine that ends the process, which
 * is why none of them has a return statement.
 */
#include "tools/split/frame/HelpCommands.h"

#include "foundation/errors/FatalExit.h"
#include "tools/split/frame/StdinHelp.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

int helpCommand(const postfix::mxadm_commands::CommandRow&, int, char**) {
    postfix::mxadm_commands::printUsageSummary(0, std::cout);
}

int helpStdinCommand(const postfix::mxadm_commands::CommandRow&, int, char**) {
    printStdinHelp(0, std::cout);
}

int quietHelpStdinCommand(const postfix::mxadm_commands::CommandRow&, int, char**) {
    endProgram(0);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
