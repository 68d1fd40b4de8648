#include "tools/mxadm/MailnameOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

CommandOptions& addDomainAndMailname(CommandOptions& options) {
    return MailnameOptions::domainAndMailname(options);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
