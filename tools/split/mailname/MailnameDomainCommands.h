#ifndef HALVO_TOOLS_SPLIT_MAILNAME_MAILNAMEDOMAINCOMMANDS_H
#define HALVO_TOOLS_SPLIT_MAILNAME_MAILNAMEDOMAINCOMMANDS_H

// The commands of mxadm-mailname on a mail domain as a whole and on its
// domain aliases. Each parses its options (the domain options are checked
// and folded while they are parsed), obtains the session mail data (from the
// options or the JSON document on stdin, asked for when none waits), decides
// the policy for mail to unknown names where it takes one, and only then
// runs the library steps of its mxadm twin (tools/common/DomainSteps.h).

#include "tools/common/NonexistentActionOptions.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

using postfix::mxadm_commands::CommandOptions;
using postfix::mxadm_commands::NonexistentAction;

int addDomainCommand(const CommandRow& command, int argc, char** argv);
int removeDomainCommand(const CommandRow& command, int argc, char** argv);
int turnOnDomainCommand(const CommandRow& command, int argc, char** argv);
int turnOffDomainCommand(const CommandRow& command, int argc, char** argv);
int addDomainAliasCommand(const CommandRow& command, int argc, char** argv);
int delDomainAliasCommand(const CommandRow& command, int argc, char** argv);
int renameDomainAliasCommand(const CommandRow& command, int argc, char** argv);

// The policy of a parsed alias command for its alias ("domain-alias-name",
// else "new-domain-alias-name"), chosen as chooseNonexistentAction chooses.
// None given: logs the missing policy at LOG_ERR and throws
// MissingMandatoryOption for "--set-bounce" or "--set-catchall" or
// "--set-reject"; a catch-all with an empty "email" throws it for "--email".
// The handlers record it with applyNonexistentAction
// (tools/common/NonexistentActionOptions.h) once the alias is in place.
NonexistentAction decideNonexistentAction(const CommandOptions& options);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
