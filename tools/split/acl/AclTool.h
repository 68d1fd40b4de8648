#ifndef HALVO_TOOLS_SPLIT_ACL_ACLTOOL_H
#define HALVO_TOOLS_SPLIT_ACL_ACLTOOL_H

// mxadm-acl: the split tool for the sender blacklist and the relay whitelist. The program is its dispatcher over
// this help table; each own command's row carries its handler.

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The commands of mxadm-acl in display order, then the help rows: what
// "--help-commands", "--help-legacy" and the dispatcher read.
extern const CommandTable aclHelpTable;

// One run of mxadm-acl (runSplitCommand over aclHelpTable).
int dispatchAclCommand(int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
