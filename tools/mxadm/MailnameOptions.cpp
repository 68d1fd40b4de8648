#include "tools/mxadm/MailnameOptions.h"

#include <string>

#include <boost/program_options/value_semantic.hpp>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

CommandOptions& addDomainAndMailname(CommandOptions& options) {
    return options.addOption("domain-name", boost::program_options::value<std::string>(), "domain name", true)
        .addOption("mailname", boost::program_options::value<std::string>(), "mailname", true);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
