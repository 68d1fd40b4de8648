#ifndef HALVO_TOOLS_MXADM_COMMANDHELPTABLE_H
#define HALVO_TOOLS_MXADM_COMMANDHELPTABLE_H

#include "tools/mxadm/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// mxadm's 76 commands: the help rows and the handler of each. The dispatcher
// and the help printers read this one table.
extern const CommandTable commandHelpTable;

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
