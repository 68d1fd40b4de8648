#ifndef HALVO_TOOLS_MXADM_COMMANDHELPTABLE_H
#define HALVO_TOOLS_MXADM_COMMANDHELPTABLE_H

#include "tools/common/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// mxadm's 76 commands: the help rows, the texts of each command's own help
// and its handler. The dispatcher, the help printers and every handler's
// options read this one table. The texts of the commands that a split tool
// lists alike are those of tools/common/CommandTexts.h; no command's text is
// written anywhere else.
extern const CommandTable commandHelpTable;

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
