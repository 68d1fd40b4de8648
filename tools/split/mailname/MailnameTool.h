#ifndef HALVO_TOOLS_SPLIT_MAILNAME_MAILNAMETOOL_H
#define HALVO_TOOLS_SPLIT_MAILNAME_MAILNAMETOOL_H

// mxadm-mailname: the split tool for mailnames, mailboxes, aliases, quotas and passwords, the mail domain itself, its aliases and its rename. The program is its dispatcher over
// this help table; each own command's row carries its handler.

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The commands of mxadm-mailname in display order, then the help rows: what
// "--help-commands", "--help-legacy" and the dispatcher read.
extern const CommandTable mailnameHelpTable;

// One run of mxadm-mailname (runSplitCommand over mailnameHelpTable).
int dispatchMailnameCommand(int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
