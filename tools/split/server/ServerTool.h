#ifndef HALVO_TOOLS_SPLIT_SERVER_SERVERTOOL_H
#define HALVO_TOOLS_SPLIT_SERVER_SERVERTOOL_H

// mxadm-server: the split tool for server-wide commands and the feature report. The program is its dispatcher over
// this help table; each own command's row carries its handler.

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The commands of mxadm-server in display order, then the help rows: what
// "--help-commands", "--help-legacy" and the dispatcher read.
extern const CommandTable serverHelpTable;

// One run of mxadm-server (runSplitCommand over serverHelpTable).
int dispatchServerCommand(int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
