#ifndef HALVO_TOOLS_MXADM_MAILNAMEOPTIONS_H
#define HALVO_TOOLS_MXADM_MAILNAMEOPTIONS_H

#include <string>

#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MailnameOptionSets.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The option sets of mxadm's mailname commands, the names read as text.
using MailnameOptions = MailnameOptionSets<std::string, std::string>;

// Declares the mandatory "domain-name" ("domain name") and "mailname"
// ("mailname") options that every command on one mailname takes first;
// returns the options for chaining.
CommandOptions& addDomainAndMailname(CommandOptions& options);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
