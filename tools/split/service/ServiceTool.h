#ifndef HALVO_TOOLS_SPLIT_SERVICE_SERVICETOOL_H
#define HALVO_TOOLS_SPLIT_SERVICE_SERVICETOOL_H

// mxadm-service: the split tool for the mail services and their components. The program is its dispatcher over
// this help table; each own command's row carries its handler.

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The commands of mxadm-service in display order, then the help rows: what
// "--help-commands", "--help-legacy" and the dispatcher read.
extern const CommandTable serviceHelpTable;

// One run of mxadm-service (runSplitCommand over serviceHelpTable).
int dispatchServiceCommand(int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
