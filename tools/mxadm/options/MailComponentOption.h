#ifndef HALVO_TOOLS_MXADM_OPTIONS_MAILCOMPONENTOPTION_H
#define HALVO_TOOLS_MXADM_OPTIONS_MAILCOMPONENTOPTION_H

#include "tools/mxadm/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Declares the repeatable "mail-component" option of the service commands,
// parses the command's words with it and returns the bits of the named
// components, or allMailComponents when none was named. Parse errors and
// "--help" end the process as CommandOptions::parse does.
int addMailComponentOption(CommandOptions& options, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
