#ifndef HALVO_TOOLS_SPLIT_DOMAIN_DOMAINCOMMANDS_H
#define HALVO_TOOLS_SPLIT_DOMAIN_DOMAINCOMMANDS_H

// The command handlers of mxadm-domain. Each parses its options (the
// domain options are checked and folded while they are parsed), takes the
// session mail data where the command needs a domain's aliases, and runs
// the library steps of its twin in mxadm.

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The policy for mail to names the domain does not have, for the domain and
// every domain alias the session mail data gives it. Each returns 0.
int setBounceCommand(const CommandRow& command, int argc, char** argv);
int setCatchallCommand(const CommandRow& command, int argc, char** argv);
int setRejectCommand(const CommandRow& command, int argc, char** argv);
int unsetRejectCommand(const CommandRow& command, int argc, char** argv);

// DomainKeys of a list of domains: 1 when the library's routine fails.
int setDomainKeyCommand(const CommandRow& command, int argc, char** argv);
int removeDomainKeyCommand(const CommandRow& command, int argc, char** argv);

// The sender-dependent transport of a domain; each returns 0, or 1 when the
// closing restart of Postfix failed. The third
// command, "--remove-sender-transport", is mxadm's own handler
// (tools/common/sdd/SddTransportSteps.h).
int addDomainToSenderTransportCommand(const CommandRow& command, int argc, char** argv);
int removeDomainFromSenderTransportCommand(const CommandRow& command, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
