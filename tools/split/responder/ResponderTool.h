#ifndef HALVO_TOOLS_SPLIT_RESPONDER_RESPONDERTOOL_H
#define HALVO_TOOLS_SPLIT_RESPONDER_RESPONDERTOOL_H

// mxadm-responder: the split tool for redirects, autoresponders and their attachments. The program is its dispatcher over
// this help table; each own command's row carries its handler.

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The commands of mxadm-responder in display order, then the help rows: what
// "--help-commands", "--help-legacy" and the dispatcher read.
extern const CommandTable responderHelpTable;

// One run of mxadm-responder (runSplitCommand over responderHelpTable).
int dispatchResponderCommand(int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
