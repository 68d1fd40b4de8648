#ifndef HALVO_TOOLS_SPLIT_DOMAIN_DOMAINTOOL_H
#define HALVO_TOOLS_SPLIT_DOMAIN_DOMAINTOOL_H

// mxadm-domain: the split tool for domain-level commands: the policy for
// mail to non-existent names, DomainKeys and the sender transports. The
// program is its dispatcher over this help table; each own command's row
// carries its handler (DomainCommands.h).

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The commands of mxadm-domain in display order, then the help rows: what
// "--help-commands", "--help-legacy" and the dispatcher read.
extern const CommandTable domainHelpTable;

// One run of mxadm-domain (runSplitCommand over domainHelpTable).
int dispatchDomainCommand(int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
