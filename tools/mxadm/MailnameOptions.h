#ifndef HALVO_TOOLS_MXADM_MAILNAMEOPTIONS_H
#define HALVO_TOOLS_MXADM_MAILNAMEOPTIONS_H

#include "tools/common/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Declares the mandatory "domain-name" ("domain name") and "mailname"
// ("mailname") options that every command on one mailname takes first;
// returns the options for chaining.
CommandOptions& addDomainAndMailname(CommandOptions& options);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
